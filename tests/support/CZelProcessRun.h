// Child programs for tests: started with chosen arguments and environment, run to their end with
// both output streams captured, or killed part-way.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zeltest {

struct CZelProcessResult {
    int m_nExitCode = -1;  // -1 when the program did not exit normally
    std::string m_stdout;
    std::string m_stderr;
};

// Environment changes: a value sets the variable, nothing removes it. The
// rest of the environment is passed on unchanged.
using CZelEnvironmentChanges = std::vector<std::pair<std::string, std::optional<std::string>>>;

// One child program, started on construction with standard input from
// /dev/null. An output stream goes to the named file (made or truncated), or
// stays the test's own when the name is empty. A program that cannot be
// started records a GoogleTest failure and leaves started() false. A child
// still running when the object goes is killed and waited for. The
// child's other open descriptors are inherited as usual (those not marked
// close-on-exec). One thread at a time.
class CZelChildProcess {
  public:
    CZelChildProcess(const std::string& program, const std::vector<std::string>& args,
                     const CZelEnvironmentChanges& environment = {},
                     const std::string& stdoutFile = "", const std::string& stderrFile = "");
    ~CZelChildProcess();
    CZelChildProcess(const CZelChildProcess&) = delete;
    CZelChildProcess& operator=(const CZelChildProcess&) = delete;

    bool started() const { return m_pid > 0; }
    pid_t pid() const { return m_pid; }
    // Sends SIGKILL; wait() then collects the child.
    void kill();
    // Waits for the child's end: its exit code, or -1 when it did not exit
    // normally, was never started or was collected already.
    int wait();
    // As wait(), but the whole status that waitpid gave (WIFSIGNALED and
    // WTERMSIG tell a child ended by a signal), or -1.
    int waitStatus();

  private:
    std::string m_program;
    pid_t m_pid = -1;
};

// Runs program with args (without the program name) to its end. A program
// that cannot be started records a GoogleTest failure, and so does one whose
// standard error holds a sanitizer's report (children of a sanitizer build
// are instrumented too, and a report must fail the test whatever exit code
// the test expects).
CZelProcessResult runProcess(const std::string& program, const std::vector<std::string>& args,
                             const CZelEnvironmentChanges& environment = {});

// The name of the sanitizer whose report text holds, if any.
std::optional<std::string> sanitizerReportIn(const std::string& text);

// The lines of a program's output, without their line feeds.
std::vector<std::string> linesOf(const std::string& text);

}  // namespace zeltest
