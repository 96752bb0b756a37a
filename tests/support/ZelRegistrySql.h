// Direct access to a registry file, as another program would have it: running SQL and holding its
// write lock.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace zeltest {

// Opens the file at path with a connection of its own; the connection waits
// up to a few seconds for other writers.
inline std::unique_ptr<sqlite3, decltype(&sqlite3_close)> openRawRegistry(const std::string& path) {
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr);
    std::unique_ptr<sqlite3, decltype(&sqlite3_close)> db(raw, &sqlite3_close);
    EXPECT_EQ(rc, SQLITE_OK) << path;
    if (db)
        sqlite3_busy_timeout(db.get(), 5000);
    return db;
}

// Runs sql on the open connection; a failure is a test failure with SQLite's
// message.
inline void executeRaw(sqlite3* db, const std::string& sql) {
    char* message = nullptr;
    const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message);
    const std::string text = message ? message : "";
    sqlite3_free(message);
    EXPECT_EQ(rc, SQLITE_OK) << sql << ": " << text;
}

// Runs sql on the existing file at path with a connection of its own.
inline void executeOnFile(const std::string& path, const std::string& sql) {
    auto db = openRawRegistry(path);
    if (db)
        executeRaw(db.get(), sql);
}

// The first column of every row of a query on the file, as text.
inline std::vector<std::string> queryFile(const std::string& path, const std::string& sql) {
    std::vector<std::string> rows;
    auto db = openRawRegistry(path);
    if (!db)
        return rows;
    sqlite3_stmt* raw = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db.get(), sql.c_str(), -1, &raw, nullptr), SQLITE_OK)
        << sqlite3_errmsg(db.get());
    std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)> stmt(raw, &sqlite3_finalize);
    int rc = SQLITE_ROW;
    while (stmt && (rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
        const auto* text = sqlite3_column_text(stmt.get(), 0);
        rows.emplace_back(text ? reinterpret_cast<const char*>(text) : "",
                          static_cast<std::size_t>(sqlite3_column_bytes(stmt.get(), 0)));
    }
    EXPECT_EQ(rc, SQLITE_DONE) << sqlite3_errmsg(db.get());
    return rows;
}

// Holds the write lock of the registry file at path, as another process
// busy with it would, from construction until release() or destruction.
class CZelRegistryLockHolder {
  public:
    explicit CZelRegistryLockHolder(const std::string& path) : m_db(openRawRegistry(path)) {
        if (m_db)
            executeRaw(m_db.get(), "BEGIN IMMEDIATE");
    }
    ~CZelRegistryLockHolder() { release(); }
    CZelRegistryLockHolder(const CZelRegistryLockHolder&) = delete;
    CZelRegistryLockHolder& operator=(const CZelRegistryLockHolder&) = delete;

    void release() {
        if (m_db && !m_released)
            executeRaw(m_db.get(), "COMMIT");
        m_released = true;
    }

  private:
    std::unique_ptr<sqlite3, decltype(&sqlite3_close)> m_db;
    bool m_released = false;
};

}  // namespace zeltest
