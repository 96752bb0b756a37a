// The management database kept in one SQLite file.
#include "host/CZelSqliteObjectDatabase.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cassert>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <utility>
#include <vector>

#include "CZelObjectFilterSql.h"
#include "host/CZelSafeText.h"
#include "nxzelclient/CZelException.h"
#include "veskx/CVeskxException.h"
#include "zelsqlite/CZelSqliteLayout.h"
#include "zelsqlite/CZelSqliteOpen.h"
#include "zelsqlite/CZelSqliteStatement.h"

namespace nxzel::host {

namespace {

using zelsqlite::CZelSqliteConnection;
using zelsqlite::CZelSqliteStatement;
using CZelStatementUse = zelsqlite::CZelSqliteStatementUse;
using EZelFileKind = zelsqlite::EZelSqliteFileKind;
using zelsqlite::zelSqliteIsBusy;

constexpr const char* kSourcePath = "host/CZelSqliteObjectDatabase";
// Marks a file as a management database ("ZELO"); user_version holds the
// schema version.
constexpr int kApplicationId = 0x5A454C4F;
constexpr int kSchemaVersion = 1;
constexpr const char* kLostTransaction =
    "the open transaction was rolled back whole by a failed write; nothing of it is stored";

constexpr const char* kCreateSchema =
    "CREATE TABLE zel_object ("
    "  id TEXT PRIMARY KEY NOT NULL,"
    "  class TEXT NOT NULL) WITHOUT ROWID;"
    "CREATE INDEX zel_object_by_class ON zel_object (class, id);"
    "CREATE TABLE zel_attribute ("
    "  object_id TEXT NOT NULL,"
    "  position INTEGER NOT NULL,"
    "  name TEXT NOT NULL,"
    "  value TEXT NOT NULL,"
    "  PRIMARY KEY (object_id, position)) WITHOUT ROWID;";

// The management database's file: its two tables (and their index).
const zelsqlite::CZelSqliteLayout& databaseLayout() {
    static const zelsqlite::CZelSqliteLayout layout{
        kApplicationId, kSchemaVersion, {"zel_object", "zel_attribute"}, kCreateSchema, false};
    return layout;
}

std::string quoted(const std::string& text) {
    return "\"" + text + "\"";
}

[[noreturn]] void fail(EZelExceptionCode code, const std::string& message, unsigned line) {
    throw CZelException(code, EZelExceptionCode2String(code), message.c_str(), kSourcePath, line,
                        nullptr);
}

void requireKind(const std::string& path, EZelFileKind kind) {
    switch (kind) {
        case EZelFileKind::eForeign:
            fail(
                eZelStoreFailure,
                quoted(path) + " is not a management database: it is a database of another program",
                __LINE__);
        case EZelFileKind::eNewerVersion:
            fail(eZelStoreFailure,
                 quoted(path) + " is a management database of a newer schema version than " +
                     std::to_string(kSchemaVersion) + ", which this program does not read",
                 __LINE__);
        case EZelFileKind::eOlderVersion:
            fail(eZelStoreFailure,
                 quoted(path) + " is a management database of an unknown older schema version",
                 __LINE__);
        case EZelFileKind::eTablesMissing:
        // The layout allows other entries, so no file is altered.
        case EZelFileKind::eAltered:
            fail(eZelStoreFailure,
                 quoted(path) + " is a management database whose tables are missing", __LINE__);
        case EZelFileKind::eEmpty:
        case EZelFileKind::eOwn:
            break;
    }
}

// The WHERE clause of a query over zel_object o (zelObjectFilterSql), its
// values appended to values and bound in that order as ?1, ?2, ...; whole
// tests a where condition in one pass over the attribute rows, several times
// quicker for a count of all of them.
std::string filterSql(const CZelObjectQuery& query, const std::optional<std::string>& afterClass,
                      std::vector<std::string>& values, bool whole = false) {
    return zelObjectFilterSql(
        query, afterClass,
        [&](const std::string& value) {
            values.push_back(value);
            return "?" + std::to_string(values.size());
        },
        whole ? EZelFilterTest::eOnePass : EZelFilterTest::eEachObject);
}

class CZelSqliteObjectDatabase final : public IZelObjectDatabase {
  public:
    CZelSqliteObjectDatabase(std::string path, CZelSqliteConnection db, bool readOnly, bool empty)
        : m_path(std::move(path)), m_db(std::move(db)), m_readOnly(readOnly), m_empty(empty) {}

    ~CZelSqliteObjectDatabase() override {
        if (m_inTransaction)
            m_db.execute("ROLLBACK");
        if (!m_readOnly && !m_empty && !m_discarded)
            putAtRest();
    }

    // The caller asked for reading only (EZelDatabaseOpen::eReadOnly), as
    // against a file this process may not write.
    void noteOpenedForReading() { m_openedForReading = true; }

    // The open made the file (it was not there).
    void noteMade(const zelsqlite::CZelSqliteFileId& made) { m_made = made; }

