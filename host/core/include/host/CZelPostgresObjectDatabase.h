// The management database kept on a PostgreSQL server that several hosts share.
#pragma once

#include <memory>
#include <string>

#include "host/CZelSqliteObjectDatabase.h"
#include "host/IZelObjectDatabase.h"

namespace nxzel::host {

// Whether location names a PostgreSQL server rather than an SQLite file: a
// URI that starts with "postgresql://" or "postgres://", or a libpq keyword
// string whose first keyword is one libpq knows ("host=/run/pg dbname=zel").
// Anything else ("objects.db", "a=b.db") is a file path.
bool isZelPostgresLocation(const std::string& location);

// location as it may be shown: the password of a URI's user part
// ("user:secret@") and every password parameter ("password=secret" in a URI's
// query or a keyword string, quoted or not) left out. Everything else stays
// as it is. A keyword string that libpq cannot parse is shown only up to its
// first "password" ("host=/run/pg ..."), and a "scheme://" location of any
// other scheme is shown as a URI is.
std::string zelPostgresLocationText(const std::string& location);

// Connects to the server that location names (a URI or keyword string, with
// libpq's environment, PGPASSFILE and service files filling in what it
// leaves out) and uses the current schema of that database as a management
// database: a schema with no tables is laid out (the tables and a schema
// version row, in one transaction, under an advisory lock so that hosts
// starting together lay it out once) when options.m_open is eCreate, and
// refused otherwise ("nothing has been stored there"). Throws CZelException
// (eZelStoreFailure), changing nothing on the server, when the server cannot
// be reached or refuses the login, when the schema holds tables of another
// program or a management database of another schema version, and before it
// connects, when a URI's user part holds more than one '@' or a keyword string
// that holds a password cannot be parsed (libpq's messages would quote a part
// of the password). Every message
// and location() show zelPostgresLocationText(location), never the password.
//
// Beyond IZelObjectDatabase: concurrent writers of one identifier are
// serialised by the lock on its object row, so one put wins whole; a read is
// one statement, so it sees only committed objects, each whole. A call whose
// connection drops outside a transaction reconnects once and is redone; a
// drop inside a transaction throws, reporting the transaction lost (the
// server has rolled it back; commit() then throws, rollback() does not). A
// server that only reads (a standby) is opened for reading.
// options.m_busyTimeout is the longest wait for another host's lock.
std::unique_ptr<IZelObjectDatabase> openZelPostgresObjectDatabase(
    const std::string& location, const CZelObjectDatabaseOptions& options = {});

// The engine that location names (see isZelPostgresLocation): the PostgreSQL
// database, or the SQLite file with openZelSqliteObjectDatabase. A location
// of another "scheme://" form ("PostgreSQL://...", "mysql://...") is neither:
// it throws CZelException (eZelStoreFailure), shown without its password, and
// no file is made.
std::unique_ptr<IZelObjectDatabase> openZelObjectDatabase(
    const std::string& location, const CZelObjectDatabaseOptions& options = {});

}  // namespace nxzel::host
