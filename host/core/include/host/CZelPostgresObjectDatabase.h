// The management database kept on a PostgreSQL server that several hosts share.
#pragma once

#include <memory>
#include <string>

#include "host/CZelObjectDatabaseOpen.h"  // openZelObjectDatabase, for the files that include this one
#include "host/CZelObjectDatabaseOptions.h"
#include "host/CZelPostgresLocation.h"
#include "host/IZelObjectDatabase.h"

namespace nxzel::host {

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
// connects, for a location that zelPostgresLocationRefusal refuses. Every
// message and location() show zelPostgresLocationText(location), never a
// secret that libpq parses from it; libpq's and the server's messages are
// given with those secrets covered.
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

}  // namespace nxzel::host
