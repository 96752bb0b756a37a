// Registrations killed at random points and registrations racing each other: each ends all there or
// not there.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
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
#include "support/ZelRegistrySql.h"

#ifndef ZEL_REGISTRATION_LOOP_PATH
#error "ZEL_REGISTRATION_LOOP_PATH must name the registration loop program"
#endif

extern char** environ;

namespace zeltest {
namespace {

const std::string kFastPass = "{8568AEE8-B84B-42AA-8B98-57ECDB2DA133}";
const std::string kSubsetDB = "{4F8C78C5-99C6-4B0C-9116-D9396B84C2B2}";

// A child program started with the given environment variables set; its
// output goes to outputFile (or nowhere).
class CZelChild {
  public:
    CZelChild(const std::string& program, const std::vector<std::string>& args,
              const std::vector<std::string>& variables, const std::string& outputFile = "") {
        std::vector<std::string> argTexts{program};
        argTexts.insert(argTexts.end(), args.begin(), args.end());
        std::vector<std::string> envTexts;
        for (char** entry = environ; *entry; ++entry)
            envTexts.emplace_back(*entry);
        envTexts.insert(envTexts.end(), variables.begin(), variables.end());
        std::vector<char*> argv;
        for (std::string& text : argTexts)
            argv.push_back(text.data());
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (std::string& text : envTexts)
            envp.push_back(text.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1,
                                         outputFile.empty() ? "/dev/null" : outputFile.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        const int spawned =
            posix_spawn(&m_pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        EXPECT_EQ(spawned, 0) << "cannot start " << program;
        if (spawned != 0)
            m_pid = -1;
    }
    ~CZelChild() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            wait();
        }
    }
    CZelChild(const CZelChild&) = delete;
    CZelChild& operator=(const CZelChild&) = delete;

    void kill() {
        if (m_pid > 0)
            ::kill(m_pid, SIGKILL);
    }
    // The exit code, or -1 when the child did not exit normally.
    int wait() {
        if (m_pid <= 0)
            return -1;
        int status = 0;
        pid_t waited = 0;
        do {
            waited = ::waitpid(m_pid, &status, 0);
        } while (waited < 0 && errno == EINTR);
        m_pid = -1;
        return waited > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

  private:
    pid_t m_pid = -1;
};

class CZelhostRegistryAtomicityTest : public CZelhostTest {
  protected:
    std::vector<std::string> variables() const {
        return {"ZEL_REGISTRY=" + defaultRegistry(), "XDG_STATE_HOME=" + m_scratch.file("state"),
                "HOME=" + m_scratch.file("home")};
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
        CZelChild child(ZELHOST_PATH, {command, ZEL_MODULE_PATH}, variables());
        std::this_thread::sleep_for(std::chrono::microseconds(killAfter(random)));
        child.kill();
        child.wait();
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
        CZelChild child(ZEL_REGISTRATION_LOOP_PATH, {ZEL_MODULE_PATH}, variables(), ready);
        // Killed once the module is loaded, so that the kill falls into the
        // walks.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (readFile(ready).empty() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_EQ(readFile(ready), "ready\n");
        std::this_thread::sleep_for(std::chrono::microseconds(killAfter(random)));
        child.kill();
        EXPECT_EQ(child.wait(), -1) << "the loop ended before it was killed";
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
        std::vector<std::unique_ptr<CZelChild>> children;
        for (const std::string& copy : copies) {
            children.push_back(std::make_unique<CZelChild>(
                ZELHOST_PATH, std::vector<std::string>{"register", copy}, variables()));
        }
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
