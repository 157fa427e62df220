// Reckoner, the tax calculator plug-in (Plugins/Zazevu/Reckoner.so): it hands out the
// calculator window, which a script docks into a desk page.
//
// This header is the plug-in's whole contract: the request table below lists every number
// it answers, what each does, and the document keys it reads and answers. A request
// arrives as a document whose "@ReqCMD" holds the number (a script's "req_id") and runs the
// handler REQ_<number>; the answer starts as a copy of the request, so it also carries the
// request's own keys. The numbers and key texts are what travels: they never change.
#pragma once

#include <cstdint>
#include <string>

#include "plinth/plugin.h"

namespace zazevu {

// ---- the document keys, as they travel --------------------------------------------------
namespace keys {
inline constexpr const char* kInst = "inst";  // answer, integer: a window control's handle
}  // namespace keys

// ---- the request table --------------------------------------------------------------------
namespace req {
// The calculator window, the same one as long as it lives: reads nothing, answers kInst.
inline constexpr uint16_t kCalculatorWindow = 1;
}  // namespace req

class TPluginZazevu : public plinth::TClientPlugin {
 public:
  TPluginZazevu();
  ~TPluginZazevu() override;
  std::string PluginName() const override { return "Reckoner"; }

 private:
  void REQ_1(const plinth::TBSONDocument& req, plinth::TBSONDocument& res);
};

}  // namespace zazevu
