// Child programs started with posix_spawn; a run's output streams are captured in scratch files.
#include "support/CZelProcessRun.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <sstream>

#include "support/CZelScratchFolder.h"
#include "support/ZelFileBytes.h"

// Starts a program with posix_spawn, keeps its process id until it is collected, and turns its end
// into an exit code, captured texts and test failures. runProcess takes the whole path: it sends
// both streams to scratch files, waits for the end, then reads the files and searches standard
// error for a sanitizer's name. The child object rests on m_pid, positive from a successful spawn
// until waitStatus collects the child and -1 otherwise; kill and the waits check it first.
extern char** environ;

namespace zeltest {

namespace {

// Leaves out each inherited entry whose name is in changes, then appends the changes that have a
// value, so a set variable replaces the old one instead of standing beside it. Inherited A=1 and
// B=2, with A set to 3 and B given nothing, yield just A=3.
std::vector<std::string> changedEnvironment(const CZelEnvironmentChanges& changes) {
    std::vector<std::string> result;
    for (char** entry = environ; *entry; ++entry) {
        const std::string text = *entry;
        const std::string name = text.substr(0, text.find('='));
        bool changed = false;
        for (const auto& change : changes)
            changed = changed || change.first == name;
        if (!changed)
            result.push_back(text);
    }
    for (const auto& [name, value] : changes) {
        if (value)
            result.push_back(name + "=" + *value);
    }
    return result;
}

// The pointers lead into the strings of texts, which must stay alive and unchanged until the spawn
// returns; the closing null marks the end of the list for posix_spawn.
std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> result;
    for (std::string& text : texts)
        result.push_back(text.data());
    result.push_back(nullptr);
    return result;
}

}  // namespace

CZelChildProcess::CZelChildProcess(const std::string& program, const std::vector<std::string>& args,
                                   const CZelEnvironmentChanges& environment,
                                   const std::string& stdoutFile, const std::string& stderrFile)
    : m_program(program) {
    std::vector<std::string> argTexts{program};
    argTexts.insert(argTexts.end(), args.begin(), args.end());
    std::vector<std::string> envTexts = changedEnvironment(environment);
    std::vector<char*> argv = pointers(argTexts);
    std::vector<char*> envp = pointers(envTexts);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (!stdoutFile.empty()) {
        posix_spawn_file_actions_addopen(&actions, 1, stdoutFile.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
    }
    if (!stderrFile.empty()) {
        posix_spawn_file_actions_addopen(&actions, 2, stderrFile.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
    }
    pid_t pid = 0;
    const int spawned =
        posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        ADD_FAILURE() << "cannot start " << program << ": error " << spawned;
        return;
    }
    m_pid = pid;
}

CZelChildProcess::~CZelChildProcess() {
    if (m_pid > 0) {
        // Without the kill first, the wait would last as long as the program chose to run.
        kill();
        wait();
    }
}

void CZelChildProcess::kill() {
    if (m_pid > 0)
        ::kill(m_pid, SIGKILL);
}

int CZelChildProcess::wait() {
    const int status = waitStatus();
    return status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int CZelChildProcess::waitStatus() {
    if (m_pid <= 0)
        return -1;
    int status = 0;
    pid_t waited = 0;
    do {
        waited = ::waitpid(m_pid, &status, 0);
    } while (waited < 0 && errno == EINTR);
    const pid_t pid = m_pid;
    // Cleared even after a failed wait: the system may reuse a collected id, and a later kill
    // could then hit an unrelated process.
    m_pid = -1;
    if (waited != pid) {
        ADD_FAILURE() << "lost the child process of " << m_program;
        return -1;
    }
    return status;
}

CZelProcessResult runProcess(const std::string& program, const std::vector<std::string>& args,
                             const CZelEnvironmentChanges& environment) {
    CZelProcessResult result;
    CZelScratchFolder scratch;
    const std::string out = scratch.file("stdout");
    const std::string err = scratch.file("stderr");
    // Declared after scratch and so destroyed before it: the child is ended before its output
    // files are removed.
    CZelChildProcess child(program, args, environment, out, err);
    if (!child.started())
        return result;
    result.m_nExitCode = child.wait();
    result.m_stdout = readFile(out);
    result.m_stderr = readFile(err);
    if (const std::optional<std::string> report = sanitizerReportIn(result.m_stderr)) {
        ADD_FAILURE() << program << " reported a fault under " << *report << ":\n"
                      << result.m_stderr;
    }
    return result;
}

std::optional<std::string> sanitizerReportIn(const std::string& text) {
    static const char* const kSanitizers[] = {"AddressSanitizer", "LeakSanitizer",
                                              "ThreadSanitizer", "UndefinedBehaviorSanitizer"};
    // Names are tried in table order, and a bare mention anywhere in the text counts.
    for (const char* name : kSanitizers) {
        if (text.find(name) != std::string::npos)
            return name;
    }
    return std::nullopt;
}

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    // A line feed at the very end adds no empty line, while an empty line in the middle is kept.
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

}  // namespace zeltest
