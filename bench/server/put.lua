-- PUT /v1/objects/ID of random stored identifiers (each replaces the object, in JSON), the first
-- request of each thread on router-0 so that the driver can see a put stored.
dofile(debug.getinfo(1, "S").source:match("^@(.*/)") .. "zelwrk.lua")
local objects = zel_objects()
local sent = 0
local headers = nil

-- wrk.format takes the headers given in place of wrk's own (-H): both are sent.
local function put_headers()
  local all = { ["Content-Type"] = "application/json" }
  for name, value in pairs(wrk.headers) do
    all[name] = value
  end
  return all
end

request = function()
  local id = sent == 0 and "router-0" or zel_id(objects)
  sent = sent + 1
  headers = headers or put_headers()
  local body = '{"class":"Router","id":"' .. id .. '","attributes":[' ..
    '{"name":"name","value":"put-' .. sent .. '"},{"name":"vendor","value":"acme"},' ..
    '{"name":"model","value":"r-1"},{"name":"location","value":"rack 1 row 1"}]}'
  return wrk.format("PUT", "/v1/objects/" .. id, headers, body)
end
