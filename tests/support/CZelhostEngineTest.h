// A fixture for zelhost runs on each database engine: a parameterised suite runs once per engine.
#pragma once

#include <gtest/gtest.h>

#include "support/CZelPostgresCluster.h"
#include "support/CZelhostTest.h"
#include "support/ZelDatabaseEngines.h"

namespace zeltest {

// A parameterised test (TEST_P, instantiated with
// ZEL_INSTANTIATE_FOR_EVERY_ENGINE) runs on its parameter's engine, a test
// of the fixture that is not parameterised (TEST_F) on SQLite. A PostgreSQL
// test skips where no server can be started (or fails where one is
// required); a derived SetUp calls this one first and returns when
// IsSkipped() or HasFatalFailure().
class CZelhostEngineTest : public CZelhostTest,
                           public ::testing::WithParamInterface<EZelDatabaseEngine> {
  protected:
    void SetUp() override {
        if (engine() == EZelDatabaseEngine::ePostgresql)
            ZEL_NEED_POSTGRES();
    }

    // The test's engine.
    EZelDatabaseEngine engine() const {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        return info && info->value_param() ? GetParam() : EZelDatabaseEngine::eSqlite;
    }
};

}  // namespace zeltest
