// A database file's layout, its structure check and its journal forms.
#include "zelsqlite/CZelSqliteLayout.h"

#include <cstdint>

#include "zelsqlite/CZelSqliteStatement.h"

namespace zelsqlite {

namespace {

// "?1, ?2, ..." for count values.
std::string placeholders(std::size_t count) {
    // A count of 3 gives "?1, ?2, ?3"; 0 gives an empty list, which SQLite accepts inside IN ().
    std::string list;
    for (std::size_t i = 1; i <= count; ++i)
        list += (i > 1 ? ", ?" : "?") + std::to_string(i);
    return list;
}

// The text on one line: control bytes become spaces, runs of them one space.
std::string oneLine(const std::string& text) {
    std::string line;
    for (const char c : text) {
        // The cast matters where char is signed: bytes of UTF-8 text from 0x80 up would be
        // negative and pass as control bytes.
        const bool control = static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
        // Control bytes at the start are dropped because the line is still empty; "a", two
        // newlines and "b" become "a b".
        if (!control)
            line += c;
        else if (!line.empty() && line.back() != ' ')
            line += ' ';
    }
    while (!line.empty() && line.back() == ' ')
        line.pop_back();
    return line;
}

}  // namespace

int zelSqliteClassify(const CZelSqliteConnection& db, const CZelSqliteLayout& layout,
                      EZelSqliteFileKind& kind, std::string* other) {
    // The parameters are numbered so that the list can stand twice in the statement while each
    // table name is bound once.
    const std::string tables = placeholders(layout.m_tables.size());
    // One statement reads all five values, so they describe the same state of the file. The
    // escaped underscore is literal: "sqlite_stat1" is left out of the entry count, but a table
    // named "sqlitex" is counted.
    const std::string sql =
        "SELECT (SELECT application_id FROM pragma_application_id),"
        " (SELECT user_version FROM pragma_user_version),"
        " (SELECT count(*) FROM sqlite_schema WHERE name NOT LIKE 'sqlite\\_%' ESCAPE '\\'),"
        " (SELECT count(*) FROM sqlite_schema WHERE type = 'table' AND name IN (" +
        tables +
        ")),"
        " (SELECT type || ' \"' || name || '\"' FROM sqlite_schema WHERE NOT (type = 'table' AND"
        "  name IN (" +
        tables + ")) ORDER BY type, name LIMIT 1)";
    CZelSqliteStatement stmt;
    int rc = stmt.prepare(db, sql.c_str(), 0);
    for (std::size_t i = 0; rc == SQLITE_OK && i < layout.m_tables.size(); ++i)
        rc = stmt.bind(static_cast<int>(i + 1), layout.m_tables[i]);
    if (rc != SQLITE_OK)
        return rc;
    rc = stmt.step();
    if (rc != SQLITE_ROW)
        return rc;
    const std::int64_t applicationId = stmt.integer(0);
    const std::int64_t version = stmt.integer(1);
    const std::int64_t entries = stmt.integer(2);
    const std::int64_t ownTables = stmt.integer(3);
    // Column 4 is NULL when the schema holds nothing but the layout's tables.
    const bool altered = layout.m_onlyOwnTables && !stmt.isNull(4);
    // The order of these tests matters. An empty file has application_id 0 and would otherwise
    // pass as foreign to a layout with another id, and a version can only be compared once the id
    // is known to match. For a layout with a nonzero id, a file with id 0, version 0 and two
    // tables is eForeign, not eEmpty.
    if (applicationId == 0 && version == 0 && entries == 0) {
        kind = EZelSqliteFileKind::eEmpty;
    } else if (applicationId != layout.m_applicationId) {
        kind = EZelSqliteFileKind::eForeign;
    } else if (version > layout.m_version) {
        kind = EZelSqliteFileKind::eNewerVersion;
    } else if (version < layout.m_version) {
        kind = EZelSqliteFileKind::eOlderVersion;
    } else if (ownTables != static_cast<std::int64_t>(layout.m_tables.size())) {
        kind = EZelSqliteFileKind::eTablesMissing;
    } else if (altered) {
        kind = EZelSqliteFileKind::eAltered;
        if (other)
            *other = stmt.text(4);
    } else {
        kind = EZelSqliteFileKind::eOwn;
    }
    return SQLITE_OK;
}

int zelSqliteLayOut(const CZelSqliteConnection& db, const CZelSqliteLayout& layout,
                    EZelSqliteFileKind& kind, std::string& message) {
    int rc = db.execute("BEGIN IMMEDIATE");
    if (rc == SQLITE_OK)
        rc = zelSqliteClassify(db, layout, kind);
    // Any other kind is not an error: nothing is written, the transaction is committed as it is,
    // and the caller learns the outcome from kind.
    if (rc == SQLITE_OK && kind == EZelSqliteFileKind::eEmpty) {
        rc = db.execute(layout.m_createSql);
        if (rc == SQLITE_OK) {
            rc = db.execute(("PRAGMA application_id = " + std::to_string(layout.m_applicationId) +
                             "; PRAGMA user_version = " + std::to_string(layout.m_version))
                                .c_str());
        }
        // Set before the COMMIT, which may still fail, so kind counts only when SQLITE_OK is
        // returned.
        if (rc == SQLITE_OK)
            kind = EZelSqliteFileKind::eOwn;
    }
    if (rc == SQLITE_OK)
        rc = db.execute("COMMIT");
    if (rc != SQLITE_OK) {
        message = db.message(rc);
        // Does nothing when BEGIN itself failed or SQLite has already rolled the transaction back.
        db.rollbackOpen();
    }
    return rc;
}

int zelSqliteCheckStructure(const CZelSqliteConnection& db, std::string& detail) {
    CZelSqliteStatement stmt;
    int rc = stmt.prepare(db, "PRAGMA quick_check(1)", 0);
    if (rc == SQLITE_OK)
        rc = stmt.step();
    if (rc != SQLITE_ROW) {
        detail = db.message(rc);
        // A check that ends without a row has given no verdict, so SQLITE_DONE is turned into
        // SQLITE_CORRUPT.
        return rc == SQLITE_DONE ? SQLITE_CORRUPT : rc;
    }
    const std::string verdict = stmt.text(0);
    if (verdict == "ok")
        return SQLITE_OK;
    detail = oneLine(verdict);
    return SQLITE_CORRUPT;
}

int zelSqliteUseWriteAheadLog(const CZelSqliteConnection& db) {
    // The count starts at 0 because wait restarts its clock on that value.
    for (int count = 0;; ++count) {
        CZelSqliteStatement stmt;
        int rc = stmt.prepare(db, "PRAGMA journal_mode = WAL", 0);
        if (rc == SQLITE_OK)
            rc = stmt.step();
        if (rc == SQLITE_ROW && stmt.view(0) == "wal")
            return SQLITE_OK;
        if (rc != SQLITE_ROW && !zelSqliteIsBusy(rc))
            return rc;
        if (!db.wait() || db.wait()->wait(count) == 0)
            return SQLITE_BUSY;
    }
}

void zelSqlitePutAtRest(const CZelSqliteConnection& db) noexcept {
    // The handler is not put back, as the connection is about to close.
    db.pauseWait();
    db.execute("PRAGMA journal_mode = DELETE");
}

}  // namespace zelsqlite
