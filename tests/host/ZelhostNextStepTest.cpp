// The next step the front door adds to a failure: which failures have one, and which none.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>

#include "CZelHostCommands.h"
#include "host/CZelServiceError.h"
#include "support/CZelScratchFolder.h"

namespace zeltest {
namespace {

using namespace nxzel::host;

// A store failure as the engine reported it, with its framework cause.
CZelFrameworkCause engineCause(const std::string& message) {
    // The code, its name and the place are the same for each cause built here, so rows that share
    // a kind of failure can differ in their step through the message text alone.
    return {nxzel::eZelStoreFailure, "ZEL_STORE_FAILURE", message, "host/CZelSqliteObjectDatabase",
            1};
}

// Each row calls zelNextStep directly, with no zelhost process and no database opened. An empty
// m_step means that the failure gets no step, and the comparison is exact, so a change of wording
// in the steps has to be made here too.
TEST(ZelhostNextStepTest, OnlyFailuresWithSomethingToDoGetAStep) {
    CZelScratchFolder scratch;
    const std::string stored = scratch.file("objects.db");
    // The file has to exist, though nothing is in it, so that rows with stored are about a
    // database that is there. The path missing is deliberately not made.
    std::ofstream(stored) << "";
    const std::string missing = scratch.file("missing.db");
    const std::string wait =
        "another process holds the database; wait for it to finish, then run the command again";
    const std::string again =
        "the database gave the work up for another connection's: run the command again";
    const std::string put =
        "store objects there with zelhost put FILE, or name another database with --db";
    struct CRow {
        const char* m_szName;
        CZelServiceError m_failure;
        std::string m_database;
        std::string m_step;
    };
    // The rows come in near pairs that keep the rule narrow. A conflict with an engine cause gets
    // a step, one without a cause gets none. A missing path gives the put step for the database,
    // yet none for the registry, though both are eNotFound on the same missing path. A server's
    // location is not a file path, so "no object is stored" there must not be taken for a missing
    // database.
    const CRow rows[] = {
        {"a lock held too long",
         {EZelServiceFailure::eConflict, "database is locked", engineCause("database is locked")},
         stored,
         wait},
        {"a deadlock",
         {EZelServiceFailure::eConflict, "deadlock detected", engineCause("deadlock detected")},
         stored,
         again},
        {"a serialization failure",
         {EZelServiceFailure::eConflict, "could not serialize access",
          engineCause("could not serialize access")},
         stored,
         again},
        {"a refused replacement is no lock",
         {EZelServiceFailure::eConflict, "the object Router \"r1\" is stored already"},
         stored,
         ""},
        {"a database that is not there",
         {EZelServiceFailure::eNotFound, "the database does not exist"},
         missing,
         put},
        {"a registry that is not there",
         {EZelServiceFailure::eNotFound,
          "the registry \"/x/r.db\" does not exist: nothing has been registered there"},
         missing,
         ""},
        {"an object that is not there",
         {EZelServiceFailure::eNotFound, "no object \"r9\" is stored"},
         stored,
         ""},
        {"a server's database without tables",
         {EZelServiceFailure::eNotFound,
          "the database \"postgresql://localhost/x\" holds no management tables: nothing has "
          "been stored there"},
         "postgresql://localhost/x",
         put},
        {"a server's database is no file",
         {EZelServiceFailure::eNotFound, "no object \"r9\" is stored"},
         "postgresql://localhost/missing",
         ""},
        {"a store failure", {EZelServiceFailure::eStoreFailure, "disk I/O error"}, stored, ""},
    };
    for (const CRow& row : rows) {
        SCOPED_TRACE(row.m_szName);
        // The step depends on both arguments: the failure and the location that the command was
        // given.
        EXPECT_EQ(zelNextStep(row.m_failure, row.m_database), row.m_step);
    }
}

}  // namespace
}  // namespace zeltest
