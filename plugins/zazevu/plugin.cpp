// The tax calculator plug-in: request 1 answers the calculator window.
#include "frm_zazevu.h"
#include "plinth/handles.h"
#include "plinth/plugin.h"

namespace zazevu {

class TPluginZazevu : public plinth::TClientPlugin {
 public:
  TPluginZazevu() { Handle(1, &TPluginZazevu::REQ_1); }
  ~TPluginZazevu() override { FreeCalculatorWindow(); }
  std::string PluginName() const override { return "Reckoner"; }

 private:
  // The calculator window as "inst"; the same window as long as it lives.
  void REQ_1(const plinth::TBSONDocument&, plinth::TBSONDocument& res) {
    res.SetInt("inst", plinth::Handles().Register(GetCalculatorWindow()));
  }
};

}  // namespace zazevu

CORVANE_PLUGIN(zazevu::TPluginZazevu)