    bool discardIfMadeEmpty() noexcept override {
        std::lock_guard lock(m_mutex);
        if (!m_made || m_readOnly || m_nCursors != 0)
            return false;
        if (m_inTransaction) {
            m_db.execute("ROLLBACK");
            m_inTransaction = false;
            m_transactionLost = false;
        }
        // Leaving write-ahead logging works only while no other connection
        // has the file open, and takes the -wal and -shm files away; the
        // exclusive lock then keeps every other process out while the file
        // is checked and removed.
        m_db.pauseWait();
        bool holdsNothing = false;
        {
            CZelSqliteStatement mode;
            if (mode.prepare(m_db, "PRAGMA journal_mode = DELETE", 0) == SQLITE_OK &&
                mode.step() == SQLITE_ROW && mode.text(0) == "delete" &&
                m_db.execute("BEGIN EXCLUSIVE") == SQLITE_OK) {
                CZelSqliteStatement stored;
                holdsNothing = stored.prepare(m_db, "SELECT EXISTS (SELECT 1 FROM zel_object)",
                                              0) == SQLITE_OK &&
                               stored.step() == SQLITE_ROW && stored.text(0) == "0";
                if (holdsNothing)
                    zelsqlite::zelSqliteRemoveMadeFile(m_path, *m_made);
                m_db.execute("ROLLBACK");
            }
        }
        m_db.resumeWait();
        m_discarded = holdsNothing;
        return holdsNothing;
    }

    const std::string& location() const override { return m_path; }
    bool readOnly() const override { return m_readOnly; }
    bool laidOut() const override { return !m_empty; }

    void begin() override { open(false); }
    void beginAllOrNothing() override { open(true); }

    void commit() override {
        std::lock_guard lock(m_mutex);
        requireNoCursor("cannot commit to");
        requireTransaction();
        m_inTransaction = false;
        if (m_transactionLost) {
            m_transactionLost = false;
            fail(eZelStoreFailure,
                 "cannot commit to database " + quoted(m_path) + ": " + kLostTransaction, __LINE__);
        }
        const int rc = m_db.execute("COMMIT");
        if (rc != SQLITE_OK) {
            const std::string message = m_db.message(rc);
            dropOpenTransaction();
            storeFailure("cannot commit to", rc, message, __LINE__);
        }
        m_committedWrites.m_nInserted += m_transactionWrites.m_nInserted;
        m_committedWrites.m_nReplaced += m_transactionWrites.m_nReplaced;
        m_committedWrites.m_nRemoved += m_transactionWrites.m_nRemoved;
    }

    void rollback() override {
        std::lock_guard lock(m_mutex);
        requireNoCursor("cannot roll back");
        requireTransaction();
        m_inTransaction = false;
        m_transactionLost = false;
        const int rc = m_db.execute("ROLLBACK");
        if (rc != SQLITE_OK && !sqlite3_get_autocommit(m_db.get()))
            storeFailure("cannot roll back", rc, m_db.message(rc), __LINE__);
    }

    bool inTransaction() const override {
        std::lock_guard lock(m_mutex);
        return m_inTransaction;
    }

    void putObject(const veskx::CObj& object) override {
        if (object.getClassName().empty() || object.getId().empty()) {
            fail(eZelInvalidArgument,
                 "cannot store an object without " +
                     std::string(object.getClassName().empty() ? "class name" : "identifier") +
                     " in database " + quoted(m_path),
                 __LINE__);
        }
        std::lock_guard lock(m_mutex);
        // Whether rows of an earlier version are there.
        bool stored = true;
        write("cannot write to", [&] {
            // A new object costs one insert per row. A stored one has its
            // object row written only when the class changes, its attribute
            // rows updated in place by position (a position past the old
            // count inserted) and those past the new count dropped, instead
            // of a delete and reinsert of every row.
            // Writes come in runs (a load of new objects, updates of stored
            // ones): the statement tried first is the one that settles the
            // case of the last write in one step.
            int rc = SQLITE_OK;
            if (m_lastFoundStored) {
                // A lookup, which writes nothing for a stored object of the
                // same class; the class is changed, or a new object
                // inserted, after it.
                std::optional<std::string> storedClass;
                rc = lookUpClass(object.getId(), storedClass);
                stored = storedClass.has_value();
                if (rc == SQLITE_OK && !stored)
                    rc = run(eInsertObject, object.getId(), object.getClassName());
                else if (rc == SQLITE_OK && *storedClass != object.getClassName())
                    rc = run(eUpdateClass, object.getId(), object.getClassName());
                m_lastFoundStored = stored;
            } else {
                rc = run(eInsertObject, object.getId(), object.getClassName());
                stored = rc == SQLITE_OK && sqlite3_changes(m_db.get()) == 0;
                if (stored)
                    rc = run(eUpdateClass, object.getId(), object.getClassName());
                m_lastFoundStored = stored;
            }
            std::int64_t position = 0;
            for (const auto& [name, value] : object.getAttributes()) {
                if (rc != SQLITE_OK)
                    break;
                // An attribute row of the earlier version is updated; a
                // position it did not reach, or any of a new object, is
                // inserted.
                rc = stored ? run(eUpdateAttribute, object.getId(), position, name, value)
                            : SQLITE_OK;
                if (rc == SQLITE_OK && (!stored || sqlite3_changes(m_db.get()) == 0))
                    rc = run(eUpsertAttribute, object.getId(), position, name, value);
                ++position;
            }
            if (rc == SQLITE_OK && stored)
                rc = run(eDeleteAttributesFrom, object.getId(), position);
            return rc;
        });
        CZelWriteCounts& counts = writesCountedNow();
        ++(stored ? counts.m_nReplaced : counts.m_nInserted);
    }

