// What one worker thread of the server keeps for itself, and the factory that makes it.
#pragma once

#include <functional>
#include <memory>

namespace nxzel::host {

// Whatever a worker thread owns for the handlers it runs (the object routes'
// context holds its database connection). Made on its worker thread before
// the thread takes its first request and destroyed on that thread after its
// last, and only ever used by that thread: it needs no lock of its own.
class IZelWorkerContext {
  public:
    virtual ~IZelWorkerContext() = default;
};

// Makes the context of worker number index (0 to workers - 1), on that
// worker's thread; may return null (no context). What it throws stops the
// server's start with the exception's text.
using CZelWorkerContextFactory = std::function<std::unique_ptr<IZelWorkerContext>(unsigned index)>;

}  // namespace nxzel::host
