// The default location of the management database and the open that chooses its engine.
#include "host/CZelObjectDatabaseOpen.h"

#include <cstdlib>

#include "host/CZelPostgresLocation.h"
#include "host/CZelPostgresObjectDatabase.h"
#include "host/CZelSafeText.h"
#include "host/CZelSqliteObjectDatabase.h"
#include "nxzelclient/CZelException.h"

namespace nxzel::host {

namespace {

constexpr const char* kSourcePath = "host/CZelObjectDatabaseOpen";

std::string quoted(const std::string& text) {
    return "\"" + text + "\"";
}

[[noreturn]] void fail(const std::string& message, unsigned line) {
    throw CZelException(eZelStoreFailure, EZelExceptionCode2String(eZelStoreFailure),
                        message.c_str(), kSourcePath, line, nullptr);
}

}  // namespace

bool zelObjectDatabaseFromEnvironment() {
    const char* fromEnvironment = std::getenv("ZEL_DB");
    return fromEnvironment != nullptr && *fromEnvironment != '\0';
}

std::string zelObjectDatabasePath(const std::optional<std::string>& given) {
    if (given)
        return *given;
    if (zelObjectDatabaseFromEnvironment())
        return std::getenv("ZEL_DB");
    // A relative folder is not used: the file would move with the current
    // folder.
    std::string base;
    if (const char* data = std::getenv("XDG_DATA_HOME"); data && data[0] == '/') {
        base = data;
    } else if (const char* home = std::getenv("HOME"); home && home[0] == '/') {
        base = std::string(home) + "/.local/share";
    } else {
        fail(
            "no place for the management database: neither ZEL_DB, XDG_DATA_HOME nor HOME "
            "(an absolute path) is set",
            __LINE__);
    }
    while (base.size() > 1 && base.back() == '/')
        base.pop_back();
    return base + "/zel/objects.db";
}

std::unique_ptr<IZelObjectDatabase> openZelObjectDatabase(
    const std::string& location, const CZelObjectDatabaseOptions& options) {
    if (isZelPostgresLocation(location))
        return openZelPostgresObjectDatabase(location, options);
    if (const std::string scheme = zelLocationScheme(location); !scheme.empty())
        fail("database location " + quoted(zelSafeEcho(zelPostgresLocationText(location))) +
                 " names neither a file nor a PostgreSQL server: a URI starts with "
                 "postgresql:// or postgres://, in lower case, not " +
                 quoted(zelSafeEcho(scheme) + "://"),
             __LINE__);
    if (const std::string keyword = zelMistakenPostgresKeyword(location); !keyword.empty())
        fail("database location " + quoted(zelSafeEcho(zelPostgresLocationText(location))) +
                 " reads as a libpq keyword string, but " + quoted(zelSafeEcho(keyword)) +
                 " is no keyword libpq knows (they are lower case: host, port, dbname, user, "
                 "...); a file name holds no such pair",
             __LINE__);
    return openZelSqliteObjectDatabase(location, options);
}

}  // namespace nxzel::host