    bool removeObject(const std::string& id, const std::optional<std::string>& className) override {
        std::lock_guard lock(m_mutex);
        bool removed = false;
        write("cannot remove from", [&] {
            int rc = className ? run(eDeleteObjectOfClass, id, *className) : run(eDeleteObject, id);
            removed = rc == SQLITE_OK && sqlite3_changes(m_db.get()) > 0;
            if (removed)
                rc = run(eDeleteAttributes, id);
            return rc;
        });
        if (removed)
            ++writesCountedNow().m_nRemoved;
        return removed;
    }

    std::optional<veskx::CObj> findObject(const std::string& id) override {
        std::lock_guard lock(m_mutex);
        if (m_empty)
            return std::nullopt;
        return guardedRead([&]() -> std::optional<veskx::CObj> {
            CZelSqliteStatement& object = statement(eFindObject);
            CZelStatementUse useObject(object);
            int rc = object.bind(1, id);
            if (rc == SQLITE_OK)
                rc = object.step();
            if (rc == SQLITE_DONE)
                return std::nullopt;
            if (rc != SQLITE_ROW)
                readFailure(rc, __LINE__);
            veskx::CObj found(object.text(0), id);
            CZelSqliteStatement& attributes = statement(eFindAttributes);
            CZelStatementUse useAttributes(attributes);
            rc = attributes.bind(1, id);
            while (rc == SQLITE_OK && (rc = attributes.step()) == SQLITE_ROW) {
                found.setAttribute(attributes.view(0), attributes.view(1));
                rc = SQLITE_OK;
            }
            if (rc != SQLITE_DONE)
                readFailure(rc, __LINE__);
            return found;
        });
    }

    std::unique_ptr<IZelObjectCursor> openObjectCursor(const CZelObjectQuery& query) override {
        return std::make_unique<CZelSqliteCursor<veskx::CObj>>(*this, query);
    }

    std::unique_ptr<IZelSummaryCursor> openSummaryCursor(const CZelObjectQuery& query) override {
        return std::make_unique<CZelSqliteCursor<CZelObjectSummary>>(*this, query);
    }

    std::uint64_t countObjects(const CZelObjectQuery& query) override {
        const std::optional<std::string> afterClass = zelAfterClassName(query, m_path);
        std::vector<std::string> values;
        std::string sql = "SELECT 1 FROM zel_object o" +
                          filterSql(query, afterClass, values, query.m_nLimit == 0);
        sql = query.m_nLimit == 0 ? "SELECT count(*) FROM (" + sql + ")"
                                  : "SELECT count(*) FROM (" + sql + " LIMIT " +
                                        std::to_string(query.m_nLimit) + ")";
        std::lock_guard lock(m_mutex);
        if (m_empty)
            return 0;
        CZelSqliteStatement stmt;
        int rc = stmt.prepare(m_db, sql.c_str(), 0);
        for (std::size_t i = 0; rc == SQLITE_OK && i < values.size(); ++i)
            rc = stmt.bind(static_cast<int>(i) + 1, values[i]);
        if (rc == SQLITE_OK)
            rc = stmt.step();
        if (rc != SQLITE_ROW)
            readFailure(rc, __LINE__);
        return static_cast<std::uint64_t>(stmt.integer(0));
    }

    CZelDatabaseDescription describe() override {
        CZelDatabaseDescription description;
        description.m_engine = "sqlite";
        std::lock_guard lock(m_mutex);
        if (m_empty)
            return description;
        description.m_nLayoutVersion = kSchemaVersion;
        guardedRead([&] {
            CZelSqliteStatement stmt;
            int rc = stmt.prepare(
                m_db, "SELECT class, count(*) FROM zel_object GROUP BY class ORDER BY class", 0);
            while (rc == SQLITE_OK && (rc = stmt.step()) == SQLITE_ROW) {
                const auto count = static_cast<std::uint64_t>(stmt.integer(1));
                description.m_objectsPerClass.emplace_back(stmt.text(0), count);
                description.m_nObjects += count;
                rc = SQLITE_OK;
            }
            if (rc != SQLITE_DONE)
                readFailure(rc, __LINE__);
        });
        return description;
    }

    CZelWriteCounts writeCounts() const override {
        std::lock_guard lock(m_mutex);
        return m_committedWrites;
    }

    CZelWriteCounts transactionWriteCounts() override {
        std::lock_guard lock(m_mutex);
        return m_inTransaction && !m_transactionLost ? m_transactionWrites : CZelWriteCounts{};
    }

  private:
    // A cursor on its own statement: stepping it keeps the connection's read
    // transaction, and so one snapshot for it and every other read of the
    // connection, until the statement is finalised. The first row is
    // stepped to at once, so that the snapshot is the one of the opening.
    template <class TItem>
    class CZelSqliteCursor final : public IZelCursor<TItem> {
      public:
        CZelSqliteCursor(CZelSqliteObjectDatabase& database, const CZelObjectQuery& query)
            : m_database(database), m_nLimit(query.m_nLimit) {
            const std::optional<std::string> afterClass = zelAfterClassName(query, database.m_path);
            std::lock_guard lock(database.m_mutex);
            if (!database.m_empty) {
                std::vector<std::string> values;
                const std::string sql = cursorSql(query, afterClass, values);
                int rc = m_stmt.prepare(database.m_db, sql.c_str(), 0);
                for (std::size_t i = 0; rc == SQLITE_OK && i < values.size(); ++i)
                    rc = m_stmt.bindCopy(static_cast<int>(i) + 1, values[i]);
                if (rc == SQLITE_OK)
                    rc = step();
                if (rc != SQLITE_OK)
                    database.readFailure(rc, __LINE__);
            }
            ++database.m_nCursors;
        }

