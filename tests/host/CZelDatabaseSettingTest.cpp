// Where zelhost's management database is, from the command line and the environment.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "CZelHostSettings.h"
#include "CZelHostUsageError.h"
#include "support/CZelEnvironmentGuard.h"

namespace zeltest {
namespace {

using nxzel::host::CZelHostInvocation;
using nxzel::host::CZelHostUsageError;
using nxzel::host::zelDatabasePath;

// With nullopt the option map has no --db entry at all, while an empty string puts in an entry
// with an empty value. The tests below depend on that difference.
CZelHostInvocation invocationWith(std::optional<std::string> db) {
    nxzel::host::CZelHostOptionValues options;
    if (db)
        options.emplace("--db", *db);
    return CZelHostInvocation("classes", std::move(options), {});
}

TEST(CZelDatabaseSettingTest, DatabaseIsTheOptionElseTheEnvironmentElseTheDataFolder) {
    // The rows go down the order of precedence. Each sets the sources below the expected one as
    // well where that matters: the first sets all four and expects /x/given.db, so a lower source
    // winning by mistake shows up.
    const struct {
        const char* name;
        std::optional<std::string> db;  // --db
        std::optional<std::string> zelDb;
        std::optional<std::string> xdgDataHome;
        std::optional<std::string> home;
        std::string expected;
    } rows[] = {
        {"--db wins", "/x/given.db", "/env/objects.db", "/xdg", "/home/u", "/x/given.db"},
        {"--db may name a folder", "/tmp", std::nullopt, std::nullopt, "/home/u", "/tmp"},
        {"then ZEL_DB", std::nullopt, "/env/objects.db", "/xdg", "/home/u", "/env/objects.db"},
        {"an empty ZEL_DB counts as unset", std::nullopt, "", "/xdg", "/home/u",
         "/xdg/zel/objects.db"},
        {"then XDG_DATA_HOME, its trailing slashes folded", std::nullopt, std::nullopt, "/xdg//",
         "/home/u", "/xdg/zel/objects.db"},
        {"a relative XDG_DATA_HOME is not used", std::nullopt, std::nullopt, "data", "/home/u",
         "/home/u/.local/share/zel/objects.db"},
        {"else the home folder", std::nullopt, std::nullopt, std::nullopt, "/home/u",
         "/home/u/.local/share/zel/objects.db"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // A guard is made even for a row without a value, since a ZEL_DB or XDG_DATA_HOME from the
        // shell that runs the tests would otherwise decide the path. The guards last for one row.
        const CZelEnvironmentGuard zelDb("ZEL_DB", row.zelDb);
        const CZelEnvironmentGuard xdg("XDG_DATA_HOME", row.xdgDataHome);
        const CZelEnvironmentGuard home("HOME", row.home);
        EXPECT_EQ(zelDatabasePath(invocationWith(row.db)), row.expected);
    }
}

TEST(CZelDatabaseSettingTest, EmptyOptionIsAMistakeOnTheCommandLine) {
    // With a usable ZEL_DB in place, treating the empty option as absent would return
    // /env/objects.db and throw nothing. An empty --db is thus refused, whereas an empty ZEL_DB is
    // passed over.
    const CZelEnvironmentGuard zelDb("ZEL_DB", "/env/objects.db");
    EXPECT_THROW(zelDatabasePath(invocationWith("")), CZelHostUsageError);
}

}  // namespace
}  // namespace zeltest
