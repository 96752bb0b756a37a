// The reader race of support/CZelReaderRace.h: a forked reader as nobody, a writer in the parent.
#include "support/CZelReaderRace.h"

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>

namespace zeltest {

// Runs readOnce in a forked child that has given up root while the parent stores versions, and
// reports how the child ended. The file done tells the child that the writer has finished, and a
// pipe carries its finding back. The child's exit code is 0 without a finding, 2 with one and 4
// when it could not give up its rights.
CZelReaderRaceResult raceZelReaderAsNobody(const std::string& folder,
                                           const std::function<std::string(int)>& readOnce,
                                           const std::function<void(int)>& storeVersion,
                                           int versions) {
    CZelReaderRaceResult result;
    const std::string done = folder + "/done";
    int report[2] = {-1, -1};
    if (::pipe(report) != 0) {
        result.m_told = "cannot make a pipe";
        return result;
    }
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(report[0]);
        ::close(report[1]);
        result.m_told = "cannot fork";
        return result;
    }
    if (child == 0) {
        ::close(report[0]);
        const auto tell = [&](const std::string& what, int code) {
            [[maybe_unused]] const auto written = ::write(report[1], what.data(), what.size());
            ::_exit(code);
        };
        // Groups go first and the user last, since a process that is no longer root may not change
        // its groups.
        if (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
            ::setresuid(65534, 65534, 65534) != 0 || ::access(folder.c_str(), W_OK) == 0)
            tell("cannot become a user that may not write the folder", 4);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        for (int reads = 0; reads < 400 && std::chrono::steady_clock::now() < deadline; ++reads) {
            // Looked up before the read, so a read that follows a true answer begins after the
            // writer has finished.
            const bool last = std::filesystem::exists(done);
            const std::string seen = readOnce(reads);
            if (!seen.empty())
                tell(seen, 2);
            if (last)
                break;
        }
        ::_exit(0);
    }
    ::close(report[1]);
    int version = 1;
    int status = 0;
    // A child that ends early is collected here and must not be waited for again below. If it ends
    // after two of five versions, version stops at 3 and two are reported.
    for (; version <= versions && ::waitpid(child, &status, WNOHANG) == 0; ++version)
        storeVersion(version);
    std::ofstream{done};
    if (version > versions)
        ::waitpid(child, &status, 0);
    std::string told(512, '\0');
    const auto length = ::read(report[0], told.data(), told.size());
    told.resize(length > 0 ? static_cast<std::size_t>(length) : 0);
    ::close(report[0]);
    result.m_bExited = WIFEXITED(status);
    result.m_nExitCode = result.m_bExited ? WEXITSTATUS(status) : -1;
    result.m_told = told;
    result.m_nVersionsStored = version - 1;
    return result;
}

}  // namespace zeltest