        ~CZelSqliteCursor() override {
            std::lock_guard lock(m_database.m_mutex);
            // The read transaction ends with the connection's last statement.
            m_stmt = CZelSqliteStatement();
            --m_database.m_nCursors;
        }

        CZelSqliteCursor(const CZelSqliteCursor&) = delete;
        CZelSqliteCursor& operator=(const CZelSqliteCursor&) = delete;

        std::optional<TItem> next() override {
            std::lock_guard lock(m_database.m_mutex);
            if (!m_bRow || (m_nLimit != 0 && m_nGiven == m_nLimit)) {
                finish();
                return std::nullopt;
            }
            ++m_nGiven;
            return m_database.guardedRead([&] { return take(); });
        }

      private:
        static constexpr bool kObjects = std::is_same_v<TItem, veskx::CObj>;

        static std::string cursorSql(const CZelObjectQuery& query,
                                     const std::optional<std::string>& afterClass,
                                     std::vector<std::string>& values) {
            std::string sql =
                kObjects ? "SELECT o.class, o.id, a.position, a.name, a.value FROM zel_object o "
                           "LEFT JOIN zel_attribute a ON a.object_id = o.id"
                         : "SELECT o.id, o.class, (SELECT count(*) FROM zel_attribute a "
                           "WHERE a.object_id = o.id) FROM zel_object o";
            sql += filterSql(query, afterClass, values);
            sql += query.m_order == EZelObjectOrder::eByClass ? " ORDER BY o.class, o.id"
                                                              : " ORDER BY o.id";
            if (kObjects)
                sql += ", a.position";
            return sql;
        }

        // SQLite's code of the step: SQLITE_OK with a row, or at the end.
        int step() {
            const int rc = m_stmt.step();
            m_bRow = rc == SQLITE_ROW;
            if (rc == SQLITE_DONE)
                finish();
            return rc == SQLITE_ROW || rc == SQLITE_DONE ? SQLITE_OK : rc;
        }

        // Lets go of the statement, and with it of the snapshot.
        void finish() {
            m_bRow = false;
            if (m_stmt.prepared())
                m_stmt.reset();
        }

        // The item of the current row (and, for an object, of the rows of its
        // attributes after it); steps past it.
        TItem take() {
            if constexpr (kObjects) {
                veskx::CObj object(m_stmt.text(0), m_stmt.text(1));
                // Objects come in runs of a kind: room for as many attributes
                // as the last one had saves growing the list through one, two
                // and four.
                object.reserveAttributes(m_attributeHint);
                int rc = SQLITE_OK;
                do {
                    // A row without attribute (the outer join's NULL position).
                    if (!m_stmt.isNull(2))
                        object.setAttribute(m_stmt.view(3), m_stmt.view(4));
                    rc = step();
                } while (rc == SQLITE_OK && m_bRow && m_stmt.view(1) == object.getId());
                if (rc != SQLITE_OK)
                    fail(rc);
                m_attributeHint = object.getAttributes().size();
                return object;
            } else {
                CZelObjectSummary summary{m_stmt.text(0), m_stmt.text(1),
                                          static_cast<std::size_t>(m_stmt.integer(2))};
                if (const int rc = step(); rc != SQLITE_OK)
                    fail(rc);
                return summary;
            }
        }

        [[noreturn]] void fail(int rc) {
            const std::string message = m_database.m_db.message(rc);
            finish();
            m_database.storeFailure("cannot read", rc, message, __LINE__);
        }

        CZelSqliteObjectDatabase& m_database;
        CZelSqliteStatement m_stmt;
        const std::size_t m_nLimit;
        std::size_t m_nGiven = 0;
        // Whether the statement stands on a row not yet handed out.
        bool m_bRow = false;
        // The attribute count of the object handed out last.
        std::size_t m_attributeHint = 0;
    };

    enum EStatement {
        eDeleteAttributes,
        eDeleteAttributesFrom,
        eInsertObject,
        eUpdateClass,
        eUpdateAttribute,
        eUpsertAttribute,
        eDeleteObject,
        eDeleteObjectOfClass,
        eFindObject,
        eFindAttributes,
        eSavepoint,
        eRelease,
        eRollbackToSavepoint,
        eStatementCount
    };

    static const char* sql(EStatement which) {
        switch (which) {
            case eDeleteAttributes:
                return "DELETE FROM zel_attribute WHERE object_id = ?1";
            case eDeleteAttributesFrom:
                return "DELETE FROM zel_attribute WHERE object_id = ?1 AND position >= ?2";
            case eInsertObject:
                return "INSERT INTO zel_object (id, class) VALUES (?1, ?2) "
                       "ON CONFLICT (id) DO NOTHING";
            case eUpdateClass:
                return "UPDATE zel_object SET class = ?2 WHERE id = ?1 AND class IS NOT ?2";
            case eUpdateAttribute:
                return "UPDATE zel_attribute SET name = ?3, value = ?4 "
                       "WHERE object_id = ?1 AND position = ?2";
            case eUpsertAttribute:
                return "INSERT INTO zel_attribute (object_id, position, name, value) "
                       "VALUES (?1, ?2, ?3, ?4) ON CONFLICT (object_id, position) "
                       "DO UPDATE SET name = excluded.name, value = excluded.value";
            case eDeleteObject:
                return "DELETE FROM zel_object WHERE id = ?1";
            case eDeleteObjectOfClass:
                return "DELETE FROM zel_object WHERE id = ?1 AND class = ?2";
            case eFindObject:
                return "SELECT class FROM zel_object WHERE id = ?1";
            case eFindAttributes:
                return "SELECT name, value FROM zel_attribute WHERE object_id = ?1 "
                       "ORDER BY position";
            case eSavepoint:
                return "SAVEPOINT zel_write";
            case eRelease:
                return "RELEASE zel_write";
            case eRollbackToSavepoint:
                return "ROLLBACK TO zel_write";
            case eStatementCount:
                break;
        }
        return "";
    }

