// A reader that may not write, run as the user nobody while the test's own process commits.
#pragma once

#include <functional>
#include <string>

namespace zeltest {

// What a race of raceZelReaderAsNobody ended with.
struct CZelReaderRaceResult {
    bool m_bExited = false;     // the reader ended by itself, with m_nExitCode
    int m_nExitCode = -1;       // 0: every read saw one committed state
    std::string m_told;         // the reader's finding where it did not
    int m_nVersionsStored = 0;  // versions the writer committed while the reader read
};

// Forks a reader that becomes the user nobody (it needs root) and cannot write
// folder, which the caller made 0755 with its files readable. The reader calls
// readOnce(n) up to 400 times, for at most a minute, while the parent calls
// storeVersion(1), storeVersion(2), ... up to versions; readOnce returns an
// empty text for a read that saw one committed state, or what it saw. After
// the writer's last version the reader makes one more read. One thread.
CZelReaderRaceResult raceZelReaderAsNobody(const std::string& folder,
                                           const std::function<std::string(int)>& readOnce,
                                           const std::function<void(int)>& storeVersion,
                                           int versions);

}  // namespace zeltest
