// The worker threads and their queue.
#include "CZelWorkerPool.h"

#include <exception>

#include "host/CZelHostError.h"

namespace nxzel::host {

// Runs queued jobs on a fixed set of threads. The constructor waits until each thread has
// reported, with or without a context, and a failure text stops the pool and is thrown. One mutex
// guards queue, start count and stop flag; post() wakes one worker, stop() wakes all and joins
// them.
CZelWorkerPool::CZelWorkerPool(unsigned workers, const CZelWorkerContextFactory& factory) {
    for (unsigned i = 0; i < workers; ++i)
        m_threads.emplace_back([this, i, &factory] { work(i, factory); });
    std::unique_lock lock(m_mutex);
    // The threads hold factory by reference; none uses it after counting itself, so it need not
    // outlive this wait.
    m_started.wait(lock, [&] { return m_nStarted == workers; });
    if (!m_startFailure.empty()) {
        const std::string failure = m_startFailure;
        // stop() takes the same mutex, so holding it here would deadlock.
        lock.unlock();
        stop();
        throw CZelHostError("a worker could not start: " + failure);
    }
}

CZelWorkerPool::~CZelWorkerPool() {
    stop();
}

void CZelWorkerPool::work(unsigned index, const CZelWorkerContextFactory& factory) {
    std::unique_ptr<IZelWorkerContext> context;
    {
        std::string failure;
        try {
            if (factory)
                context = factory(index);
        } catch (const std::exception& e) {
            failure = e.what();
        } catch (...) {
            failure = "an exception of unknown type";
        }
        const std::lock_guard lock(m_mutex);
        if (!failure.empty() && m_startFailure.empty())
            m_startFailure = failure;
        ++m_nStarted;
        m_started.notify_all();
    }
    for (;;) {
        CZelWorkerJob job;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [&] { return m_bStopping || !m_jobs.empty(); });
            // An empty queue here means stopping; jobs still queued are run first.
            if (m_jobs.empty())
                break;
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
        }
        job(context.get());
    }
    context.reset();
}

bool CZelWorkerPool::post(CZelWorkerJob job) {
    {
        const std::lock_guard lock(m_mutex);
        if (m_bStopping)
            return false;
        m_jobs.push_back(std::move(job));
    }
    m_wake.notify_one();
    return true;
}

void CZelWorkerPool::stop() {
    {
        const std::lock_guard lock(m_mutex);
        m_bStopping = true;
    }
    m_wake.notify_all();
    for (std::thread& thread : m_threads) {
        // Lets the destructor call stop() again after an earlier stop().
        if (thread.joinable())
            thread.join();
    }
}

}  // namespace nxzel::host
