// Running a child program with posix_spawn, its output streams captured in temporary files.
#include "support/CZelProcessRun.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

extern char** environ;

namespace zeltest {

namespace {

// A temporary file that is removed again when this object goes.
class CZelTempFile {
  public:
    CZelTempFile() {
        std::string pattern = ::testing::TempDir() + "zelhost-output-XXXXXX";
        const int fd = mkstemp(pattern.data());
        if (fd >= 0) {
            close(fd);
            m_path = pattern;
        }
    }
    ~CZelTempFile() {
        if (!m_path.empty())
            unlink(m_path.c_str());
    }
    CZelTempFile(const CZelTempFile&) = delete;
    CZelTempFile& operator=(const CZelTempFile&) = delete;

    const std::string& path() const { return m_path; }
    std::string contents() const {
        std::ifstream in(m_path, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

  private:
    std::string m_path;
};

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

std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> result;
    for (std::string& text : texts)
        result.push_back(text.data());
    result.push_back(nullptr);
    return result;
}

}  // namespace

CZelProcessResult runProcess(const std::string& program, const std::vector<std::string>& args,
                             const CZelEnvironmentChanges& environment) {
    CZelProcessResult result;
    CZelTempFile out, err;
    if (out.path().empty() || err.path().empty()) {
        ADD_FAILURE() << "cannot make temporary files for the output of " << program;
        return result;
    }

    std::vector<std::string> argTexts{program};
    argTexts.insert(argTexts.end(), args.begin(), args.end());
    std::vector<std::string> envTexts = changedEnvironment(environment);
    std::vector<char*> argv = pointers(argTexts);
    std::vector<char*> envp = pointers(envTexts);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.path().c_str(), O_WRONLY | O_TRUNC, 0);
    posix_spawn_file_actions_addopen(&actions, 2, err.path().c_str(), O_WRONLY | O_TRUNC, 0);
    pid_t pid = 0;
    const int spawned =
        posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        ADD_FAILURE() << "cannot start " << program << ": error " << spawned;
        return result;
    }
    int status = 0;
    pid_t waited = 0;
    do {
        waited = waitpid(pid, &status, 0);
    } while (waited < 0 && errno == EINTR);
    if (waited != pid) {
        ADD_FAILURE() << "lost the child process of " << program;
        return result;
    }
    if (WIFEXITED(status))
        result.m_nExitCode = WEXITSTATUS(status);
    result.m_stdout = out.contents();
    result.m_stderr = err.contents();
    return result;
}

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

}  // namespace zeltest
