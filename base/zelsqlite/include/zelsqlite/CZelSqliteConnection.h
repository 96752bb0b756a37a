// One SQLite connection with its busy wait, and the reading of SQLite's result codes.
#pragma once

#include <sqlite3.h>

#include <memory>
#include <string>

#include "zelsqlite/CZelSqliteWait.h"

namespace zelsqlite {

// Whether rc says that another connection holds a lock this one needs.
inline bool zelSqliteIsBusy(int rc) {
    const int primary = rc & 0xFF;
    return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

// Whether rc says that another connection is setting the write-ahead log up
// or recovering it, so that a read may work a moment later.
bool zelSqliteIsPassingState(int rc);

// Owns one connection and the wait installed on it as its busy handler;
// closes the connection (and any statement still open on it) on destruction,
// before the wait goes. Movable; used by one thread at a time.
class CZelSqliteConnection {
  public:
    CZelSqliteConnection() = default;
    // Takes db and wait; installs wait (when there is one) as db's busy
    // handler. SQLite's code of that.
    CZelSqliteConnection(sqlite3* db, std::unique_ptr<CZelSqliteWait> wait);

    sqlite3* get() const { return m_db.get(); }
    explicit operator bool() const { return m_db != nullptr; }
    CZelSqliteWait* wait() const { return m_wait.get(); }

    // The connection's message when it belongs to rc, else the generic text
    // of rc (for codes made up by the caller, such as a wait that ran out).
    // An I/O error that the system gave as a full file system (the
    // shared-memory file of a WAL database cannot grow) is named as a full
    // disk, a file that cannot be opened for want of file handles as too
    // many open files.
    std::string message(int rc) const;

    // Runs sql (statements without values) and gives SQLite's code.
    int execute(const char* sql) const {
        return sqlite3_exec(m_db.get(), sql, nullptr, nullptr, nullptr);
    }

    // Whether the main file may not be written through this connection.
    bool readOnly() const { return sqlite3_db_readonly(m_db.get(), "main") == 1; }

    // Takes the busy wait off (a call that must fail at once rather than
    // wait) and puts it back.
    void pauseWait() const;
    void resumeWait() const;

    // Rolls back the open transaction, if any.
    void rollbackOpen() const {
        if (!sqlite3_get_autocommit(m_db.get()))
            execute("ROLLBACK");
    }

  private:
    struct CClose {
        void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
    };
    // Before the connection, which calls it, so that it outlives it.
    std::unique_ptr<CZelSqliteWait> m_wait;
    std::unique_ptr<sqlite3, CClose> m_db;
};

}  // namespace zelsqlite
