// zelhost ended by a signal part-way: its scratch files are gone, and the process ends by the
// signal as a shell's tools do, quietly.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/CZelhostTest.h"

namespace zeltest {
namespace {

using ::testing::IsEmpty;

std::vector<std::string> entriesIn(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
        names.push_back(entry.path().string());
    return names;
}

// While it lives, the signals of the test take their default action and are
// not blocked on the calling thread, so that a child started meanwhile gets
// them so whatever the test was started with (a shell that started it in the
// background ignores SIGINT, and ignored signals stay ignored across exec).
class CZelDefaultSignals {
  public:
    CZelDefaultSignals() {
        sigset_t signals;
        sigemptyset(&signals);
        for (std::size_t i = 0; i < std::size(kSignals); ++i) {
            struct sigaction action {};
            action.sa_handler = SIG_DFL;
            sigemptyset(&action.sa_mask);
            ::sigaction(kSignals[i], &action, &m_previous[i]);
            sigaddset(&signals, kSignals[i]);
        }
        ::pthread_sigmask(SIG_UNBLOCK, &signals, &m_mask);
    }
    ~CZelDefaultSignals() {
        ::pthread_sigmask(SIG_SETMASK, &m_mask, nullptr);
        for (std::size_t i = 0; i < std::size(kSignals); ++i)
            ::sigaction(kSignals[i], &m_previous[i], nullptr);
    }
    CZelDefaultSignals(const CZelDefaultSignals&) = delete;
    CZelDefaultSignals& operator=(const CZelDefaultSignals&) = delete;

  private:
    static constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};
    struct sigaction m_previous[std::size(kSignals)]{};
    sigset_t m_mask{};
};

// Each test gets a TMPDIR of its own, where the demo makes its scratch
// folder, and an objects file long enough that a signal finds the demo at
// work.
class ZelhostSignalTest : public CZelhostTest {
  protected:
    void SetUp() override {
        std::filesystem::create_directory(m_tmp);
        std::ofstream file(m_objects);
        file << "<objects>\n";
        for (int i = 0; i < 20000; ++i) {
            file << "<object class=\"Router\"><meta name=\"id\">router-" << i
                 << "</meta><field name=\"name\">core-" << i << "</field></object>\n";
        }
        file << "</objects>\n";
    }

    CZelEnvironmentChanges environment() const { return {{"TMPDIR", m_tmp}}; }

    // The demo's scratch folder once it holds its database, or "" when none
    // came within ten seconds or the child ended first.
    std::string scratchFolderWithDatabase(CZelChildProcess& child) const {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            for (const auto& entry : std::filesystem::directory_iterator(m_tmp)) {
                if (std::filesystem::exists(entry.path() / "objects.db"))
                    return entry.path().string();
            }
            if (::kill(child.pid(), 0) != 0)
                return "";
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return "";
    }

    const std::string m_tmp = m_scratch.file("tmp");
    const std::string m_objects = m_scratch.file("many.xml");
};

// SIGINT and SIGTERM while the demo stores into its scratch folder: the
// folder goes, and the process ends by the signal (a shell shows 130, 143).
TEST_F(ZelhostSignalTest, InterruptedOrTerminatedDemoRemovesItsScratchFolderAndEndsByTheSignal) {
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal));
        std::optional<CZelDefaultSignals> defaults(std::in_place);
        CZelChildProcess child(ZELHOST_PATH, {"demo", "--trace", "0", "--objects", m_objects},
                               zelhostEnvironment(environment()), m_scratch.file("out"),
                               m_scratch.file("err"));
        defaults.reset();
        ASSERT_TRUE(child.started());
        const std::string folder = scratchFolderWithDatabase(child);
        ASSERT_FALSE(folder.empty()) << "the demo made no scratch database in time";
        ASSERT_EQ(::kill(child.pid(), signal), 0);
        const int status = child.waitStatus();
        ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
        EXPECT_EQ(WTERMSIG(status), signal);
        EXPECT_THAT(entriesIn(m_tmp), IsEmpty());
    }
}

// The shell's status of the first command of a pipeline that bash runs, and
// what it wrote to standard error.
CZelProcessResult pipelineStatus(const std::string& pipeline, const std::vector<std::string>& args,
                                 const CZelEnvironmentChanges& environment) {
    std::vector<std::string> shellArgs = {"-c", pipeline + "; echo \"status ${PIPESTATUS[0]}\"",
                                          ZELHOST_PATH};
    shellArgs.insert(shellArgs.end(), args.begin(), args.end());
    const CZelDefaultSignals defaults;
    return runProcess("/bin/bash", shellArgs, environment);
}

// A reader of the demo's output that ends, closing the pipe, once the demo's
// scratch database is there, without reading a line: the demo's next line
// comes after its store, while the folder holds files.
const std::string kStopOnceScratchIsThere =
    "(until ls \"$TMPDIR\"/*/objects.db >/dev/null 2>&1; do sleep 0.005; done)";

// A reader that stops early (head) closes the pipe: the next write ends the
// command by SIGPIPE, quietly, with the shell's 141, and the scratch folder
// is gone; so for a command that was started with SIGPIPE ignored.
TEST_F(ZelhostSignalTest, ClosedPipeEndsTheCommandQuietlyWithTheShellsStatus) {
    const struct {
        const char* name;
        std::string pipeline;
        std::vector<std::string> args;
    } rows[] = {
        {"demo | a reader that stops once the scratch database is there",
         "\"$0\" \"$@\" | " + kStopOnceScratchIsThere,
         {"demo", "--trace", "0", "--objects", m_objects}},
        {"the same, SIGPIPE ignored",
         "trap '' PIPE; \"$0\" \"$@\" | " + kStopOnceScratchIsThere,
         {"demo", "--trace", "0", "--objects", m_objects}},
        {"get | true, SIGPIPE ignored",
         "\"$0\" put \"$1\" --db \"$2\" >/dev/null && trap '' PIPE && "
         "\"$0\" get --db \"$2\" | (exec 0<&-; sleep 0.2)",
         {m_objects, m_scratch.file("objects.db")}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const CZelProcessResult run =
            pipelineStatus(row.pipeline, row.args, zelhostEnvironment(environment()));
        EXPECT_EQ(run.m_nExitCode, 0);
        EXPECT_EQ(run.m_stdout, "status 141\n") << run.m_stderr;
        EXPECT_THAT(run.m_stderr, IsEmpty());
        EXPECT_THAT(entriesIn(m_tmp), IsEmpty());
    }
}

}  // namespace
}  // namespace zeltest
