-- GET /v1/objects/ID of a random stored identifier per request, as fast as the server answers.
dofile(debug.getinfo(1, "S").source:match("^@(.*/)") .. "zelwrk.lua")
local objects = zel_objects()

request = function()
  return wrk.format("GET", "/v1/objects/" .. zel_id(objects))
end
