// One prepared SQLite statement: values bound by index, never spliced into its text.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "zelsqlite/CZelSqliteConnection.h"

namespace zelsqlite {

// Owns one prepared statement (finalised on destruction or when prepared
// anew). Texts and blobs are bound byte for byte, NUL bytes and invalid
// UTF-8 included; an empty one binds an empty value, never NULL. bind() and
// bindBlob() do not copy: the bytes must stay alive and unchanged until the
// statement is reset or finalised (CZelSqliteStatementUse resets it when a
// scope ends); bindCopy() copies, for a statement that outlives them.
class CZelSqliteStatement {
  public:
    // flags: SQLITE_PREPARE_PERSISTENT for a statement kept for many uses.
    int prepare(const CZelSqliteConnection& db, const char* sql,
                unsigned flags = SQLITE_PREPARE_PERSISTENT) {
        sqlite3_stmt* stmt = nullptr;
        const int rc = sqlite3_prepare_v3(db.get(), sql, -1, flags, &stmt, nullptr);
        m_stmt.reset(stmt);
        return rc;
    }
    bool prepared() const { return m_stmt != nullptr; }
    sqlite3_stmt* get() const { return m_stmt.get(); }
    // Finalises the statement; prepared() is false after.
    void finalize() { m_stmt.reset(); }

    int bind(int index, std::string_view text) {
        return sqlite3_bind_text64(m_stmt.get(), index, bytes(text), text.size(), SQLITE_STATIC,
                                   SQLITE_UTF8);
    }
    int bindCopy(int index, std::string_view text) {
        return sqlite3_bind_text64(m_stmt.get(), index, bytes(text), text.size(), SQLITE_TRANSIENT,
                                   SQLITE_UTF8);
    }
    int bindBlob(int index, std::string_view data) {
        return sqlite3_bind_blob64(m_stmt.get(), index, bytes(data), data.size(), SQLITE_STATIC);
    }
    int bind(int index, std::int64_t value) {
        return sqlite3_bind_int64(m_stmt.get(), index, value);
    }

    int step() { return sqlite3_step(m_stmt.get()); }
    // Ready for the next use, with no values bound; a statement left reset
    // holds no read transaction open.
    void reset() {
        sqlite3_reset(m_stmt.get());
        if (sqlite3_bind_parameter_count(m_stmt.get()) > 0)
            sqlite3_clear_bindings(m_stmt.get());
    }
    // Ready for the next use, its values left bound: for a statement whose
    // every use binds all of its values before it steps, so that nothing of
    // an earlier use is ever read.
    void resetKeepingValues() { sqlite3_reset(m_stmt.get()); }

    // The column's text (a NULL as an empty text), bytes as stored.
    std::string text(int column) const { return std::string(view(column)); }
    // The column's text in place, valid until the next step or reset.
    std::string_view view(int column) const {
        const auto* data = sqlite3_column_text(m_stmt.get(), column);
        const int size = sqlite3_column_bytes(m_stmt.get(), column);
        return data ? std::string_view(reinterpret_cast<const char*>(data),
                                       static_cast<std::size_t>(size))
                    : std::string_view();
    }
    // The column's bytes in place, valid until the next step or reset.
    std::string_view blob(int column) const {
        const void* data = sqlite3_column_blob(m_stmt.get(), column);
        const int size = sqlite3_column_bytes(m_stmt.get(), column);
        return data ? std::string_view(static_cast<const char*>(data),
                                       static_cast<std::size_t>(size))
                    : std::string_view();
    }
    std::int64_t integer(int column) const { return sqlite3_column_int64(m_stmt.get(), column); }
    bool isNull(int column) const {
        return sqlite3_column_type(m_stmt.get(), column) == SQLITE_NULL;
    }

  private:
    // A pointer SQLite takes for a value: never null, which it would bind as NULL.
    static const char* bytes(std::string_view data) { return data.data() ? data.data() : ""; }

    struct CFinalize {
        void operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }
    };
    std::unique_ptr<sqlite3_stmt, CFinalize> m_stmt;
};

// Resets a statement when its use ends, on every path.
class CZelSqliteStatementUse {
  public:
    explicit CZelSqliteStatementUse(CZelSqliteStatement& stmt, bool keepValues = false)
        : m_stmt(stmt), m_keepValues(keepValues) {}
    ~CZelSqliteStatementUse() {
        if (m_keepValues)
            m_stmt.resetKeepingValues();
        else
            m_stmt.reset();
    }
    CZelSqliteStatementUse(const CZelSqliteStatementUse&) = delete;
    CZelSqliteStatementUse& operator=(const CZelSqliteStatementUse&) = delete;

  private:
    CZelSqliteStatement& m_stmt;
    const bool m_keepValues;
};

}  // namespace zelsqlite
