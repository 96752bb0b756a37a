// What a management database already holds, read without changing it, for callers that may only
// work on a new or empty one.
#pragma once

#include <optional>
#include <string>

namespace nxzel::host {

// The file beside an SQLite file at path that means the file is in use or
// was not closed cleanly, so that the file alone does not show everything it
// holds: "PATH-wal" or "PATH-journal" when one of them exists; nothing
// otherwise. Only looks; makes and changes nothing.
std::optional<std::string> zelSqliteCompanionFile(const std::string& path);

// What the management database at location (a file path, or a PostgreSQL
// location as isZelPostgresLocation reads it) holds, in words for a message:
// "2 objects (Router 1, User 1)". Nothing when it holds no object: no file, a
// file of 0 bytes, a management database without objects, or a PostgreSQL
// schema without tables.
//
// An SQLite file is read as it stands, without locks and without the
// shared-memory file (SQLite's immutable form), so the check makes no file
// beside it and changes no byte of it; a file that is not a regular file is
// left to the caller's open, which refuses it. A PostgreSQL database is opened
// as openZelPostgresObjectDatabase opens it (a schema without tables is laid
// out, as its first use would) and only read. Throws CZelException
// (eZelStoreFailure) naming the location (its password left out) when the
// file has a write-ahead log or journal beside it (zelSqliteCompanionFile),
// is not an SQLite file of a management database, or cannot be read.
std::optional<std::string> zelStoredObjectsText(const std::string& location);

}  // namespace nxzel::host
