// Child programs run where a folder may be read but not written: by the file modes, a read-only
// bind mount of the folder, or the unprivileged user nobody.
#include "support/CZelWriteDeniedRun.h"

#include <unistd.h>

#include <utility>

namespace zeltest {

namespace {

// The constructor runs a probe script through each candidate wrapper and keeps the first that
// passes in m_wrapper and m_words; run() then puts these before the program it is given. An empty
// m_wrapper means either that programs run directly or that no way was found, and m_whyNot tells
// the two apart.
constexpr const char* kUnshare = "/usr/bin/unshare";
constexpr const char* kSetpriv = "/usr/bin/setpriv";

// The shell words of the probe: exit 0 when folder takes no new file and
// every later path is readable.
std::vector<std::string> probe(const std::string& folder, const std::vector<std::string>& reach) {
    // The "sh" after the script becomes $0, so folder is $1; after shift the loop sees just the
    // paths of reach, and with none it exits 0.
    std::vector<std::string> words = {
        "/bin/sh", "-c",
        "if touch \"$1/.write-probe\" 2>/dev/null; then rm -f \"$1/.write-probe\"; exit 1; fi; "
        "shift; for path; do test -r \"$path\" || exit 1; done",
        "sh", folder};
    words.insert(words.end(), reach.begin(), reach.end());
    return words;
}

}  // namespace

CZelWriteDeniedRunner::CZelWriteDeniedRunner(const std::string& folder,
                                             const std::vector<std::string>& reach) {
    const std::vector<std::string> check = probe(folder, reach);
    if (::geteuid() != 0) {
        if (runProcess(check.front(), {check.begin() + 1, check.end()}).m_nExitCode != 0)
            m_whyNot = "the folder " + folder +
                       " takes new files, or a path to reach is not "
                       "readable: its file modes do not deny writing";
        return;
    }
    // In the first way the shell binds $1, the folder, read-only, then shift drops it and exec
    // runs the remaining words.
    const std::vector<std::pair<std::string, std::vector<std::string>>> ways = {
        {kUnshare,
         {"--mount", "--propagation", "private", "/bin/sh", "-c",
          "mount --bind -o ro \"$1\" \"$1\" && shift && exec \"$@\"", "sh", folder}},
        {kSetpriv, {"--reuid=65534", "--regid=65534", "--clear-groups"}},
    };
    for (const auto& [wrapper, words] : ways) {
        if (::access(wrapper.c_str(), X_OK) != 0)
            continue;
        std::vector<std::string> args = words;
        // The probe runs under the wrapper just as later programs do, so exit 0 shows both that
        // the wrapper works and that writing is denied.
        args.insert(args.end(), check.begin(), check.end());
        if (runProcess(wrapper, args).m_nExitCode == 0) {
            m_wrapper = wrapper;
            m_words = words;
            return;
        }
    }
    m_whyNot =
        "running as root, whom file modes do not stop, and neither a read-only bind mount in a "
        "mount namespace of its own (unshare) nor the unprivileged user nobody (setpriv) can "
        "run a program that reads " +
        folder + " but cannot write it";
}

CZelProcessResult CZelWriteDeniedRunner::run(const std::string& program,
                                             const std::vector<std::string>& args,
                                             const CZelEnvironmentChanges& environment) const {
    if (m_wrapper.empty())
        return runProcess(program, args, environment);
    // With setpriv chosen, program /bin/ls and args {"-l"} give --reuid=65534 --regid=65534
    // --clear-groups /bin/ls -l.
    std::vector<std::string> words = m_words;
    words.push_back(program);
    words.insert(words.end(), args.begin(), args.end());
    return runProcess(m_wrapper, words, environment);
}

}  // namespace zeltest
