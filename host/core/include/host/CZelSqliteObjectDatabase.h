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

// What an open may do to the file. eCreate makes a missing file and lays out
// an empty one, for commands that store; eExisting opens only a file that is
// there, never laying one out (an empty file reads as holding no objects and
// refuses every write), for commands that read or remove; eReadOnly opens an
// existing file as eExisting does, for reading only (every write refused),
// and never writes, converts or creates anything, journal files included.
enum class EZelDatabaseOpen { eCreate, eExisting, eReadOnly };

// How a database is opened.
struct CZelObjectDatabaseOptions {
    EZelDatabaseOpen m_open = EZelDatabaseOpen::eCreate;
    // Told once per wait for another connection's lock that lasts over
    // m_noticeAfter, with "waiting for the database "PATH" held by another
    // process". An empty notice writes to standard error (tellZelNotice).
    CZelHostNotice m_notice;
    std::chrono::milliseconds m_noticeAfter{1000};
    // How long one call waits for another connection's lock before it fails.
    std::chrono::milliseconds m_busyTimeout{10000};
    // Make the folders above the file when they are missing, each for its
    // owner only (0700; for the default path; a path a person gave is used
    // as it stands). Only with eCreate.
    bool m_makeFolders = false;
};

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
