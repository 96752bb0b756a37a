// One SQLite connection with its busy wait.
#include "zelsqlite/CZelSqliteConnection.h"

#include <cerrno>
#include <utility>

namespace zelsqlite {

// Ties a SQLite handle to its busy wait and turns result codes into text for people. The
// constructor takes both and registers the wait as the busy handler, which pauseWait and
// resumeWait later remove and restore on that handle.
bool zelSqliteIsPassingState(int rc) {
    return rc == SQLITE_READONLY_RECOVERY || rc == SQLITE_READONLY_CANTINIT ||
           rc == SQLITE_READONLY_CANTLOCK || rc == SQLITE_BUSY_RECOVERY;
}

CZelSqliteConnection::CZelSqliteConnection(sqlite3* db, std::unique_ptr<CZelSqliteWait> wait)
    : m_wait(std::move(wait)), m_db(db) {
    resumeWait();
}

std::string CZelSqliteConnection::message(int rc) const {
    // The handle keeps only its latest error, so its text is used just when the primary codes
    // agree; SQLITE_BUSY_RECOVERY and SQLITE_BUSY both reduce to 5 and match.
    if (m_db && (sqlite3_extended_errcode(m_db.get()) & 0xFF) == (rc & 0xFF)) {
        std::string text = sqlite3_errmsg(m_db.get());
        const int systemError = sqlite3_system_errno(m_db.get());
        if ((rc & 0xFF) == SQLITE_IOERR && systemError == ENOSPC)
            text = std::string(sqlite3_errstr(SQLITE_FULL)) + " (" + text + ")";
        if ((rc & 0xFF) == SQLITE_CANTOPEN && (systemError == EMFILE || systemError == ENFILE))
            text = std::string(systemError == EMFILE ? "too many open files in this process"
                                                     : "too many open files in the system") +
                   " (" + text + ")";
        return text;
    }
    return sqlite3_errstr(rc);
}

void CZelSqliteConnection::pauseWait() const {
    if (m_db)
        sqlite3_busy_handler(m_db.get(), nullptr, nullptr);
}

void CZelSqliteConnection::resumeWait() const {
    // Without a wait no handler is registered, since onBusy calls through the pointer it is given.
    if (m_db && m_wait)
        sqlite3_busy_handler(m_db.get(), &CZelSqliteWait::onBusy, m_wait.get());
}

}  // namespace zelsqlite
