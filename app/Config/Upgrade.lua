-- Runs once after the start-up list: looks up the installed catalogue applications.
local started = plugin_invoke({plugin = "uip", req_id = 10, method = "get",  -- desk::req::kStore (desk/src/uiplugin.h)
                               namespace = "Desk", key = "StartedBy"})
log("Upgrade.lua: start-up list ran (" .. started.value .. ")")

for _, id in ipairs({"1001", "1002"}) do
  local app = app_prop({id = id})
  if app.name then
    log("Upgrade.lua: catalogue " .. id .. ": " .. app.name .. " " .. app.ver)
  else
    log("Upgrade.lua: catalogue " .. id .. " is not listed")
  end
end
