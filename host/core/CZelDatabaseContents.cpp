// What a management database already holds, read without changing it.
#include "host/CZelDatabaseContents.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host/CZelCountText.h"
#include "host/CZelPostgresObjectDatabase.h"
#include "host/CZelSafeText.h"
#include "nxzelclient/CZelException.h"
#include "zelsqlite/CZelSqliteStatement.h"

namespace nxzel::host {

namespace {

// Tells whether a database location already holds objects and counts them by class.
// zelStoredObjectsText sends a PostgreSQL location through the ordinary object database and a file
// path to sqliteObjectsText, which looks at the file and its neighbours with stat calls before
// SQLite opens it. Both routes gather their counts in an ordered map that countsText puts into
// words. Nothing stored comes back as nullopt, while a file that is in use, unreadable or another
// program's ends in an exception from fail.
constexpr const char* kSourcePath = "host/CZelDatabaseContents";
// What the management database's file carries in its header (application_id).
constexpr std::int64_t kManagementApplicationId = 0x5A454C4F;

// Callers hand in __LINE__ themselves, so that the exception names the check that failed; taken in
// here, it would be the same line for each failure.
[[noreturn]] void fail(const std::string& message, unsigned line) {
    throw CZelException(eZelStoreFailure, EZelExceptionCode2String(eZelStoreFailure),
                        message.c_str(), kSourcePath, line, nullptr);
}

std::string quoted(const std::string& path) {
    return "\"" + zelSafeEcho(path) + "\"";
}

// path as a URI that SQLite reads without locks and without the shared-memory
// file: every byte but the unreserved ones percent-encoded, so that '?' and
// '#' stay part of the path.
std::string immutableUri(const std::string& path) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    // front() needs a path that is not empty, which zelStoredObjectsText sees to. The relative
    // path a?b.db becomes "file:./a%3Fb.db?immutable=1".
    const std::string filePath = path.front() == '/' ? path : "./" + path;
    std::string uri = "file:";
    for (const char c : filePath) {
        // Where char is signed, a byte above 0x7F would be negative and index kHex out of range;
        // as unsigned char both halves stay within 0..15.
        const auto byte = static_cast<unsigned char>(c);
        if ((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
            (byte >= '0' && byte <= '9') || byte == '/' || byte == '.' || byte == '-' ||
            byte == '_' || byte == '~') {
            uri += c;
        } else {
            uri += '%';
            uri += kHex[byte >> 4];
            uri += kHex[byte & 0x0F];
        }
    }
    return uri + "?immutable=1";
}

// The first separator opens the bracket that the last line closes, so byClass must not be empty;
// both callers return earlier when nothing is stored. One Link and two Routers give "3 objects
// (Link 1, Router 2)".
std::string countsText(std::size_t total, const std::map<std::string, std::size_t>& byClass) {
    std::string text = zelCountText(total, "object");
    const char* separator = " (";
    for (const auto& [className, count] : byClass) {
        text += separator + zelSafeText(className) + " " + std::to_string(count);
        separator = ", ";
    }
    return text + ")";
}

std::optional<std::string> sqliteObjectsText(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    // An immutable read takes no notice of a write-ahead log or a hot journal and could miss or
    // misread content, so a companion file is refused before the open. It comes ahead of the size
    // test, so that an empty file with a log beside it is refused too.
    if (const std::optional<std::string> companion = zelSqliteCompanionFile(path)) {
        fail("the database " + quoted(path) +
                 " is in use or was not closed cleanly: " + quoted(*companion) + " is beside it",
             __LINE__);
    }
    if (info.st_size == 0)
        return std::nullopt;
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(immutableUri(path).c_str(), &raw,
                                   SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr);
    // The handle is wrapped before rc is looked at, since sqlite3_open_v2 usually gives one even
    // when the open fails.
    const zelsqlite::CZelSqliteConnection db(raw, nullptr);
    if (rc != SQLITE_OK)
        fail("cannot read the database " + quoted(path) + ": " + sqlite3_errstr(rc), __LINE__);
    const auto query = [&](const char* sql, auto&& row) {
        zelsqlite::CZelSqliteStatement stmt;
        int step = stmt.prepare(db, sql, 0);
        // SQLITE_OK from prepare only starts the loop; after that each SQLITE_ROW calls row once.
        // A failed prepare skips the loop and meets the same test as a failed step: only
        // SQLITE_DONE is success.
        while (step == SQLITE_OK || step == SQLITE_ROW) {
            step = stmt.step();
            if (step == SQLITE_ROW)
                row(stmt);
        }
        if (step != SQLITE_DONE) {
            fail("cannot read the database " + quoted(path) + ": " +
                     zelSafeMessage(sqlite3_errmsg(db.get())),
                 __LINE__);
        }
    };
    std::int64_t applicationId = 0;
    std::int64_t tables = 0;
    std::int64_t ourTables = 0;
    // An underscore is a wildcard in LIKE, hence the ESCAPE: only names that really begin with
    // "sqlite_", which SQLite reserves for itself, are left out of the count.
    query(
        "SELECT (SELECT application_id FROM pragma_application_id),"
        " (SELECT count(*) FROM sqlite_schema WHERE name NOT LIKE 'sqlite\\_%' ESCAPE '\\'),"
        " (SELECT count(*) FROM sqlite_schema WHERE type = 'table' AND"
        "  name = 'zel_object')",
        [&](const zelsqlite::CZelSqliteStatement& stmt) {
            applicationId = stmt.integer(0);
            tables = stmt.integer(1);
            ourTables = stmt.integer(2);
        });
    if (applicationId == 0 && tables == 0)
        return std::nullopt;
    // Both marks are required: the right id without the zel_object table is refused as well, so
    // that the count below has a table to read.
    if (applicationId != kManagementApplicationId || ourTables != 1) {
        fail("the file " + quoted(path) + " is not a management database (it holds " +
                 zelCountText(static_cast<std::size_t>(tables), "table") + " of another program)",
             __LINE__);
    }
    std::map<std::string, std::size_t> byClass;
    std::size_t total = 0;
    // GROUP BY gives one row for each class, so a plain assignment is enough. An empty table gives
    // no row, total stays 0 and the answer is nullopt.
    query("SELECT class, count(*) FROM zel_object GROUP BY class",
          [&](const zelsqlite::CZelSqliteStatement& stmt) {
              const auto count = static_cast<std::size_t>(stmt.integer(1));
              byClass[stmt.text(0)] = count;
              total += count;
          });
    if (total == 0)
        return std::nullopt;
    return countsText(total, byClass);
}

}  // namespace

// Returns the first companion found, the log before the journal. lstat does not follow links, so
// even a link that leads nowhere counts as a companion.
std::optional<std::string> zelSqliteCompanionFile(const std::string& path) {
    for (const char* suffix : {"-wal", "-journal"}) {
        struct stat info {};
        const std::string companion = path + suffix;
        if (::lstat(companion.c_str(), &info) == 0)
            return companion;
    }
    return std::nullopt;
}

std::optional<std::string> zelStoredObjectsText(const std::string& location) {
    if (location.empty())
        return std::nullopt;
    if (!isZelPostgresLocation(location))
        return sqliteObjectsText(location);
    std::map<std::string, std::size_t> byClass;
    const std::vector<CZelObjectSummary> objects =
        openZelPostgresObjectDatabase(location)->listObjects();
    for (const CZelObjectSummary& object : objects)
        ++byClass[object.m_className];
    if (objects.empty())
        return std::nullopt;
    return countsText(objects.size(), byClass);
}

}  // namespace nxzel::host
