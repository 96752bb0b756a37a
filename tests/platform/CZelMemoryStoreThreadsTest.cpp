// The in-memory store used from several threads at once.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "nxzelserverhandlers/CZelFrameworkFactory.h"

namespace {

// Each thread writes under its own class, "T0" to "T7", so no two threads touch the same key and
// the S_OK expected from each removal does not depend on timing.
TEST(CZelMemoryStoreThreadsTest, ConcurrentWritesAndRemovalsAreAllApplied) {
    nxatlCComPtr<nxzel::IZelObjectStore> store = nxzel::CreateZelMemoryStore();
    constexpr int kThreads = 8;
    constexpr int kObjects = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&store, t] {
            nxatlCComPtr<nxzel::IZelObjectStore> mine = store;  // own reference per thread
            for (int i = 0; i < kObjects; ++i) {
                veskx::CObj obj("T" + std::to_string(t), std::to_string(i));
                mine->updateObject(obj);
                if (i % 2 == 1) {
                    EXPECT_EQ(mine->removeObject(obj), S_OK);
                }
                // The list is thrown away; the call is there to read the whole store while other
                // threads change it.
                mine->listObjects();
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    // Each thread removes its odd ids and leaves 100 of 200, so 8 * 200 / 2 = 800 objects remain.
    EXPECT_EQ(store->listObjects().size(), static_cast<std::size_t>(kThreads * kObjects / 2));
}

}  // namespace
