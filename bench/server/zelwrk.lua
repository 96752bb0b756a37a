-- What the wrk scripts of the server's benchmarks share: a random seed per thread, the objects'
-- identifiers, and the summary printed as one "ZELWRK {json}" line for the driver to read.
local threads = 0

function zel_objects()
  return tonumber(os.getenv("ZEL_OBJECTS") or "100000")
end

function zel_id(objects)
  return "router-" .. math.random(0, objects - 1)
end

setup = function(thread)
  threads = threads + 1
  thread:set("zel_thread", threads)
end

init = function(args)
  math.randomseed(os.time() * 1000 + (zel_thread or 0))
end

done = function(summary, latency, requests)
  local e = summary.errors
  io.write(string.format(
    'ZELWRK {"requests":%d,"duration_us":%d,"bytes":%d,' ..
    '"errors":{"connect":%d,"read":%d,"write":%d,"status":%d,"timeout":%d},' ..
    '"latency_us":{"50":%.3f,"99":%.3f,"99.9":%.3f,"max":%.3f}}\n',
    summary.requests, summary.duration, summary.bytes,
    e.connect, e.read, e.write, e.status, e.timeout,
    latency:percentile(50), latency:percentile(99), latency:percentile(99.9), latency.max))
end
