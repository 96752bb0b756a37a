// Where the management database is: --db, ZEL_DB, or the file in the user's data folder.
#include <cstdlib>

#include "CZelHostSettings.h"
#include "CZelHostUsageError.h"
#include "host/CZelSqliteObjectDatabase.h"
#include "nxzelclient/CZelException.h"

namespace nxzel::host {

std::string zelDatabasePath(const CZelHostInvocation& invocation) {
    const std::optional<std::string> given = invocation.option("--db");
    if (given && given->empty())
        throw CZelHostUsageError("option --db needs a file path or URI");
    try {
        return zelObjectDatabasePath(given);
    } catch (const CZelException& e) {
        throw CZelHostError(e.getMessage());
    }
}

bool zelDatabaseGiven(const CZelHostInvocation& invocation) {
    const char* env = std::getenv("ZEL_DB");
    return invocation.has("--db") || (env != nullptr && *env != '\0');
}

}  // namespace nxzel::host
