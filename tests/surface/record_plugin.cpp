// A plug-in for the click tests: hands every request it receives on to the host plug-in
// as request 900, with the number it arrived under in "got_req".
#include "plinth/plugin.h"

namespace {

class TRecordPlugin : public plinth::TClientPlugin {
 public:
  TRecordPlugin() {
    for (uint16_t n : {7, 8, 11})
      Handle(n, [](const plinth::TBSONDocument& req, plinth::TBSONDocument&) { Forward(req); });
  }
  std::string PluginName() const override { return "Record"; }

 private:
  static void Forward(const plinth::TBSONDocument& req) {
    plinth::TBSONDocument copy(req);
    copy.SetInt("got_req", req.GetInt(plinth::kReqCmd));
    copy.SetInt(plinth::kReqCmd, 900);
    plinth::Orvik().Invoke("uip", copy);
  }
};

}  // namespace

CORVANE_PLUGIN(TRecordPlugin)
