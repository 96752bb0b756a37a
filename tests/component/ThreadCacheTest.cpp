// The object wrappers' per-thread spare memory and lock counts: blocks freed when their thread
// ends and when the registry closes, none kept after that, counts exact across threads.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "module/ZelStoragePluginEntryPoints.h"
#include "nxsrvis/nxIClassFactory.h"
#include "nxsrvis/nxatlCComPtr.h"
#include "nxzelserverhandlers/IZelObjectStoragePlugin.h"
#include "srvis/xpcom/xpATL/AtlThreadCache.h"
#include "srvis/xpcom/xpATL/Atlbase.h"
#include "zelStoragePlugin/ZelStoragePluginClassIds.h"

namespace {

// The blocks that the non-throwing operator new handed out and that no
// operator delete has taken back yet: the wrappers' memory. A fixed table,
// so that keeping it allocates nothing.
struct CLiveBlocks {
    std::mutex m_mutex;
    void* m_blocks[4096] = {};
    std::size_t m_nMade = 0;
};
CLiveBlocks& liveBlocks() {
    static CLiveBlocks* blocks = new CLiveBlocks;  // outlives every static destructor
    return *blocks;
}

void noteMade(void* p) {
    CLiveBlocks& live = liveBlocks();
    std::lock_guard<std::mutex> lock(live.m_mutex);
    ++live.m_nMade;
    for (void*& slot : live.m_blocks) {
        if (slot == nullptr) {
            slot = p;
            return;
        }
    }
    std::fputs("ThreadCacheTest: more live blocks than the table holds\n", stderr);
    std::abort();
}

void noteFreed(void* p) {
    if (p == nullptr)
        return;
    CLiveBlocks& live = liveBlocks();
    std::lock_guard<std::mutex> lock(live.m_mutex);
    for (void*& slot : live.m_blocks) {
        if (slot == p) {
            slot = nullptr;
            return;
        }
    }
}

std::size_t liveCount() {
    CLiveBlocks& live = liveBlocks();
    std::lock_guard<std::mutex> lock(live.m_mutex);
    std::size_t n = 0;
    for (const void* slot : live.m_blocks)
        n += slot != nullptr ? 1 : 0;
    return n;
}

std::size_t madeCount() {
    CLiveBlocks& live = liveBlocks();
    std::lock_guard<std::mutex> lock(live.m_mutex);
    return live.m_nMade;
}

}  // namespace

