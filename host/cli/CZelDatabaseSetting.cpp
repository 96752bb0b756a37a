// Where the management database is: --db, ZEL_DB, or the file in the user's data folder.
#include "CZelHostSettings.h"
#include "CZelHostUsageError.h"
#include "host/CZelObjectDatabaseOpen.h"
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
    return invocation.has("--db") || zelObjectDatabaseFromEnvironment();
}

}  // namespace nxzel::host