    // The cached statement, prepared at its first use. Throws on failure.
    CZelSqliteStatement& statement(EStatement which) {
        CZelSqliteStatement& stmt = m_statements[which];
        if (!stmt.prepared()) {
            const int rc = stmt.prepare(m_db, sql(which));
            if (rc != SQLITE_OK)
                storeFailure("cannot read", rc, m_db.message(rc), __LINE__);
        }
        return stmt;
    }

    // Runs one cached statement with the values (texts and integers) bound
    // in order; SQLite's code.
    template <class... TValues>
    int run(EStatement which, const TValues&... values) {
        CZelSqliteStatement& stmt = m_statements[which];
        int rc = stmt.prepared() ? SQLITE_OK : stmt.prepare(m_db, sql(which));
        // Every value of the statement is bound below before it steps.
        assert(!stmt.prepared() ||
               sqlite3_bind_parameter_count(stmt.get()) == static_cast<int>(sizeof...(values)));
        CZelStatementUse use(stmt, true);
        [[maybe_unused]] int index = 1;
        ((rc = rc == SQLITE_OK ? stmt.bind(index++, values) : rc), ...);
        if (rc == SQLITE_OK)
            rc = stmt.step();
        return rc == SQLITE_DONE ? SQLITE_OK : rc;
    }

    void open(bool allOrNothing) {
        std::lock_guard lock(m_mutex);
        requireWritable();
        requireNoCursor("cannot begin a transaction on");
        if (m_inTransaction)
            fail(eZelStoreFailure, "database " + quoted(m_path) + ": a transaction is already open",
                 __LINE__);
        const int rc = m_db.execute("BEGIN IMMEDIATE");
        if (rc != SQLITE_OK) {
            const std::string message = m_db.message(rc);
            dropOpenTransaction();
            storeFailure("cannot begin a transaction on", rc, message, __LINE__);
        }
        m_inTransaction = true;
        m_allOrNothing = allOrNothing;
        m_transactionLost = false;
        m_transactionWrites = {};
    }

    // The counts that a write which just succeeded goes to: the open
    // transaction's, or the committed ones for a write of its own.
    CZelWriteCounts& writesCountedNow() {
        return m_inTransaction ? m_transactionWrites : m_committedWrites;
    }

    // The class of the object stored under id, into storedClass; SQLite's code.
    int lookUpClass(const std::string& id, std::optional<std::string>& storedClass) {
        CZelSqliteStatement& stmt = m_statements[eFindObject];
        int rc = stmt.prepared() ? SQLITE_OK : stmt.prepare(m_db, sql(eFindObject));
        CZelStatementUse use(stmt);
        if (rc == SQLITE_OK)
            rc = stmt.bind(1, id);
        if (rc == SQLITE_OK)
            rc = stmt.step();
        if (rc == SQLITE_ROW)
            storedClass = stmt.text(0);
        return rc == SQLITE_ROW || rc == SQLITE_DONE ? SQLITE_OK : rc;
    }

    // Runs body, which returns SQLite's code, as one write: in a transaction
    // of its own, or under a savepoint inside the open transaction, so that a
    // failure undoes all of the write and nothing before it. In an
    // all-or-nothing transaction there is no savepoint: a failure rolls the
    // whole transaction back, as it does when SQLite itself gives the
    // transaction up (a full disk, no memory), and the transaction is lost
    // until rollback().
    template <class TBody>
    void write(const char* what, TBody&& body) {
        requireWritable();
        requireNoCursor(what);
        if (m_transactionLost)
            fail(eZelStoreFailure,
                 std::string(what) + " database " + quoted(m_path) + ": " + kLostTransaction,
                 __LINE__);
        const bool own = !m_inTransaction;
        const bool savepoint = !own && !m_allOrNothing;
        int rc = own ? m_db.execute("BEGIN IMMEDIATE") : savepoint ? run(eSavepoint) : SQLITE_OK;
        if (rc != SQLITE_OK) {
            const std::string message = m_db.message(rc);
            if (own)
                dropOpenTransaction();
            else
                noteLostTransaction();
            storeFailure(what, rc, message, __LINE__);
        }
        std::string message;
        try {
            rc = body();
        } catch (const std::bad_alloc&) {
            rc = SQLITE_NOMEM;
            message = "out of memory";
        }
        if (rc == SQLITE_OK)
            rc = own ? m_db.execute("COMMIT") : savepoint ? run(eRelease) : SQLITE_OK;
        if (rc == SQLITE_OK)
            return;
        if (message.empty())
            message = m_db.message(rc);
        if (own) {
            dropOpenTransaction();
        } else if (savepoint) {
            run(eRollbackToSavepoint);
            run(eRelease);
            noteLostTransaction();
        } else {
            dropOpenTransaction();
            m_transactionLost = true;
        }
        if (m_transactionLost)
            message += "; " + std::string(kLostTransaction);
        storeFailure(what, rc, message, __LINE__);
    }

