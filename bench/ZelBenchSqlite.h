// Plain SQLite for the floors: a connection laid out as the management database, and prepared
// statements that are reset after every run.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <string_view>

#include <benchmark/benchmark.h>

namespace nxzel::bench {

// One connection, closed on destruction; durability as the host's
// databases have it (write-ahead log, full synchronisation).
class CZelBenchDatabase {
  public:
    CZelBenchDatabase() = default;
    ~CZelBenchDatabase() { sqlite3_close_v2(m_db); }
    CZelBenchDatabase(const CZelBenchDatabase&) = delete;
    CZelBenchDatabase& operator=(const CZelBenchDatabase&) = delete;

    // Opens (making) the file and lays out schema, unless it is null (a file
    // laid out before); false after a SkipWithError.
    bool open(benchmark::State& state, const std::string& path, const char* schema) {
        if (sqlite3_open_v2(path.c_str(), &m_db,
                            SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                            nullptr) != SQLITE_OK) {
            state.SkipWithError(("cannot open " + path + ": " + message()).c_str());
            return false;
        }
        return execute(state, "PRAGMA journal_mode = WAL") &&
               execute(state, "PRAGMA synchronous = FULL") &&
               (schema == nullptr || execute(state, schema));
    }
    bool execute(benchmark::State& state, const char* sql) {
        if (sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr) == SQLITE_OK)
            return true;
        state.SkipWithError((std::string(sql).substr(0, 40) + ": " + message()).c_str());
        return false;
    }
    std::string message() const { return m_db ? sqlite3_errmsg(m_db) : "no connection"; }
    sqlite3* get() const noexcept { return m_db; }

  private:
    sqlite3* m_db = nullptr;
};

// A statement prepared once; run() steps it to its end and resets it.
class CZelBenchStatement {
  public:
    CZelBenchStatement() = default;
    ~CZelBenchStatement() { sqlite3_finalize(m_stmt); }
    CZelBenchStatement(const CZelBenchStatement&) = delete;
    CZelBenchStatement& operator=(const CZelBenchStatement&) = delete;

    bool prepare(benchmark::State& state, CZelBenchDatabase& db, const char* sql) {
        if (sqlite3_prepare_v3(db.get(), sql, -1, SQLITE_PREPARE_PERSISTENT, &m_stmt, nullptr) ==
            SQLITE_OK)
            return true;
        state.SkipWithError((std::string("prepare ") + sql + ": " + db.message()).c_str());
        return false;
    }
    bool bind(int index, std::string_view text) {
        return sqlite3_bind_text(m_stmt, index, text.data(), static_cast<int>(text.size()),
                                 SQLITE_STATIC) == SQLITE_OK;
    }
    bool bind(int index, std::int64_t value) {
        return sqlite3_bind_int64(m_stmt, index, value) == SQLITE_OK;
    }
    // Steps to the end; false for an error.
    bool run() {
        int rc;
        while ((rc = sqlite3_step(m_stmt)) == SQLITE_ROW) {
        }
        return sqlite3_reset(m_stmt) == SQLITE_OK && rc == SQLITE_DONE;
    }
    // One step: SQLITE_ROW, SQLITE_DONE or an error; reset() ends a query.
    int step() { return sqlite3_step(m_stmt); }
    bool reset() { return sqlite3_reset(m_stmt) == SQLITE_OK; }
    sqlite3_stmt* get() const noexcept { return m_stmt; }

  private:
    sqlite3_stmt* m_stmt = nullptr;
};

}  // namespace nxzel::bench
