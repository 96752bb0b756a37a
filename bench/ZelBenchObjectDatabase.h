// A plain connection to a file that the host's own store laid out as a management database, for
// the floors that write its rows directly.
#pragma once

#include <benchmark/benchmark.h>

#include <string>

#include "ZelBenchSqlite.h"
#include "host/CZelSqliteObjectDatabase.h"
#include "nxzelclient/CZelException.h"

namespace nxzel::bench {

// Makes path a new management database with openZelSqliteObjectDatabase (so
// that the floor's tables are the store's, whatever it lays out), closes the
// store, and opens db on the file with the store's durability and its
// temporary store in memory; false after a SkipWithError.
inline bool openZelBenchObjectDatabase(benchmark::State& state, CZelBenchDatabase& db,
                                       const std::string& path) {
    try {
        host::openZelSqliteObjectDatabase(path);
    } catch (const CZelException& e) {
        state.SkipWithError(("laying out " + path + ": " + e.getFullDataAsString()).c_str());
        return false;
    }
    return db.open(state, path, nullptr) && db.execute(state, "PRAGMA temp_store = MEMORY");
}

}  // namespace nxzel::bench