    // After a failure inside the open transaction: when SQLite rolled all of
    // it back, later writes must not run outside it (each would be
    // committed at once), so the transaction is lost until rollback().
    void noteLostTransaction() {
        if (sqlite3_get_autocommit(m_db.get()))
            m_transactionLost = true;
    }

    // Runs a read; what the platform refuses of a stored row and memory
    // running out become the database's failure.
    template <class TBody>
    auto guardedRead(TBody&& body) -> decltype(body()) {
        try {
            return body();
        } catch (const veskx::CVeskxException& e) {
            fail(eZelStoreFailure,
                 "database " + quoted(m_path) + " holds an object that cannot be read: " +
                     static_cast<std::string>(e.ToString()),
                 __LINE__);
        } catch (const std::bad_alloc&) {
            fail(eZelStoreFailure, "out of memory while reading database " + quoted(m_path),
                 __LINE__);
        }
    }

    void dropOpenTransaction() {
        if (!sqlite3_get_autocommit(m_db.get()))
            m_db.execute("ROLLBACK");
    }

    // Puts the file back in rollback-journal form, the form of a file at
    // rest, when this is the last connection to it.
    void putAtRest() noexcept { zelsqlite::zelSqlitePutAtRest(m_db); }

    void requireWritable() const {
        if (m_readOnly)
            fail(eZelStoreFailure,
                 "database " + quoted(m_path) + " is open for reading only: " +
                     (m_openedForReading ? "it was opened for reading only"
                                         : "the file is read-only to this process"),
                 __LINE__);
        if (m_empty)
            fail(eZelStoreFailure,
                 "the database " + quoted(m_path) +
                     " is empty: nothing has been stored there (only a command that stores lays "
                     "it out)",
                 __LINE__);
    }

    // Writes wait for the cursors: a statement that reads while its own
    // connection writes would see some of the writes and not others.
    void requireNoCursor(const char* what) const {
        if (m_nCursors != 0)
            fail(eZelStoreFailure,
                 std::string(what) + " database " + quoted(m_path) +
                     ": a cursor reads it; close the cursor first",
                 __LINE__);
    }

    void requireTransaction() const {
        if (!m_inTransaction)
            fail(eZelStoreFailure, "database " + quoted(m_path) + ": no transaction is open",
                 __LINE__);
    }

    [[noreturn]] void readFailure(int rc, unsigned line) const {
        storeFailure("cannot read", rc, m_db.message(rc), line);
    }

    [[noreturn]] void storeFailure(const char* what, int rc, const std::string& message,
                                   unsigned line) const {
        if (zelSqliteIsBusy(rc))
            fail(eZelStoreFailure, "database " + quoted(m_path) + " is busy: " + message, line);
        fail(eZelStoreFailure, std::string(what) + " database " + quoted(m_path) + ": " + message,
             line);
    }

    const std::string m_path;
    CZelSqliteConnection m_db;
    // Declared after the connection, so that statements are finalised first.
    std::array<CZelSqliteStatement, eStatementCount> m_statements;
    const bool m_readOnly;
    bool m_openedForReading = false;
    // An empty file opened without laying it out: it holds no tables to
    // read, and every write is refused.
    const bool m_empty;
    bool m_inTransaction = false;
    // Whether the last write found its object stored (see putObject).
    bool m_lastFoundStored = false;
    // The writes committed, and those of the open transaction so far.
    CZelWriteCounts m_committedWrites;
    CZelWriteCounts m_transactionWrites;
    // The open transaction drops everything when one write fails.
    bool m_allOrNothing = false;
    // The open transaction was rolled back by a failed write: writes and
    // commit are refused until rollback().
    bool m_transactionLost = false;
    // Cursors open on the connection.
    std::size_t m_nCursors = 0;
    // The file this object's open made, while it may still be discarded.
    std::optional<zelsqlite::CZelSqliteFileId> m_made;
    // The file was removed (discardIfMadeEmpty): nothing is left to put at rest.
    bool m_discarded = false;
    mutable std::mutex m_mutex;
};

// Until it is released, removes the file that an open made when the open
// fails part-way (an exception leaves the scope). Declared before the
// connection, so that the file is removed once the connection is closed.
class CZelMadeFileGuard {
  public:
    explicit CZelMadeFileGuard(const std::string& path) : m_path(path) {}
    ~CZelMadeFileGuard() {
        if (m_made)
            zelsqlite::zelSqliteRemoveMadeFile(m_path, *m_made);
    }
    CZelMadeFileGuard(const CZelMadeFileGuard&) = delete;
    CZelMadeFileGuard& operator=(const CZelMadeFileGuard&) = delete;
    void guard(const std::optional<zelsqlite::CZelSqliteFileId>& made) { m_made = made; }
    // The file made, which the guard no longer removes.
    std::optional<zelsqlite::CZelSqliteFileId> release() noexcept {
        return std::exchange(m_made, std::nullopt);
    }

