-- Third script of the start-up list: the bench icons and the desk's own texts.

-- Icons with captions on the bench, one per feature, each wired to its plug-in request.
-- A plug-in that is not installed says so when its icon is pressed. Each number is named
-- in its plug-in's request table (plugins/login/plugin.h, plugins/upgrade/upgrade.h,
-- beaconry/include/beaconry/plugin_beaconry.h), which says what it reads and answers.
local icons = {
  {name = "ico_calc", text = "税费计算", luaf = "Plugins\\Zazevu\\Reckoner.lua"},
  {name = "ico_login", text = "用户登录", plugin = "Login\\Portway.dll", req_id = 3},  -- portway::req::kLogIn
  {name = "ico_upgrade", text = "检查升级", plugin = "Upgrade.dll", req_id = 1,  -- upgrade::req::kCheck
   upfile = "Upgrade.txt", StateFile = "Download\\Upgrade.ini", ShowResult = 1},
  {name = "ico_forum", text = "财税论坛", plugin = "Beaconry.dll", req_id = 1},  -- beaconry::req::kOpenForum
}

create_uitext({site = "bench", left = 40, top = 24, text = "常用功能",
               fontsize = 12, fontstyle = 1, fontcolor_nor = "$00704A1E"})

for i, icon in ipairs(icons) do
  local element = {
    site = "bench", left = 40 + (i - 1) * 110, top = 60, align = 0,
    png_nor = icon.name .. "_01.png", png_mov = icon.name .. "_02.png",
    text = icon.text, fontsize = 10, fontcolor_nor = "clBlack", fontcolor_mov = "$00C06020",
  }
  for key, value in pairs(icon) do
    if key ~= "name" and key ~= "text" then element[key] = value end
  end
  create_uicontext(element)
end

-- The title band and the status band of the desk. The title is dark blue on the pale band
-- and sits inside the band, above the page control's tab strip.
create_uitext({left = 10, top = 2, text = desk_title or "", fontsize = 8, fontstyle = 1,
               fontcolor_nor = "$006E3F1E"})
local desk = uidesk_data()
local status_top = -(desk.border_pixel + desk.status_height) + 4
create_uitext({left = 10, top = status_top, text = "就绪", fontsize = 9, fontcolor_nor = "$00503C28"})
create_uitext({left = -220, top = status_top, text = "Corvane 桌面 · 本地版本", fontsize = 9,
               fontcolor_nor = "$00503C28"})
log("Bench.lua: " .. table.getn(icons) .. " icons on a bench of " .. uibench_data().width .. "x" ..
    uibench_data().height)
