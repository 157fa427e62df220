-- Last script of the start-up list: a page with the tax calculator docked in it, then the
-- bench page to the front.
runluaf({luaf = "Plugins\\Zazevu\\Reckoner.lua"})

-- The bench page keeps its tab, captioned "bench_title", so it can be brought back to the
-- front while other pages are open.
page_visible({name = "tbBench", visible = 1})

-- The bench page holds no window: asking for the page of no window activates it.
page_focornew_by_winctrl({wctrl_inst = 0})
log("Pages.lua: bench page active")
