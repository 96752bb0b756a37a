-- GET /v1/objects/ID of random identifiers on a fixed schedule: ZEL_RATE requests per second over
-- ZEL_THREADS wrk threads. Each thread keeps its own timetable (a monotonic clock through
-- LuaJIT's ffi) and holds each request back until its slot; a thread that fell behind sends at
-- once until it is back on time. wrk times each request from its send, so the figures are the
-- server's answer times at that load (a slot's wait behind a late answer is not in them).
dofile(debug.getinfo(1, "S").source:match("^@(.*/)") .. "zelwrk.lua")
local ffi = require("ffi")
ffi.cdef [[
  typedef struct { long tv_sec; long tv_nsec; } zel_timespec;
  int clock_gettime(int clock, zel_timespec* now);
]]
local CLOCK_MONOTONIC = 1
local now = ffi.new("zel_timespec")
local function now_ms()
  ffi.C.clock_gettime(CLOCK_MONOTONIC, now)
  return tonumber(now.tv_sec) * 1000 + tonumber(now.tv_nsec) / 1e6
end

local objects = zel_objects()
local rate = tonumber(os.getenv("ZEL_RATE"))
local thread_count = tonumber(os.getenv("ZEL_THREADS") or "1")
local interval_ms = thread_count * 1000 / rate
local next_ms = nil

request = function()
  return wrk.format("GET", "/v1/objects/" .. zel_id(objects))
end

delay = function()
  local t = now_ms()
  next_ms = (next_ms or t) + interval_ms
  if next_ms <= t then
    return 0
  end
  return next_ms - t
end
