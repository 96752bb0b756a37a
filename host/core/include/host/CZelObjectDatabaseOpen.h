// Where the management database is, and the one open that picks its engine from its location.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "host/CZelObjectDatabaseOptions.h"
#include "host/IZelObjectDatabase.h"

namespace nxzel::host {

// The database to use: given, when there is one (a --db option); else
// $ZEL_DB when set and not empty; else "zel/objects.db" under
// $XDG_DATA_HOME when that is an absolute path, else under
// "$HOME/.local/share" when that is absolute (trailing slashes folded).
// This is the one place that reads $ZEL_DB. Throws CZelException
// (eZelStoreFailure) when none of these can be had (no absolute HOME).
// Makes nothing.
std::string zelObjectDatabasePath(const std::optional<std::string>& given = std::nullopt);

// Whether $ZEL_DB names the database (set and not empty).
bool zelObjectDatabaseFromEnvironment();

// The engine that location names (see isZelPostgresLocation): the PostgreSQL
// database with openZelPostgresObjectDatabase, or the SQLite file with
// openZelSqliteObjectDatabase. A location of another "scheme://" form
// ("PostgreSQL://...", "mysql://...") is neither: it throws CZelException
// (eZelStoreFailure), shown without its password, and no file is made.
std::unique_ptr<IZelObjectDatabase> openZelObjectDatabase(
    const std::string& location, const CZelObjectDatabaseOptions& options = {});

}  // namespace nxzel::host