  private:
    const std::string& m_path;
    std::optional<zelsqlite::CZelSqliteFileId> m_made;
};

[[noreturn]] void openFailure(const std::string& path, int rc, const std::string& message) {
    if ((rc & 0xFF) == SQLITE_NOTADB)
        fail(eZelStoreFailure, quoted(path) + " is not a management database: " + message,
             __LINE__);
    if (zelSqliteIsBusy(rc))
        fail(eZelStoreFailure, "database " + quoted(path) + " is busy: " + message, __LINE__);
    fail(eZelStoreFailure, "cannot open database " + quoted(path) + ": " + message, __LINE__);
}

// The failure of an open that the open rules refused.
[[noreturn]] void openRefusal(const std::string& path,
                              const zelsqlite::CZelSqliteOpenError& refusal) {
    switch (refusal.m_failure) {
        case zelsqlite::EZelSqliteOpenFailure::eBadPath:
            fail(eZelStoreFailure,
                 "database path " + quoted(zelSafeEcho(path)) + " is empty or holds a NUL byte",
                 __LINE__);
        case zelsqlite::EZelSqliteOpenFailure::eForeignJournal:
            fail(eZelStoreFailure,
                 "cannot open database " + quoted(path) + ": its journal file " +
                     quoted(refusal.m_journal.m_path) + " belongs to another user (uid " +
                     std::to_string(refusal.m_journal.m_owner) +
                     ") than the database's owner, and SQLite would take changes from it into "
                     "the database; remove it, or ask its owner to",
                 __LINE__);
        case zelsqlite::EZelSqliteOpenFailure::eNotRegularFile:
            fail(eZelStoreFailure,
                 "cannot open database " + quoted(path) + ": it is " +
                     zelsqlite::zelSqliteFileTypeName(refusal.m_type) + ", not a regular file",
                 __LINE__);
        case zelsqlite::EZelSqliteOpenFailure::eMissing:
            fail(eZelStoreFailure,
                 "the database " + quoted(path) + " does not exist: nothing has been stored there",
                 __LINE__);
        case zelsqlite::EZelSqliteOpenFailure::eSqlite:
            break;
    }
    fail(eZelStoreFailure, "cannot open database " + quoted(path) + ": " + refusal.m_detail,
         __LINE__);
}

// Refuses a file whose pages are damaged. Run before an empty-looking file is
// laid out: a damaged schema page reads as no tables at all, and laying the
// schema out over it would overwrite what is left of the file.
void requireSoundPages(const CZelSqliteConnection& db, const std::string& path) {
    std::string detail;
    const int rc = zelsqlite::zelSqliteCheckStructure(db, detail);
    if (rc == SQLITE_OK)
        return;
    if (rc != SQLITE_CORRUPT)
        openFailure(path, rc, detail);
    fail(eZelStoreFailure, "database " + quoted(path) + " is damaged: " + detail, __LINE__);
}

// Why a reader that may not write could not read the file, for codes that
// say only that something would have to be written.
[[noreturn]] void readOnlyFailure(const std::string& path, int rc, const std::string& message) {
    if (zelsqlite::zelSqliteLacksLogFiles(path, rc))
        fail(eZelStoreFailure,
             "cannot read database " + quoted(path) +
                 ": it is in write-ahead-log form without its -wal and -shm files, which this "
                 "process may not make beside it, and without them no reader can be kept from a "
                 "writer's changes; a process that may write it (zelhost put) puts it back in a "
                 "form that every reader can read",
             __LINE__);
    if (rc == SQLITE_READONLY_RECOVERY)
        fail(eZelStoreFailure,
             "cannot read database " + quoted(path) +
                 ": its write-ahead log needs the recovery of a writer that ended without closing "
                 "it, which only a process that may write the database can make",
             __LINE__);
    openFailure(path, rc, message);
}

// The open's settings for path and options.
zelsqlite::CZelSqliteOpenRequest openRequest(const std::string& path,
                                             const CZelObjectDatabaseOptions& options) {
    zelsqlite::CZelSqliteOpenRequest request;
    switch (options.m_open) {
        case EZelDatabaseOpen::eCreate:
            request.m_open = zelsqlite::EZelSqliteOpen::eCreate;
            break;
        case EZelDatabaseOpen::eExisting:
            request.m_open = zelsqlite::EZelSqliteOpen::eExisting;
            break;
        case EZelDatabaseOpen::eReadOnly:
            request.m_open = zelsqlite::EZelSqliteOpen::eReadOnly;
            break;
    }
    request.m_busyTimeout = options.m_busyTimeout;
    request.m_noticeAfter = options.m_noticeAfter;
    request.m_notice = [notice = options.m_notice, path] {
        tellZelNotice(notice, zelDatabaseWaitNotice(path));
    };
    return request;
}

// The database of a connection opened for reading only. Read under SQLite's
// locks, never as an unlocked (immutable) file: a file at rest is in
// rollback-journal form and read under its shared lock, one in use by a
// writer through its -wal and -shm files, which SQLite reads without writing
// them when it may not.
std::unique_ptr<IZelObjectDatabase> openForReading(const std::string& path, CZelSqliteConnection db,
                                                   const CZelObjectDatabaseOptions& options) {
    EZelFileKind kind = EZelFileKind::eForeign;
    // A passing state (a writer setting the log up or recovering it) is
    // waited out within the busy timeout; a first read that finds the file
    // in the middle of a writer's switch between its journal forms (a header
    // in write-ahead-log form without its -wal and -shm yet, or a log it
    // would have to write) within the layer's short journal-switch wait.
    const zelsqlite::CZelSqliteReaderRetry retry(options.m_busyTimeout);
    int rc = zelsqlite::zelSqliteClassify(db, databaseLayout(), kind);
    while (retry.again(rc))
        rc = zelsqlite::zelSqliteClassify(db, databaseLayout(), kind);
    if (rc != SQLITE_OK)
        readOnlyFailure(path, rc, db.message(rc));
    requireKind(path, kind);
    const bool empty = kind == EZelFileKind::eEmpty;
    auto database = std::make_unique<CZelSqliteObjectDatabase>(path, std::move(db), true, empty);
    if (options.m_open == EZelDatabaseOpen::eReadOnly)
        database->noteOpenedForReading();
    return database;
}

// Refuses a path that is a symbolic link, unless the link and the file it
// names belong to this process's user: a link that another user placed (or
// one to another user's file) would have the store read or write a file that
// the caller did not name.
void requireOwnLink(const std::string& path) {
    struct stat link {};
    if (::lstat(path.c_str(), &link) != 0 || !S_ISLNK(link.st_mode))
        return;
    struct stat target {};
    if (::stat(path.c_str(), &target) != 0)
        fail(eZelStoreFailure,
             "database " + quoted(path) +
                 " is a symbolic link to nothing: it is not followed; give the file's own path",
             __LINE__);
    if (target.st_uid != ::geteuid() || link.st_uid != target.st_uid)
        fail(eZelStoreFailure,
             "database " + quoted(path) + " is a symbolic link " +
                 (link.st_uid != ::geteuid() ? std::string("of another user")
                                             : std::string("to a file of another user")) +
                 ": it is not followed; give the file's own path",
             __LINE__);
}

// Makes each missing folder above path, for its owner only.
void makeFolders(const std::string& path) {
    const std::string folder =
        path.substr(0, path.find_last_of('/') == std::string::npos ? 0 : path.find_last_of('/'));
    for (std::size_t slash = folder.find('/', 1);; slash = folder.find('/', slash + 1)) {
        const std::string part = folder.substr(0, slash);
        if (!part.empty() && ::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
            const int error = errno;
            struct stat info {};
            if (::stat(part.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
                fail(eZelStoreFailure,
                     "cannot make the folder " + quoted(part) + " of database " + quoted(path) +
                         ": " + std::generic_category().message(error),
                     __LINE__);
        }
        if (slash == std::string::npos)
            return;
    }
}

}  // namespace

std::string zelDatabaseWaitNotice(const std::string& path) {
    return "waiting for the database \"" + zelSafeEcho(path) + "\" held by another connection";
}

std::unique_ptr<IZelObjectDatabase> openZelSqliteObjectDatabase(
    const std::string& path, const CZelObjectDatabaseOptions& options) {
    if (path.empty() || path.find('\0') != std::string::npos)
        fail(eZelStoreFailure,
             "database path " + quoted(zelSafeEcho(path)) + " is empty or holds a NUL byte",
             __LINE__);
    requireOwnLink(path);
    const EZelDatabaseOpen mode = options.m_open;
    if (mode == EZelDatabaseOpen::eCreate && options.m_makeFolders)
        makeFolders(path);
    // A file made here that cannot be opened as a database is not left.
    CZelMadeFileGuard madeGuard(path);
    // Only a command that stores makes a file (for its owner only); the
    // others name none that is not there. A file this process may read but
    // not write is opened for reading.
    zelsqlite::CZelSqliteOpened opened;
    if (zelsqlite::CZelSqliteOpenError refusal;
        !zelsqlite::zelSqliteOpen(path, openRequest(path, options), opened, refusal))
        openRefusal(path, refusal);
    if (IZelDatabaseObserver* observer = options.m_pObserver;
        observer != nullptr && opened.m_db.wait() != nullptr)
        opened.m_db.wait()->hearPauses([observer](bool started, std::chrono::nanoseconds paused) {
            observer->lockWaited(started, paused);
        });
    madeGuard.guard(opened.m_made);
    if (opened.m_readOnly)
        return openForReading(path, std::move(opened.m_db), options);
    CZelSqliteConnection& db = opened.m_db;
    EZelFileKind kind = EZelFileKind::eForeign;
    std::string message;
    int rc = zelsqlite::zelSqliteClassify(db, databaseLayout(), kind);
    if (rc != SQLITE_OK)
        message = db.message(rc);
    if (rc == SQLITE_OK && kind == EZelFileKind::eEmpty) {
        requireSoundPages(db, path);
        // Only a command that stores lays a file out; for the others it
        // holds no objects and stays as it is.
        if (mode != EZelDatabaseOpen::eCreate)
            return std::make_unique<CZelSqliteObjectDatabase>(path, std::move(db), false, true);
        rc = zelsqlite::zelSqliteLayOut(db, databaseLayout(), kind, message);
    }
    if (rc != SQLITE_OK)
        openFailure(path, rc, message);
    requireKind(path, kind);
    rc = zelsqlite::zelSqliteUseWriteAheadLog(db);
    if (rc == SQLITE_OK)
        rc = db.execute("PRAGMA synchronous = FULL; PRAGMA temp_store = MEMORY");
    if (rc != SQLITE_OK)
        openFailure(path, rc, db.message(rc));
    auto database = std::make_unique<CZelSqliteObjectDatabase>(path, std::move(db), false, false);
    if (const std::optional<zelsqlite::CZelSqliteFileId> madeHere = madeGuard.release())
        database->noteMade(*madeHere);
    return database;
}

}  // namespace nxzel::host
