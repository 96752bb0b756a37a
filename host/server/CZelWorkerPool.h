// The server's worker threads: each with its own context, taking jobs from one queue.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "host/server/IZelWorkerContext.h"

namespace nxzel::host {

// A job runs on one worker thread with that worker's context (null when the
// factory made none).
using CZelWorkerJob = std::function<void(IZelWorkerContext*)>;

// Starts the threads on construction and makes each context on its own
// thread; throws CZelHostError with the factory's text when one failed
// (every thread started is stopped first). stop() lets the jobs queued run,
// then ends the threads, each destroying its context on its own thread. Any
// thread may post.
class CZelWorkerPool {
  public:
    CZelWorkerPool(unsigned workers, const CZelWorkerContextFactory& factory);
    ~CZelWorkerPool();
    CZelWorkerPool(const CZelWorkerPool&) = delete;
    CZelWorkerPool& operator=(const CZelWorkerPool&) = delete;

    // False when the pool is stopping (the job is not run).
    bool post(CZelWorkerJob job);
    void stop();
    unsigned size() const noexcept { return static_cast<unsigned>(m_threads.size()); }

  private:
    void work(unsigned index, const CZelWorkerContextFactory& factory);
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_started;
    std::deque<CZelWorkerJob> m_jobs;
    std::vector<std::thread> m_threads;
    unsigned m_nStarted = 0;
    std::string m_startFailure;
    bool m_bStopping = false;
};

}  // namespace nxzel::host
