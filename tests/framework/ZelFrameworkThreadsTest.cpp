// The atomically counted framework classes and the notification managers used from several threads.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include "CZelClient.h"
#include "CZelOrderedRulebase.h"
#include "CZelRulebaseData.h"
#include "nxsrvis/nxatlCComPtr.h"

namespace {

using nxzel::CZelClient;
using nxzel::CZelNotificationManager;
using nxzel::CZelOrderedRulebase;
using nxzel::CZelRulebaseData;
using nxzel::CZelString;

// Runs one piece of work on several threads at once and checks the totals once all have finished.
// The threads share reference counts, a counter of destructor runs and a listener table.
// runOnThreads joins its threads before it returns, so the checks after it read settled values.
constexpr int kThreads = 8;
// With 8 threads, the first test makes 160000 AddRef and Release pairs on each object.
constexpr int kRounds = 20000;

// Each thread gets its own copy of work, but the lambdas passed in capture by reference, so the
// copies act on the caller's locals. The join keeps those locals alive for as long as a thread
// uses them.
void runOnThreads(const std::function<void()>& work) {
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back(work);
    for (auto& thread : threads)
        thread.join();
}

// Reads a count without changing it; the object must hold a reference.
template <class T>
unsigned long countOf(T& object) {
    // Taking a reference first keeps the Release below from being the last one: a count of 1 goes
    // to 2 and back to 1.
    object.AddRef();
    return object.Release();
}

TEST(ZelFrameworkThreadsTest, CountsStayExactUnderConcurrentAddRefAndRelease) {
    nxatlCComPtr<CZelOrderedRulebase> rulebase(new CZelOrderedRulebase());
    nxatlCComPtr<CZelRulebaseData> data(new CZelRulebaseData());
    nxatlCComPtr<CZelClient> client(new CZelClient());
    runOnThreads([&] {
        for (int i = 0; i < kRounds; ++i) {
            rulebase->AddRef();
            data->AddRef();
            client->AddRef();
            rulebase->Release();
            data->Release();
            client->Release();
        }
    });
    EXPECT_EQ(countOf(*rulebase), 1u);
    EXPECT_EQ(countOf(*data), 1u);
    EXPECT_EQ(countOf(*client), 1u);
}

TEST(ZelFrameworkThreadsTest, LastReleaseOnAnyThreadDestroysTheClientOnce) {
    // Static because a member of a local class cannot use an automatic variable of the enclosing
    // function.
    static std::atomic<int> destroyed{0};
    class CCountedClient final : public CZelClient {
      public:
        ~CCountedClient() override { ++destroyed; }
    };
    destroyed = 0;
    auto* client = new CCountedClient();
    // A raw new leaves the count at zero, so these 8 references match the 8 releases and the last
    // one destroys the client.
    for (int t = 0; t < kThreads; ++t)
        client->AddRef();
    runOnThreads([&] { client->Release(); });
    EXPECT_EQ(destroyed.load(), 1);
}

TEST(ZelFrameworkThreadsTest, ListenersMayBeAddedAndRemovedWhileOtherThreadsNotify) {
    CZelNotificationManager manager;
    std::atomic<long> calls{0};
    const unsigned long permanent = manager.addListener([&](const CZelString&) { ++calls; });
    runOnThreads([&] {
        for (int i = 0; i < kRounds / 20; ++i) {
            const unsigned long id = manager.addListener([&](const CZelString&) { ++calls; });
            manager.notify("subject");
            EXPECT_TRUE(manager.removeListener(id));
        }
    });
    EXPECT_EQ(manager.getListenerCount(), 1ul);
    EXPECT_TRUE(manager.removeListener(permanent));
    // Each round's notify reaches at least the permanent listener and the thread's own, which
    // makes 8 * 1000 * 2 = 16000 calls. Listeners that other threads have registered at that
    // moment add more, hence a lower bound.
    EXPECT_GE(calls.load(), static_cast<long>(kThreads) * (kRounds / 20) * 2);
}

}  // namespace
