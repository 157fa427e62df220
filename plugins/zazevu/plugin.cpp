/*
 * Registers the handler for request 1. That handler answers the calculator window's registered
 * handle under "inst", and the window is freed with the plug-in.
 */
#include "plugin.h"

#include "frm_zazevu.h"
#include "plinth/handles.h"

namespace zazevu {

TPluginZazevu::TPluginZazevu() { Handle(req::kCalculatorWindow, &TPluginZazevu::REQ_1); }

TPluginZazevu::~TPluginZazevu() { FreeCalculatorWindow(); }

void TPluginZazevu::REQ_1(const plinth::TBSONDocument&, plinth::TBSONDocument& res) {
  res.SetInt(keys::kInst, plinth::Handles().Register(GetCalculatorWindow()));
}

}  // namespace zazevu

CORVANE_PLUGIN(zazevu::TPluginZazevu)