void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    void* p = std::malloc(size == 0 ? 1 : size);
    if (p != nullptr)
        noteMade(p);
    return p;
}
void operator delete(void* p) noexcept {
    noteFreed(p);
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    noteFreed(p);
    std::free(p);
}
void* operator new(std::size_t size) {
    if (void* p = std::malloc(size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

namespace {

using nxzel::IID_IZelObjectStoragePlugin;

nxatlCComPtr<nxIClassFactory> factoryOf(const tag_nxGUID& clsid) {
    nxatlCComPtr<nxIClassFactory> factory;
    EXPECT_EQ(nxDllGetClassObject(clsid, IID_nxIClassFactory,
                                  reinterpret_cast<void**>(factory.receive())),
              S_OK);
    return factory;
}

// The outer object of an aggregate, living as long as the test.
class COuter final : public nxIUnknown {
  public:
    nxRESULT QueryInterface(const tag_nxGUID&, void** ppv) override {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    unsigned long AddRef() override { return 2; }
    unsigned long Release() override { return 1; }
};

// One object of each class, standalone and aggregated, made and released on
// the calling thread, so that its cache keeps a block of each size.
void useEveryWrapper() {
    COuter outer;
    for (const tag_nxGUID* clsid : {&nxzel::CLSID_CZelFastPass, &nxzel::CLSID_CZelSubsetDBObject}) {
        nxatlCComPtr<nxIClassFactory> factory = factoryOf(*clsid);
        ASSERT_TRUE(factory);
        nxIUnknown* standalone = nullptr;
        ASSERT_EQ(factory->CreateInstance(nullptr, IID_IZelObjectStoragePlugin,
                                          reinterpret_cast<void**>(&standalone)),
                  S_OK);
        nxIUnknown* inner = nullptr;
        ASSERT_EQ(factory->CreateInstance(&outer, IID_nxIUnknown, reinterpret_cast<void**>(&inner)),
                  S_OK);
        standalone->Release();
        inner->Release();
    }
}

// Both class factories made, so that their memory is not counted with the
// wrappers' blocks.
void makeFactories() {
    EXPECT_TRUE(factoryOf(nxzel::CLSID_CZelFastPass));
    EXPECT_TRUE(factoryOf(nxzel::CLSID_CZelSubsetDBObject));
}

nxIUnknown* createFastPass(nxIClassFactory& factory) {
    nxIUnknown* plugin = nullptr;
    EXPECT_EQ(factory.CreateInstance(nullptr, IID_IZelObjectStoragePlugin,
                                     reinterpret_cast<void**>(&plugin)),
              S_OK);
    return plugin;
}

// Threads parked after using every wrapper, until released; their caches
// hold blocks meanwhile.
class CParkedThreads {
  public:
    explicit CParkedThreads(int count) {
        for (int i = 0; i < count; ++i) {
            m_threads.emplace_back([this] {
                useEveryWrapper();
                std::unique_lock<std::mutex> lock(m_mutex);
                ++m_nParked;
                m_changed.notify_all();
                m_changed.wait(lock, [this] { return m_bGo; });
            });
        }
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [this, count] { return m_nParked == count; });
    }
    ~CParkedThreads() { finish(); }
    void finish() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_bGo = true;
        }
        m_changed.notify_all();
        for (std::thread& thread : m_threads)
            if (thread.joinable())
                thread.join();
    }

  private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_nParked = 0;
    bool m_bGo = false;
    std::vector<std::thread> m_threads;
};

TEST(ThreadCacheTest, BlocksOfAnEndedThreadAreFreed) {
    makeFactories();
    const std::size_t before = liveCount();
    CParkedThreads threads(3);
    EXPECT_GE(NXAtlThreadCacheHeldBlocks(), 3u);
    EXPECT_GT(liveCount(), before);
    threads.finish();
    EXPECT_EQ(NXAtlThreadCacheHeldBlocks(), 0u);
    EXPECT_EQ(liveCount(), before);
    EXPECT_EQ(nxDllCanUnloadNow(), S_OK);
}

// An object made on one thread and released on another leaves +1 and -1 on
// the two threads' shares; the sum stays exact after the maker has ended.
TEST(ThreadCacheTest, LockCountStaysExactWhenObjectsOutliveTheThreadThatMadeThem) {
    nxatlCComPtr<nxIClassFactory> factory = factoryOf(nxzel::CLSID_CZelFastPass);
    ASSERT_TRUE(factory);
    const std::int32_t base = nxatlModule.GetLockCount();
    std::vector<nxIUnknown*> handed;
    std::thread maker([&] {
        for (int i = 0; i < 3; ++i)
            handed.push_back(createFastPass(*factory));
        handed.back()->Release();
        handed.pop_back();
    });
    maker.join();
    ASSERT_EQ(handed.size(), 2u);
    EXPECT_EQ(nxatlModule.GetLockCount(), base + 2);
    EXPECT_EQ(nxDllCanUnloadNow(), S_FALSE);
    for (nxIUnknown* plugin : handed)
        plugin->Release();
    EXPECT_EQ(nxatlModule.GetLockCount(), base);
}

// Objects pass from makers to releasers through a queue, while threads
// start and end; the blocks move between the threads' caches.
TEST(ThreadCacheTest, ObjectsMadeOnOneThreadAndReleasedOnAnotherStaySafe) {
    nxatlCComPtr<nxIClassFactory> factory = factoryOf(nxzel::CLSID_CZelFastPass);
    ASSERT_TRUE(factory);
    makeFactories();
    const std::size_t before = liveCount();
    const std::int32_t base = nxatlModule.GetLockCount();
    constexpr int kRounds = 4;
    constexpr int kObjects = 2000;
    for (int round = 0; round < kRounds; ++round) {
        std::mutex mutex;
        std::condition_variable ready;
        std::deque<nxIUnknown*> queue;
        bool done = false;
        std::thread maker([&] {
            for (int i = 0; i < kObjects; ++i) {
                nxIUnknown* plugin = createFastPass(*factory);
                if (i % 3 == 0) {
                    plugin->Release();  // this thread's own spare, too
                    continue;
                }
                std::lock_guard<std::mutex> lock(mutex);
                queue.push_back(plugin);
                ready.notify_one();
            }
            std::lock_guard<std::mutex> lock(mutex);
            done = true;
            ready.notify_all();
        });
        std::thread releaser([&] {
            for (;;) {
                std::unique_lock<std::mutex> lock(mutex);
                ready.wait(lock, [&] { return !queue.empty() || done; });
                if (queue.empty())
                    return;
                nxIUnknown* plugin = queue.front();
                queue.pop_front();
                lock.unlock();
                plugin->Release();
                // Reuses what the maker's objects left here.
                createFastPass(*factory)->Release();
            }
        });
        maker.join();
        releaser.join();
        EXPECT_EQ(nxatlModule.GetLockCount(), base);
    }
    EXPECT_EQ(liveCount(), before);
}

// Closing (what the module's unloading does) frees every thread's blocks,
// those of threads still alive included; afterwards no block is kept, so none
// can be handed out again, and counting goes on exactly. A death test: the
// registry stays closed for the rest of the process.
TEST(ThreadCacheCloseTest, ClosingFreesEveryBlockAndKeepsNoneAfterwards) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            makeFactories();
            const std::size_t before = liveCount();
            useEveryWrapper();
            CParkedThreads threads(2);
            if (NXAtlThreadCacheHeldBlocks() < 3 || liveCount() <= before) {
                std::fputs("no blocks held before closing\n", stderr);
                std::exit(1);
            }
            nxatlCComPtr<nxIClassFactory> factory = factoryOf(nxzel::CLSID_CZelFastPass);
            nxIUnknown* kept = createFastPass(*factory);
            NXAtlThreadCacheClose();
            if (liveCount() != before + 1) {
                std::fprintf(stderr, "%zu blocks of the caches left after closing\n",
                             liveCount() - before - 1);
                std::exit(1);
            }
            kept->Release();
            const std::size_t made = madeCount();
            createFastPass(*factory)->Release();
            if (NXAtlThreadCacheHeldBlocks() != 0 || liveCount() != before ||
                madeCount() != made + 1) {
                std::fputs("a block was kept after closing\n", stderr);
                std::exit(1);
            }
            if (nxDllCanUnloadNow() != S_FALSE) {
                std::fputs("the count lost the factory's unit\n", stderr);
                std::exit(1);
            }
            factory.reset();
            // The parked threads end after the close: nothing of the closed
            // registry may run for them.
            threads.finish();
            std::fputs(nxDllCanUnloadNow() == S_OK ? "closed cleanly\n" : "count off\n", stderr);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "closed cleanly");
}

}  // namespace
