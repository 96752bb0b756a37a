// The engines behind the host's management database, as a table that end-to-end tests run on.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "support/CZelPostgresCluster.h"
#include "support/CZelScratchFolder.h"

namespace zeltest {

enum class EZelDatabaseEngine { eSqlite, ePostgresql };

// Every engine; a parameterised suite is instantiated with it.
inline const std::vector<EZelDatabaseEngine> kZelDatabaseEngines = {
    EZelDatabaseEngine::eSqlite, EZelDatabaseEngine::ePostgresql};

// How GoogleTest shows the parameter.
inline void PrintTo(EZelDatabaseEngine engine, std::ostream* out) {
    *out << (engine == EZelDatabaseEngine::eSqlite ? "sqlite" : "postgresql");
}

// The parameter's name in test names: "sqlite" or "postgresql" (CTest labels
// the PostgreSQL ones by it).
inline std::string zelEngineName(const ::testing::TestParamInfo<EZelDatabaseEngine>& info) {
    return info.param == EZelDatabaseEngine::eSqlite ? "sqlite" : "postgresql";
}

// The name in the program's cluster of the running test's database called
// name: made from the test's name and name, so that tests run in one process
// never share one.
inline std::string zelTestDatabaseName(const std::string& name) {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string test = info ? std::string(info->test_suite_name()) + "." + info->name() : "";
    std::string database = "t" + std::to_string(std::hash<std::string>{}(test) % 1000000007) + "_";
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        database += std::isalnum(byte) ? static_cast<char>(std::tolower(byte)) : '_';
    }
    return database.substr(0, 63);
}

// The location of the test's database called name on engine: the file name
// in scratch, or the database zelTestDatabaseName(name) of the program's
// cluster, made when missing. "" and a test failure when it cannot be made.
inline std::string zelDatabaseLocation(EZelDatabaseEngine engine, const CZelScratchFolder& scratch,
                                       const std::string& name) {
    if (engine == EZelDatabaseEngine::eSqlite)
        return scratch.file(name);
    const std::string uri = zelPostgresCluster().database(zelTestDatabaseName(name));
    EXPECT_FALSE(uri.empty()) << "cannot make the database " << zelTestDatabaseName(name);
    return uri;
}

}  // namespace zeltest

// Instantiates the parameterised suite SUITE once per engine.
#define ZEL_INSTANTIATE_FOR_EVERY_ENGINE(SUITE)                                                   \
    INSTANTIATE_TEST_SUITE_P(Engines, SUITE, ::testing::ValuesIn(::zeltest::kZelDatabaseEngines), \
                             ::zeltest::zelEngineName)
