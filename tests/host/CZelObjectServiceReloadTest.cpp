// The object service's module generations: a reload while a call runs, the old generation let go
// when that call ends, reloads that fail, a module moved to another file, and calls on several
// threads while reloads run.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host/CZelObjectService.h"
#include "host/CZelObjectXmlReader.h"
#include "support/CZelLoadedModule.h"
#include "support/CZelScratchFolder.h"

namespace zeltest {
namespace {

using namespace nxzel::host;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

std::string routers(int first, int count) {
    std::string text = "<objects>\n";
    for (int i = first; i < first + count; ++i)
        text += "<object class=\"Router\"><meta name=\"id\">n" + std::to_string(i) +
                "</meta><field name=\"name\">x</field></object>\n";
    return text + "</objects>\n";
}

// Holds a put between two objects until it is let go.
class CGateObserver : public IZelObjectObserver {
  public:
    std::optional<std::string> stopReason() override {
        std::unique_lock lock(m_mutex);
        m_bWaiting = true;
        m_changed.notify_all();
        m_changed.wait(lock, [&] { return m_bOpen; });
        return std::nullopt;
    }
    void waitUntilHeld() {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return m_bWaiting; });
    }
    void open() {
        const std::lock_guard lock(m_mutex);
        m_bOpen = true;
        m_changed.notify_all();
    }

  private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_bWaiting = false;
    bool m_bOpen = false;
};

class CZelObjectServiceReloadTest : public ::testing::Test {
  protected:
    CZelObjectServiceReloadTest() {
        m_service.setModuleEvents(
            [this](EZelModuleEvent event, std::uint64_t generation, const std::string&) {
                const std::lock_guard lock(m_eventsMutex);
                if (event == EZelModuleEvent::eLoaded)
                    m_events.push_back("loaded " + std::to_string(generation));
                if (event == EZelModuleEvent::eUnloaded)
                    m_events.push_back("unloaded " + std::to_string(generation));
                if (event == EZelModuleEvent::eLoadFailed)
                    m_events.push_back("load failed");
            });
    }
    CZelServiceSettings settings() const {
        CZelServiceSettings settings;
        settings.m_database = m_database;
        settings.m_databaseOptions.m_notice = [](const std::string&) {};
        return settings;
    }
    std::size_t storedCount() {
        CZelObjectQuery all;
        return static_cast<std::size_t>(m_service.count(settings(), all));
    }
    std::vector<std::string> events() {
        const std::lock_guard lock(m_eventsMutex);
        return m_events;
    }
    std::string modulePath() {
        const std::lock_guard lock(m_pathMutex);
        return m_modulePath;
    }
    void setModulePath(std::string path) {
        const std::lock_guard lock(m_pathMutex);
        m_modulePath = std::move(path);
    }

    CZelScratchFolder m_scratch;
    std::string m_database = m_scratch.file("objects.db");
    std::mutex m_pathMutex;
    std::string m_modulePath = kModulePath;
    std::mutex m_eventsMutex;
    std::vector<std::string> m_events;
    CZelObjectService m_service{[this] { return modulePath(); }, [](const std::string&) {}};
};

// A put in flight when the module is reloaded finishes on the generation it
// started on; calls begun after the reload use the new one; the old one is
// unloaded when that put ends, not before.
TEST_F(CZelObjectServiceReloadTest, ACallInFlightFinishesOnItsGenerationWhichThenGoes) {
    m_service.loadModule();
    CGateObserver gate;
    std::optional<CZelPutResult> held;
    std::thread putter([&] {
        const std::string text = routers(0, 3);
        held = m_service.put(settings(), CZelPutSource::text(text, "held"), {}, gate);
    });
    gate.waitUntilHeld();
    EXPECT_EQ(m_service.reloadModule(), 2U);
    CZelObjectService::CZelModuleStatistics during = m_service.moduleStatistics();
    EXPECT_EQ(during.m_nCurrent, 2U);
    EXPECT_EQ(during.m_nAlive, 2U);
    EXPECT_EQ(during.m_nUnloads, 0U);

    // A call of the new generation (on a database of its own, since the held
    // put keeps its write transaction) runs and ends while the old one is held.
    CGateObserver open;
    open.open();
    CZelServiceSettings second = settings();
    second.m_database = m_scratch.file("second.db");
    const std::string other = routers(10, 2);
    EXPECT_EQ(m_service.put(second, CZelPutSource::text(other, "new"), {}, open).m_nStored, 2U);
    EXPECT_EQ(m_service.moduleStatistics().m_nAlive, 2U);

    gate.open();
    putter.join();
    ASSERT_TRUE(held);
    EXPECT_EQ(held->m_nStored, 3U);
    const CZelObjectService::CZelModuleStatistics after = m_service.moduleStatistics();
    EXPECT_EQ(after.m_nAlive, 1U);
    EXPECT_EQ(after.m_nUnloads, 1U);
    EXPECT_EQ(storedCount(), 3U);
    EXPECT_THAT(events(), ElementsAre("loaded 1", "loaded 2", "unloaded 1"));
    EXPECT_NO_THROW(m_service.unload());
    EXPECT_FALSE(isModuleMapped(kModulePath));
}

