-- Opens the tax calculator in a desk page of its own, or brings that page to the front.
-- Run it from a desk element ("luaf") or from a start-up script.
local calc = plugin_invoke({plugin = "Zazevu\\Reckoner.dll", req_id = 1})
page_focornew_by_winctrl({wctrl_inst = calc.inst, caption = "税费计算"})
