-- First script of the start-up list: says which desk this is.
local desk = desk_prop()
log("Desk.lua: desk type " .. desk.type .. ", title " .. desk.title)

-- Remembered for the scripts that run after this one.
desk_title = desk.title
