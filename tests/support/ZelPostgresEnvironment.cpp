// The test program's one PostgreSQL cluster: started at its first use, stopped when the program
// ends.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "support/CZelPostgresCluster.h"

namespace zeltest {

namespace {

std::unique_ptr<CZelPostgresCluster>& theCluster() {
    static std::unique_ptr<CZelPostgresCluster> cluster;
    return cluster;
}

// Stops the cluster after the last test of the program.
class CZelPostgresEnvironment : public ::testing::Environment {
  public:
    void TearDown() override { theCluster().reset(); }
};

[[maybe_unused]] const ::testing::Environment* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new CZelPostgresEnvironment);

}  // namespace

CZelPostgresCluster& zelPostgresCluster() {
    if (!theCluster())
        theCluster() = std::make_unique<CZelPostgresCluster>();
    return *theCluster();
}

std::string zelPostgresUnavailable() {
    CZelPostgresCluster& cluster = zelPostgresCluster();
    return cluster.started() ? std::string() : cluster.failure();
}

bool zelPostgresRequired() {
    const char* ci = std::getenv("CI");
    const char* required = std::getenv("ZEL_REQUIRE_POSTGRES");
    return (ci && *ci && std::strcmp(ci, "0") != 0 && std::strcmp(ci, "false") != 0) ||
           (required && std::strcmp(required, "1") == 0);
}

}  // namespace zeltest
