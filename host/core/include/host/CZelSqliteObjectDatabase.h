// The management database kept in one SQLite file.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "host/CZelObjectDatabaseOptions.h"
#include "host/IZelObjectDatabase.h"

namespace nxzel::host {

// Opens the SQLite file at path as options.m_open says. With eCreate a new
// file is made for its owner only (0600, and so are its journal files) and a
// new or empty file is laid out as a management database (a schema version
// in the file). A file this process may read but not write is opened for
// reading: reads work and every write throws. While a writer has the file
// open it uses write-ahead logging; the last writer to close it puts it back
// in rollback-journal form, so that a reader that may not write the folder
// reads it under SQLite's file locks, never a state between two commits.
// Throws CZelException (eZelStoreFailure), leaving the file byte for byte as
// it was, for a path that cannot be opened (a missing folder, a NUL byte,
// anything but a regular file: "cannot open database "PATH": it is a named
// pipe (FIFO), not a regular file", and so for a socket, a character or
// block device and a folder, before SQLite opens it), a missing file
// unless eCreate ("the database "PATH" does not exist: nothing has been
// stored there"), a symbolic link to a file of another user, a file that is
// not an SQLite database, a database of another program, one with a table
// missing, one of a newer schema version than this build reads, or one in
// write-ahead-log form without the journal files that a reader which may not
// write the folder needs.
std::unique_ptr<IZelObjectDatabase> openZelSqliteObjectDatabase(
    const std::string& path, const CZelObjectDatabaseOptions& options = {});

// The notice given while a call waits for another connection's lock.
std::string zelDatabaseWaitNotice(const std::string& path);

}  // namespace nxzel::host
