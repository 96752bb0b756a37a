// Where the management database is: --db, ZEL_DB, or the file in the user's data folder.
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

#include "CZelHostSettings.h"
#include "CZelHostUsageError.h"

namespace nxzel::host {

namespace {

bool isAbsolutePath(const char* path) {
    return path && path[0] == '/';
}

}  // namespace

std::string zelDatabasePath(const CZelHostInvocation& invocation) {
    if (auto path = invocation.option("--db")) {
        if (path->empty())
            throw CZelHostUsageError("option --db needs a file path");
        return *path;
    }
    if (const char* path = std::getenv("ZEL_DB"); path && *path)
        return path;
    // A relative XDG_DATA_HOME is not to be used: the folder would change
    // with the current folder.
    std::string data;
    const char* xdg = std::getenv("XDG_DATA_HOME");
    if (isAbsolutePath(xdg)) {
        data = xdg;
    } else {
        const char* home = std::getenv("HOME");
        if (!isAbsolutePath(home)) {
            const passwd* entry = ::getpwuid(::getuid());
            home = entry ? entry->pw_dir : nullptr;
        }
        if (!isAbsolutePath(home)) {
            throw CZelHostError(
                "no management database is named (--db, ZEL_DB) and no home folder is known");
        }
        data = std::string(home) + "/.local/share";
    }
    while (data.size() > 1 && data.back() == '/')
        data.pop_back();
    return data + "/zel/objects.db";
}

}  // namespace nxzel::host
