// Registrations killed at random points and registrations racing each other: each ends all there or
// not there.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "nxsrvis/srvRegistry.h"
#include "support/CZelhostTest.h"
#include "support/ZelFileBytes.h"
#include "support/ZelModuleIds.h"
#include "support/ZelRegistrySql.h"

#ifndef ZEL_REGISTRATION_LOOP_PATH
#error "ZEL_REGISTRATION_LOOP_PATH must name the registration loop program"
#endif

namespace zeltest {
namespace {

class CZelhostRegistryAtomicityTest : public CZelhostTest {
  protected:
    // A child with zelhost's scratch settings whose output goes to
    // outputFile, or nowhere.
    std::unique_ptr<CZelChildProcess> start(const std::string& program,
                                            const std::vector<std::string>& args,
                                            const std::string& outputFile = "/dev/null") const {
        return std::make_unique<CZelChildProcess>(program, args, zelhostEnvironment(), outputFile,
                                                  "/dev/null");
    }

    // Checks the registry file as another program reads it: the file is
    // sound, and the module is either wholly registered (both classes under
    // one path, and the interface name) or not at all. Returns the path when
    // registered.
    std::string expectWholeOrAbsent() const {
        EXPECT_EQ(queryFile(defaultRegistry(), "PRAGMA integrity_check"),
                  std::vector<std::string>{"ok"});
        const std::vector<std::string> classes =
            queryFile(defaultRegistry(),
                      "SELECT clsid || ' ' || module_path FROM class_record ORDER BY clsid");
        const std::vector<std::string> interfaces =
            queryFile(defaultRegistry(), "SELECT name FROM interface_record");
        if (classes.empty()) {
            EXPECT_TRUE(interfaces.empty()) << "an interface name without its classes";
            return "";
        }
        EXPECT_EQ(interfaces, std::vector<std::string>{"IZelObjectStoragePlugin"});
        EXPECT_EQ(classes.size(), 2u) << ::testing::PrintToString(classes);
        if (classes.size() != 2u)
            return "";
        const std::string subsetPath = classes[0].substr(kSubsetDB.size() + 1);
        EXPECT_EQ(classes[0].substr(0, kSubsetDB.size()), kSubsetDB);
        EXPECT_EQ(classes[1], kFastPass + " " + subsetPath) << "both classes under one path";
        return subsetPath;
    }
};

TEST_F(CZelhostRegistryAtomicityTest, ZelhostKilledAtRandomPointsLeavesWholeRegistrations) {
    // How long one command takes here, to spread the kills over its run.
    const auto started = std::chrono::steady_clock::now();
    {
        const CZelProcessResult run = zelhost({"register", ZEL_MODULE_PATH});
        ASSERT_EQ(run.m_nExitCode, 0) << run.m_stderr;
    }
    const auto runTime = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now() - started);
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    // The walk comes late in a run, after the module is loaded: most kills
    // fall into the later part of it, some after its end.
    std::uniform_int_distribution<long> killAfter(runTime.count() / 3, runTime.count() * 6 / 5);
    for (int round = 0; round < 60; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const char* command = round % 2 == 0 ? "unregister" : "register";
        const auto child = start(ZELHOST_PATH, {command, ZEL_MODULE_PATH});
        std::this_thread::sleep_for(std::chrono::microseconds(killAfter(random)));
        child->kill();
        child->wait();
        const std::string path = expectWholeOrAbsent();
        if (!path.empty()) {
            EXPECT_EQ(path, ZEL_MODULE_PATH);
        }
        if (::testing::Test::HasFailure())
            return;
    }
}

TEST_F(CZelhostRegistryAtomicityTest,
       WalksInsideTransactionsKilledAtRandomPointsLeaveWholeRegistrations) {
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> killAfter(0, 30000);
    // Laid out first, so that every kill falls into the walks rather than
    // into laying out a fresh file.
    ASSERT_EQ(srvOpenRegistry(defaultRegistry()), S_OK) << srvGetLastRegistryError();
    srvResetRegistry();
    const std::string ready = m_scratch.file("ready");
    std::set<std::string> pathsSeen;
    for (int round = 0; round < 25; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::filesystem::remove(ready);
        const auto child = start(ZEL_REGISTRATION_LOOP_PATH, {ZEL_MODULE_PATH}, ready);
        // Killed once the module is loaded, so that the kill falls into the
        // walks.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (readFile(ready).empty() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_EQ(readFile(ready), "ready\n");
        std::this_thread::sleep_for(std::chrono::microseconds(killAfter(random)));
        child->kill();
        EXPECT_EQ(child->wait(), -1) << "the loop ended before it was killed";
        const std::string path = expectWholeOrAbsent();
        pathsSeen.insert(path);
        if (::testing::Test::HasFailure())
            return;
    }
    EXPECT_GT(pathsSeen.size(), 1u) << "the kills all fell at one point of the loop";
}

TEST_F(CZelhostRegistryAtomicityTest, RacingRegistrationsOfCopiesEndWithBothClassesAtOneCopy) {
    constexpr int kCopies = 8;
    std::vector<std::string> copies;
    for (int i = 0; i < kCopies; ++i) {
        copies.push_back(m_scratch.file("copy" + std::to_string(i) + ".so"));
        std::filesystem::copy_file(ZEL_MODULE_PATH, copies.back());
    }
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::vector<std::unique_ptr<CZelChildProcess>> children;
        for (const std::string& copy : copies)
            children.push_back(start(ZELHOST_PATH, {"register", copy}));
        for (auto& child : children)
            EXPECT_EQ(child->wait(), 0);
        const std::string path = expectWholeOrAbsent();
        EXPECT_NE(std::find(copies.begin(), copies.end(), path), copies.end()) << path;
        if (::testing::Test::HasFailure())
            return;
    }
}

}  // namespace
}  // namespace zeltest
