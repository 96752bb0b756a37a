// The management database kept in one SQLite file, and where that file is by default.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "host/CZelHostNotice.h"
#include "host/IZelObjectDatabase.h"

namespace nxzel::host {

// The database file to use: given, when there is one (a --db option);
// else $ZEL_DB when set and not empty; else "zel/objects.db" under
// $XDG_DATA_HOME when that is an absolute path, else under
// "$HOME/.local/share" when that is absolute (trailing slashes folded).
// Throws CZelException (eZelStoreFailure) when none of these can be had (no
// absolute HOME). Makes nothing.
std::string zelObjectDatabasePath(const std::optional<std::string>& given = std::nullopt);

// How a database is opened.
struct CZelObjectDatabaseOptions {
    // Told once per wait for another connection's lock that lasts over
    // m_noticeAfter, with "waiting for the database "PATH" held by another
    // process". An empty notice writes to standard error (tellZelNotice).
    CZelHostNotice m_notice;
    std::chrono::milliseconds m_noticeAfter{1000};
    // How long one call waits for another connection's lock before it fails.
    std::chrono::milliseconds m_busyTimeout{10000};
    // Make the folders above the file when they are missing (for the
    // default path; a path a person gave is used as it stands).
    bool m_makeFolders = false;
};

// Opens the SQLite file at path, laying out a new or empty file as a
// management database (write-ahead logging, a schema version in the file).
// A file this process may read but not write is opened for reading: reads
// work and every write throws. Throws CZelException (eZelStoreFailure),
// leaving the file byte for byte as it was, for a path that cannot be opened
// (a folder, a missing folder, a NUL byte), a file that is not an SQLite
// database, a database of another program, or one of a newer schema
// version than this build reads.
std::unique_ptr<IZelObjectDatabase> openZelSqliteObjectDatabase(
    const std::string& path, const CZelObjectDatabaseOptions& options = {});

// The notice given while a call waits for another connection's lock.
std::string zelDatabaseWaitNotice(const std::string& path);

}  // namespace nxzel::host