// A reload whose load fails names why, and the generation before serves on
// with what it stored.
TEST_F(CZelObjectServiceReloadTest, AReloadThatFailsLeavesTheCurrentModuleServing) {
    const std::string text = m_scratch.file("notes.txt");
    std::ofstream(text) << "not a module\n";
    struct CRow {
        const char* m_name;
        std::string m_path;
        const char* m_reason;
    };
    const CRow rows[] = {
        {"no such file", m_scratch.file("gone.so"), "cannot load the module"},
        {"a text file", text, "cannot load the module"},
        {"a library without the entry points", ZEL_NULL_FACTORY_MODULE_PATH, "gave no factory"},
    };
    CGateObserver open;
    open.open();
    const std::string seed = routers(0, 2);
    m_service.put(settings(), CZelPutSource::text(seed, "seed"), {}, open);
    std::uint64_t failures = 0;
    for (const CRow& row : rows) {
        SCOPED_TRACE(row.m_name);
        setModulePath(row.m_path);
        try {
            m_service.reloadModule();
            ADD_FAILURE() << "the reload succeeded";
        } catch (const CZelServiceError& e) {
            EXPECT_EQ(e.kind(), EZelServiceFailure::eModuleFailure);
            EXPECT_THAT(e.what(), HasSubstr(row.m_reason));
        }
        ++failures;
        const CZelObjectService::CZelModuleStatistics now = m_service.moduleStatistics();
        EXPECT_EQ(now.m_nCurrent, 1U);
        EXPECT_EQ(now.m_nAlive, 1U);
        EXPECT_EQ(now.m_nLoadFailures, failures);
        EXPECT_EQ(m_service.getObject(settings(), "n1", std::nullopt).getId(), "n1");
    }
    // A locator that cannot tell is a module failure too.
    CZelObjectService lost{[]() -> std::string {
                               throw CZelServiceError(EZelServiceFailure::eStoreFailure,
                                                      "the registry cannot be read");
                           },
                           [](const std::string&) {}};
    try {
        lost.loadModule();
        ADD_FAILURE() << "the load succeeded";
    } catch (const CZelServiceError& e) {
        EXPECT_EQ(e.kind(), EZelServiceFailure::eModuleFailure);
        EXPECT_THAT(e.what(), HasSubstr("the registry cannot be read"));
    }
    EXPECT_FALSE(lost.isModuleLoaded());
}

// A reload follows the locator to another file: the new file serves, and the
// old one, a mapping of its own, is unloaded under the module's own answer.
TEST_F(CZelObjectServiceReloadTest, AReloadFollowsTheModuleToAnotherFile) {
    const std::string copy = m_scratch.file("moved.so");
    std::filesystem::copy_file(kModulePath, copy);
    m_service.loadModule();
    ASSERT_TRUE(isModuleMapped(kModulePath));
    setModulePath(copy);
    m_service.reloadModule();
    EXPECT_FALSE(isModuleMapped(kModulePath));
    EXPECT_TRUE(isModuleMapped(copy.c_str()));
    CGateObserver open;
    open.open();
    const std::string text = routers(0, 4);
    EXPECT_EQ(m_service.put(settings(), CZelPutSource::text(text, "moved"), {}, open).m_nStored,
              4U);
    EXPECT_EQ(m_service.moduleStatistics().m_nUnloads, 1U);
    EXPECT_NO_THROW(m_service.unload());
    EXPECT_FALSE(isModuleMapped(copy.c_str()));
}

