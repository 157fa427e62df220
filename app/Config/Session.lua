-- Second script of the start-up list: notes the start in the desk's key/value store.
local function store(method, key, value)
  return plugin_invoke({plugin = "uip", req_id = 10, method = method,  -- desk::req::kStore (desk/src/uiplugin.h)
                        namespace = "Desk", key = key, value = value})
end

store("set", "StartedBy", "boot.xml")
store("set", "Title", desk_title or "")
log("Session.lua: Desk/StartedBy = " .. store("get", "StartedBy").value)

-- The signed-in user, as the login plug-in keeps it (portway::store, plugins/login/plugin.h).
local user = plugin_invoke({plugin = "uip", req_id = 10, method = "get",  -- desk::req::kStore
                            namespace = "Login", key = "UserName"})
if user.value == "" then
  log("Session.lua: nobody is signed in yet")
else
  log("Session.lua: signed in as " .. user.value)
end
