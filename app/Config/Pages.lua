-- Last script of the start-up list: the bench page in front, then a page with the tax
-- calculator docked in it behind the bench.

-- The bench first: it holds the icons of every feature, so it shows whatever plug-in is
-- missing. The bench page keeps its tab, captioned "bench_title", so it can be brought
-- back to the front while other pages are open; it holds no window, and asking for the
-- page of no window activates it.
page_visible({name = "tbBench", visible = 1})
page_focornew_by_winctrl({wctrl_inst = 0})
log("Pages.lua: bench page active")

-- The calculator's page. A calculator that is not installed ends this script here, and
-- its icon says so when it is pressed.
runluaf({luaf = "Plugins\\Zazevu\\Reckoner.lua"})

-- Its page opened in front: the bench goes back there.
page_focornew_by_winctrl({wctrl_inst = 0})