// The loader maps one file per name: a reload of a name whose file was
// removed or replaced since a live generation loaded it would only give the
// old mapping again, so it is refused with why; the file that was loaded,
// put back, reloads.
TEST_F(CZelObjectServiceReloadTest, AReloadRefusesAFileReplacedUnderTheLoadedName) {
    const std::string served = m_scratch.file("served.so");
    const std::string kept = m_scratch.file("kept.so");
    std::filesystem::copy_file(kModulePath, served);
    std::filesystem::create_hard_link(served, kept);
    setModulePath(served);
    m_service.loadModule();
    const auto refusal = [&]() -> std::string {
        try {
            m_service.reloadModule();
        } catch (const CZelServiceError& e) {
            EXPECT_EQ(e.kind(), EZelServiceFailure::eModuleFailure);
            return e.what();
        }
        return "(reloaded)";
    };
    std::filesystem::remove(served);
    EXPECT_THAT(refusal(), HasSubstr("cannot load the module " + served + " again: No such file"));
    const std::string text = m_scratch.file("text.so");
    std::ofstream(text) << "not a module\n";
    std::filesystem::rename(text, served);
    EXPECT_THAT(refusal(), HasSubstr("the file was replaced since module generation 1 loaded it"));
    EXPECT_EQ(m_service.moduleStatistics().m_nCurrent, 1U);
    std::filesystem::rename(kept, served);
    EXPECT_EQ(m_service.reloadModule(), 2U);
    EXPECT_EQ(m_service.moduleStatistics().m_nUnloads, 1U);
    EXPECT_NO_THROW(m_service.unload());
}

// Puts, gets and deletes on several threads while another thread reloads:
// no call fails, and once they have ended only the current generation is
// left.
TEST_F(CZelObjectServiceReloadTest, CallsOnSeveralThreadsGoOnWhileReloadsRun) {
    constexpr int kThreads = 4;
    constexpr int kRounds = 12;
    constexpr int kReloads = 8;
    std::atomic<int> failures{0};
    std::atomic<bool> calling{true};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            CZelServiceSettings own = settings();
            own.m_database = m_scratch.file("objects" + std::to_string(t) + ".db");
            own.m_plugin = t % 2 == 0 ? EZelStoragePlugin::eFastPass : EZelStoragePlugin::eSubset;
            CGateObserver open;
            open.open();
            for (int round = 0; round < kRounds; ++round) {
                try {
                    const std::string text = routers(round * 2, 2);
                    m_service.put(own, CZelPutSource::text(text, "body"), {}, open);
                    std::ostringstream out;
                    CZelGetRequest request;
                    request.m_ids = {"n" + std::to_string(round * 2)};
                    m_service.get(own, request, out, "out", open);
                    if (CZelObjectXmlReader().readText(out.str(), "out").size() != 1)
                        ++failures;
                    if (m_service.remove(own, {"n" + std::to_string(round * 2 + 1)},
                                         std::nullopt) != 1)
                        ++failures;
                } catch (const std::exception& e) {
                    ADD_FAILURE() << e.what();
                    ++failures;
                }
            }
        });
    }
    std::thread reloader([&] {
        for (int i = 0; i < kReloads && calling; ++i) {
            try {
                m_service.reloadModule();
            } catch (const std::exception& e) {
                ADD_FAILURE() << e.what();
            }
            std::this_thread::yield();
        }
    });
    for (std::thread& thread : threads)
        thread.join();
    calling = false;
    reloader.join();
    EXPECT_EQ(failures.load(), 0);
    const CZelObjectService::CZelModuleStatistics after = m_service.moduleStatistics();
    EXPECT_EQ(after.m_nAlive, 1U);
    EXPECT_EQ(after.m_nUnloads + 1, after.m_nLoads);
    EXPECT_NO_THROW(m_service.unload());
    EXPECT_FALSE(isModuleMapped(kModulePath));
}

}  // namespace
}  // namespace zeltest
