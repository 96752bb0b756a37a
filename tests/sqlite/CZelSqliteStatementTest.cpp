// Tests of the statement's binder: values come back byte for byte, of the type bound.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "zelsqlite/CZelSqliteStatement.h"

namespace {

using zelsqlite::CZelSqliteConnection;
using zelsqlite::CZelSqliteStatement;

CZelSqliteConnection memoryConnection() {
    sqlite3* raw = nullptr;
    EXPECT_EQ(sqlite3_open_v2(":memory:", &raw, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    return CZelSqliteConnection(raw, nullptr);
}

enum class EBind { eText, eTextCopy, eBlob };

struct CBindCase {
    const char* m_name;
    EBind m_bind;
    std::string_view m_value;
    const char* m_type;
};

// Each value goes through a table and back, so that what is stored is what
// was bound, not just what the statement holds.
TEST(CZelSqliteStatementTest, TextsAndBlobsComeBackByteForByte) {
    static const std::string kNul("a\0b\0", 4);
    static const std::string kInvalidUtf8("\xff\xfe\x80 tail", 8);
    const CBindCase cases[] = {
        {"text with NUL bytes", EBind::eText, kNul, "text"},
        {"copied text with NUL bytes", EBind::eTextCopy, kNul, "text"},
        {"invalid UTF-8", EBind::eText, kInvalidUtf8, "text"},
        {"empty view", EBind::eText, std::string_view(), "text"},
        {"empty copied view", EBind::eTextCopy, std::string_view(), "text"},
        {"blob with NUL bytes", EBind::eBlob, kNul, "blob"},
        {"empty blob", EBind::eBlob, std::string_view(), "blob"},
    };
    CZelSqliteConnection db = memoryConnection();
    ASSERT_EQ(db.execute("CREATE TABLE t (v)"), SQLITE_OK);
    for (const CBindCase& row : cases) {
        SCOPED_TRACE(row.m_name);
        ASSERT_EQ(db.execute("DELETE FROM t"), SQLITE_OK);
        CZelSqliteStatement insert;
        ASSERT_EQ(insert.prepare(db, "INSERT INTO t (v) VALUES (?1)"), SQLITE_OK);
        int rc = SQLITE_OK;
        if (row.m_bind == EBind::eTextCopy) {
            // The copy outlives the bytes it was made from.
            std::string source(row.m_value);
            rc = insert.bindCopy(1, source);
            source.assign(source.size(), 'x');
        } else {
            rc = row.m_bind == EBind::eText ? insert.bind(1, row.m_value)
                                            : insert.bindBlob(1, row.m_value);
        }
        ASSERT_EQ(rc, SQLITE_OK);
        ASSERT_EQ(insert.step(), SQLITE_DONE);

        CZelSqliteStatement select;
        ASSERT_EQ(select.prepare(db, "SELECT v, typeof(v) FROM t"), SQLITE_OK);
        ASSERT_EQ(select.step(), SQLITE_ROW);
        EXPECT_EQ(select.view(1), row.m_type);
        EXPECT_FALSE(select.isNull(0));
        const std::string back =
            row.m_bind == EBind::eBlob ? std::string(select.blob(0)) : select.text(0);
        EXPECT_EQ(back, std::string(row.m_value));
    }
}

TEST(CZelSqliteStatementTest, IntegersKeepTheirWholeRange) {
    CZelSqliteConnection db = memoryConnection();
    for (const std::int64_t value : {std::numeric_limits<std::int64_t>::min(), std::int64_t{-1},
                                     std::int64_t{0}, std::numeric_limits<std::int64_t>::max()}) {
        SCOPED_TRACE(value);
        CZelSqliteStatement stmt;
        ASSERT_EQ(stmt.prepare(db, "SELECT ?1, typeof(?1)"), SQLITE_OK);
        ASSERT_EQ(stmt.bind(1, value), SQLITE_OK);
        ASSERT_EQ(stmt.step(), SQLITE_ROW);
        EXPECT_EQ(stmt.integer(0), value);
        EXPECT_EQ(stmt.view(1), "integer");
    }
}

// reset() lets go of the values, so that a use that binds fewer reads NULL
// rather than the bytes of an earlier use (which may be gone);
// resetKeepingValues() keeps them for a statement rebound whole each time.
TEST(CZelSqliteStatementTest, ResetDropsTheValuesAndResetKeepingValuesKeepsThem) {
    CZelSqliteConnection db = memoryConnection();
    CZelSqliteStatement stmt;
    ASSERT_EQ(stmt.prepare(db, "SELECT ?1 IS NULL"), SQLITE_OK);
    const std::string value = "kept";
    ASSERT_EQ(stmt.bind(1, value), SQLITE_OK);
    ASSERT_EQ(stmt.step(), SQLITE_ROW);
    stmt.resetKeepingValues();
    ASSERT_EQ(stmt.step(), SQLITE_ROW);
    EXPECT_EQ(stmt.integer(0), 0);
    stmt.reset();
    ASSERT_EQ(stmt.step(), SQLITE_ROW);
    EXPECT_EQ(stmt.integer(0), 1);
}

}  // namespace
