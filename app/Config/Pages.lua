-- Last script of the start-up list: a page with the tax calculator docked in it, then the
-- bench page to the front.
runluaf({luaf = "Plugins\\Zazevu\\Reckoner.lua"})

-- The bench page holds no window: asking for the page of no window activates it.
page_focornew_by_winctrl({wctrl_inst = 0})
log("Pages.lua: bench page active")
