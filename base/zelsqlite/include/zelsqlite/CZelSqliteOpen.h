// The open of a database file under the common rules, and the retry of a reader that may not write.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "zelsqlite/CZelSqliteConnection.h"
#include "zelsqlite/CZelSqliteFile.h"

namespace zelsqlite {

// How long a reader that may not write waits out a file it cannot open or
// read for the moment: a writer switching the file between its journal forms
// writes the header and makes or removes the -wal and -shm files one after
// the other, and a reader that comes in between finds a file in
// write-ahead-log form without them (SQLITE_CANTOPEN) or one it would have to
// write (SQLITE_READONLY). A switch takes milliseconds; a file still so after
// this long stays so until a writer opens it.
inline constexpr std::chrono::seconds kZelSqliteJournalSwitchWait{1};

// What an open may do. eCreate makes a missing file (for its owner only,
// 0600; SQLite gives the journal files the same mode); eExisting opens only a
// file that is there; eReadOnly opens a file that is there for reading only
// and writes nothing, journal files included.
enum class EZelSqliteOpen { eCreate, eExisting, eReadOnly };

struct CZelSqliteOpenRequest {
    EZelSqliteOpen m_open = EZelSqliteOpen::eCreate;
    // The busy wait of the connection (see CZelSqliteWait).
    std::chrono::milliseconds m_busyTimeout{10000};
    std::chrono::milliseconds m_noticeAfter{1000};
    std::function<void()> m_notice;
};

// Why an open failed; the caller words it.
enum class EZelSqliteOpenFailure {
    // The path is empty or holds a NUL byte.
    eBadPath,
    // A journal file beside it belongs to another user: m_journal.
    eForeignJournal,
    // Something other than a regular file is there: m_type.
    eNotRegularFile,
    // Nothing is there, and the open may not make it.
    eMissing,
    // SQLite refused: m_code, m_detail.
    eSqlite
};

struct CZelSqliteOpenError {
    EZelSqliteOpenFailure m_failure = EZelSqliteOpenFailure::eSqlite;
    int m_code = SQLITE_OK;
    // The connection's message for m_code (CZelSqliteConnection::message),
    // or, where that would only say "unable to open database file", the
    // cause found from the path and its folders: "the folder "F" does not
    // exist", "permission denied: user NAME (uid N) may not enter the folder
    // "F"", "... may not read "FILE"", "... may not make a file in the
    // folder "F"".
    std::string m_detail;
    CZelSqliteForeignJournal m_journal;
    EZelSqliteFileType m_type = EZelSqliteFileType::eAbsent;
};

struct CZelSqliteOpened {
    // Extended result codes on, the request's wait installed; SQLite's own
    // lock around each call left out (the caller serialises every use).
    CZelSqliteConnection m_db;
    // Opened for reading only: asked so, or the file may be read but not
    // written by this process.
    bool m_readOnly = false;
    // The file that this open made (eCreate, nothing was there).
    std::optional<CZelSqliteFileId> m_made;
};

// Opens the database file at path. The rules, in order: a path that is
// empty or holds a NUL byte is refused; so is a journal file beside it of
// another user, and anything but a regular file (a pipe opened for reading
// waits for a writer, one opened for writing fails, a device or socket holds
// no database, and /dev/null would read as an empty one); a missing file
// unless eCreate. A relative path is opened as "./path" and never as a URI,
// so that no name is read as a special one (":memory:", "file:") and '?' and
// '#' are part of the name. A reader's open that fails for a moment while a
// writer switches the journal form is tried again within
// kZelSqliteJournalSwitchWait. A file that may be read and not written is
// opened again for reading only. On failure error says why, opened is left
// as it was, and a file that this open made is removed again.
bool zelSqliteOpen(const std::string& path, const CZelSqliteOpenRequest& request,
                   CZelSqliteOpened& opened, CZelSqliteOpenError& error);

// The retries of a reader that may not write, from its first try: again(rc)
// says, after a pause, to try once more while rc is a passing state
// (zelSqliteIsPassingState) within the busy timeout, or a journal switch
// (SQLITE_CANTOPEN, SQLITE_READONLY) within kZelSqliteJournalSwitchWait.
class CZelSqliteReaderRetry {
  public:
    explicit CZelSqliteReaderRetry(std::chrono::milliseconds busyTimeout)
        : m_start(std::chrono::steady_clock::now()), m_busyTimeout(busyTimeout) {}

    // Whether to try again after rc; false at once for SQLITE_OK.
    bool again(int rc) const;

  private:
    const std::chrono::steady_clock::time_point m_start;
    const std::chrono::milliseconds m_busyTimeout;
};

}  // namespace zelsqlite
