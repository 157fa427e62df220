-- Opens the tax calculator in a desk page of its own, or brings that page to the front.
-- Run it from a desk element ("luaf") or from a start-up script. The library is named
-- beside this script, so that a missing one is reported where it belongs.
-- zazevu::req::kCalculatorWindow (plugins/zazevu/plugin.h): the window as "inst".
local calc = plugin_invoke({plugin = "Reckoner.dll", req_id = 1})
page_focornew_by_winctrl({wctrl_inst = calc.inst, caption = "税费计算"})
