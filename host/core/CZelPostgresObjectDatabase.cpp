// The management database kept on a PostgreSQL server, through libpq.
#include "host/CZelPostgresObjectDatabase.h"

#include <arpa/inet.h>
#include <libpq-fe.h>
#include <poll.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_set>
#include <utility>
#include <vector>

#include "CZelObjectFilterSql.h"
#include "host/CZelPostgresLocation.h"
#include "host/CZelSafeText.h"
#include "nxzelclient/CZelException.h"
#include "veskx/CVeskxException.h"

namespace nxzel::host {

namespace {

constexpr const char* kSourcePath = "host/CZelPostgresObjectDatabase";
// The row that marks a schema as a management database, and its version.
constexpr const char* kApplication = "zel management objects";
constexpr int kSchemaVersion = 1;
// Objects of a beginAllOrNothing() transaction written by one statement per
// table, under a savepoint, between two syncs of the pipeline.
constexpr std::size_t kWholeBatch = 256;
// Objects that one committed transaction adds or removes before the server is
// asked to analyse the tables again (it samples a bounded number of rows: a
// fifth of a second on a million attribute rows, against more than half a
// second for the put of 10,000 objects). A replacement leaves the number
// of rows as it was, and is not counted.
constexpr std::uint64_t kAnalyzeAfter = 10000;
// Taken while a schema is checked and laid out ("ZELO").
constexpr const char* kLayoutLock = "SELECT pg_advisory_xact_lock(1514490959)";

// Type identifiers of the server's built-in types.
constexpr Oid kByteaOid = 17;
constexpr Oid kByteaArrayOid = 1001;
constexpr Oid kIntegerOid = 23;
constexpr Oid kIntegerArrayOid = 1007;

// Every text is kept as bytea, so that every byte (NUL included) survives
// and order is byte order.
constexpr const char* kCreateSchema =
    "CREATE TABLE zel_schema ("
    "  application text NOT NULL,"
    "  version integer NOT NULL);"
    "CREATE TABLE zel_object ("
    "  id bytea PRIMARY KEY,"
    "  class bytea NOT NULL);"
    "CREATE INDEX zel_object_by_class ON zel_object (class, id);"
    "CREATE TABLE zel_attribute ("
    "  object_id bytea NOT NULL,"
    "  position integer NOT NULL,"
    "  name bytea NOT NULL,"
    "  value bytea NOT NULL,"
    "  PRIMARY KEY (object_id, position));";

std::string quoted(const std::string& text) {
    return "\"" + text + "\"";
}

[[noreturn]] void fail(EZelExceptionCode code, const std::string& message, unsigned line) {
    throw CZelException(code, EZelExceptionCode2String(code), message.c_str(), kSourcePath, line,
                        nullptr);
}

// A message of libpq or the server, on one line and without the trailing
// line feed.
std::string oneLine(const char* message) {
    std::string text = message ? message : "";
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    std::string line;
    for (const char c : text) {
        if (c == '\n' || c == '\t') {
            if (!line.empty() && line.back() != ' ')
                line += ' ';
        } else {
            line += c;
        }
    }
    return line;
}

struct CResultFree {
    void operator()(PGresult* result) const { PQclear(result); }
};
using CZelPgResult = std::unique_ptr<PGresult, CResultFree>;

struct CConnectionFinish {
    void operator()(PGconn* conn) const { PQfinish(conn); }
};
using CZelPgConnection = std::unique_ptr<PGconn, CConnectionFinish>;

// One bound parameter: bytes in binary form with their type.
struct CZelPgValue {
    std::string m_bytes;
    Oid m_type = kByteaOid;
};

// A one-dimensional bytea[] in the server's binary form.
class CZelPgArray {
  public:
    explicit CZelPgArray(std::size_t count, Oid element = kByteaOid) {
        put(1);  // dimensions
        put(0);  // no NULL element
        put(static_cast<std::uint32_t>(element));
        put(static_cast<std::uint32_t>(count));
        put(1);  // lower bound
    }
    void add(const std::string& element) {
        put(static_cast<std::uint32_t>(element.size()));
        m_bytes += element;
    }
    CZelPgValue value() && { return {std::move(m_bytes), kByteaArrayOid}; }

  protected:
    void put(std::uint32_t number) {
        const std::uint32_t network = htonl(number);
        m_bytes.append(reinterpret_cast<const char*>(&network), sizeof network);
    }
    std::string m_bytes;
};

// A one-dimensional array made element by element, its length set at the
// end: bytea[] of texts, or integer[] of numbers.
class CZelPgArrayBuilder : private CZelPgArray {
  public:
    explicit CZelPgArrayBuilder(Oid element) : CZelPgArray(0, element), m_element(element) {}
    void add(const std::string& element) {
        CZelPgArray::add(element);
        ++m_nCount;
    }
    void addInteger(std::uint32_t number) {
        put(4);
        put(number);
        ++m_nCount;
    }
    std::size_t size() const { return m_nCount; }
    CZelPgValue value() && {
        const std::uint32_t network = htonl(static_cast<std::uint32_t>(m_nCount));
        std::memcpy(m_bytes.data() + 12, &network, sizeof network);
        return {std::move(m_bytes), m_element == kIntegerOid ? kIntegerArrayOid : kByteaArrayOid};
    }

  private:
    Oid m_element;
    std::size_t m_nCount = 0;
};

// One statement of a pipeline: a prepared one by its index, or a fixed
// command without parameters.
struct CZelPgCommand {
    int m_statement = -1;
    const char* m_szCommand = nullptr;
    std::vector<CZelPgValue> m_values;
};

// The text of a binary bytea column.
std::string bytesOf(const PGresult* result, int row, int column) {
    return std::string(PQgetvalue(result, row, column),
                       static_cast<std::size_t>(PQgetlength(result, row, column)));
}

// A binary bigint column.
std::int64_t bigintOf(const PGresult* result, int row, int column) {
    std::uint64_t value = 0;
    const auto* bytes = reinterpret_cast<const unsigned char*>(PQgetvalue(result, row, column));
    for (int i = 0; i < PQgetlength(result, row, column); ++i)
        value = (value << 8) | bytes[i];
    return static_cast<std::int64_t>(value);
}

bool succeeded(const PGresult* result) {
    const ExecStatusType status = PQresultStatus(result);
    return status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
}

// What a schema holds before anything is written to it.
enum class EZelSchemaKind { eEmpty, eDatabase, eForeign, eNewerSchema, eOlderSchema, eDamaged };

enum EStatement {
    eUpsertObject,
    eDeleteAttributes,
    eReplaceAttributes,
    eDeleteObject,
    eDeleteObjectOfClass,
    eFindObject,
    eBegin,
    eCommit,
    eSavepoint,
    eRelease,
    eUpsertObjects,
    eReplaceAttributesOfObjects,
    eSavepointBatch,
    eReleaseBatch,
    eRollbackBatch,
    eStatementCount
};

struct CZelPgStatement {
    const char* m_szName;
    const char* m_szSql;
    int m_nParams;
    std::array<Oid, 5> m_types;
};

constexpr std::array<CZelPgStatement, eStatementCount> kStatements = {{
    // Answers whether it inserted the row: a row that the conflict updated
    // carries the lock the update took on it (a transaction id in xmax).
    {"zel_upsert_object",
     "INSERT INTO zel_object (id, class) VALUES ($1, $2) "
     "ON CONFLICT (id) DO UPDATE SET class = EXCLUDED.class RETURNING xmax = 0",
     2,
     {kByteaOid, kByteaOid, 0}},
    {"zel_delete_attributes", "DELETE FROM zel_attribute WHERE object_id = $1", 1, {kByteaOid}},
    // The attribute rows of one object replaced in one statement: the
    // deletion runs first (the insertion waits for its count), and the
    // statement's snapshot is taken after the upsert before it has locked
    // the object row, so it sees the rows of every earlier writer.
    {"zel_replace_attributes",
     "WITH dropped AS (DELETE FROM zel_attribute WHERE object_id = $1 RETURNING 1) "
     "INSERT INTO zel_attribute (object_id, position, name, value) "
     "SELECT $1, (t.position - 1)::integer, t.name, t.value "
     "FROM unnest($2::bytea[], $3::bytea[]) WITH ORDINALITY AS t(name, value, position) "
     "WHERE (SELECT count(*) FROM dropped) >= 0",
     3,
     {kByteaOid, kByteaArrayOid, kByteaArrayOid}},
    {"zel_delete_object", "DELETE FROM zel_object WHERE id = $1", 1, {kByteaOid}},
    {"zel_delete_object_of_class",
     "DELETE FROM zel_object WHERE id = $1 AND class = $2",
     2,
     {kByteaOid, kByteaOid, 0}},
    {"zel_find_object",
     "SELECT o.class, a.name, a.value FROM zel_object o "
     "LEFT JOIN zel_attribute a ON a.object_id = o.id WHERE o.id = $1 ORDER BY a.position",
     1,
     {kByteaOid}},
    // Prepared too, so that a write's pipeline parses nothing.
    {"zel_begin", "BEGIN", 0, {}},
    {"zel_commit", "COMMIT", 0, {}},
    {"zel_savepoint", "SAVEPOINT zel_write", 0, {}},
    {"zel_release", "RELEASE SAVEPOINT zel_write", 0, {}},
    // A batch of a beginAllOrNothing() transaction: distinct identifiers,
    // their classes; then every identifier, and the attribute rows of them
    // all (identifier, position, name, value). As for one object, the
    // upsert's row locks serialise writers of each identifier, and the
    // replacement's snapshot, taken after them, sees what the last of them
    // committed.
    {"zel_upsert_objects",
     "WITH written AS (INSERT INTO zel_object (id, class) "
     "SELECT * FROM unnest($1::bytea[], $2::bytea[]) "
     "ON CONFLICT (id) DO UPDATE SET class = EXCLUDED.class RETURNING xmax = 0 AS inserted) "
     "SELECT count(*) FILTER (WHERE NOT inserted) FROM written",
     2,
     {kByteaArrayOid, kByteaArrayOid}},
    {"zel_replace_attributes_of_objects",
     "WITH dropped AS (DELETE FROM zel_attribute WHERE object_id = ANY($1::bytea[]) RETURNING 1) "
     "INSERT INTO zel_attribute (object_id, position, name, value) "
     "SELECT * FROM unnest($2::bytea[], $3::integer[], $4::bytea[], $5::bytea[]) "
     "WHERE (SELECT count(*) FROM dropped) >= 0",
     5,
     {kByteaArrayOid, kByteaArrayOid, kIntegerArrayOid, kByteaArrayOid, kByteaArrayOid}},
    {"zel_savepoint_batch", "SAVEPOINT zel_batch", 0, {}},
    {"zel_release_batch", "RELEASE SAVEPOINT zel_batch", 0, {}},
    {"zel_rollback_batch", "ROLLBACK TO SAVEPOINT zel_batch", 0, {}},
}};

// Thrown inside the class when the connection is gone, so that the call can
// be redone on a new one.
struct CZelConnectionLost {
    std::string m_message;
    // The write's COMMIT was sent and its answer never came, after no
    // refusal of the server: it may or may not be stored.
    bool m_bOutcomeUnknown = false;
};

// Said of a write whose connection was lost between sending its COMMIT and
// the answer.
constexpr const char* kOutcomeUnknown =
    "; the connection was lost after the write was sent, so it may or may not be stored";

// The WHERE clause of a query over zel_object o (zelObjectFilterSql), its
// values appended to values as bound parameters $1, $2, ...
std::string filterSql(const CZelObjectQuery& query, const std::optional<std::string>& afterClass,
                      std::vector<CZelPgValue>& values) {
    return zelObjectFilterSql(query, afterClass, [&](const std::string& value) {
        values.push_back({value, kByteaOid});
        return "$" + std::to_string(values.size());
    });
}

class CZelPostgresObjectDatabase final : public IZelObjectDatabase {
  public:
    CZelPostgresObjectDatabase(std::string location, std::vector<std::string> secrets,
                               CZelPgConnection conn, const CZelObjectDatabaseOptions& options,
                               bool readOnly)
        : m_location(std::move(location)),
          m_secrets(std::move(secrets)),
          m_conn(std::move(conn)),
          m_busyTimeout(options.m_busyTimeout),
          m_readOnly(readOnly),
          m_pObserver(options.m_pObserver) {
        prepareAll();
    }

    ~CZelPostgresObjectDatabase() override {
        if (m_inTransaction && m_conn) {
            if (m_whole)
                dropPipeline();
            const CZelPgResult rolledBack(PQexec(m_conn.get(), "ROLLBACK"));
        }
    }

    const std::string& location() const override { return m_location; }
    bool readOnly() const override { return m_readOnly; }

    bool connectionBroken() noexcept override {
        std::lock_guard lock(m_mutex);
        PGconn* conn = m_conn.get();
        if (conn == nullptr || PQstatus(conn) == CONNECTION_BAD)
            return true;
        // Only an idle connection is looked at: what the server sent while
        // nothing was asked is a notice, or its last words before it closed
        // the connection (a terminated backend, a restart). Reading the end
        // of the stream marks the connection bad; a few reads take a last
        // message and the end that follows it.
        if (m_inTransaction || m_nCursors != 0 || PQtransactionStatus(conn) != PQTRANS_IDLE)
            return false;
        for (int reads = 0; reads < 4; ++reads) {
            pollfd ready{PQsocket(conn), POLLIN, 0};
            if (ready.fd < 0 || ::poll(&ready, 1, 0) <= 0)
                break;
            if (PQconsumeInput(conn) == 0 || PQstatus(conn) == CONNECTION_BAD)
                return true;
        }
        return false;
    }

    void begin() override {
        std::lock_guard lock(m_mutex);
        open(false);
    }

    void beginAllOrNothing() override {
        std::lock_guard lock(m_mutex);
        open(true);
    }

    void commit() override {
        std::lock_guard lock(m_mutex);
        requireNoCursor("cannot commit to");
        m_bLastOutcomeUnknown = false;
        if (m_transactionLost) {
            m_transactionLost = false;
            fail(eZelStoreFailure, lostTransactionMessage(), __LINE__);
        }
        requireTransaction();
        if (m_whole) {
            try {
                settleWhole();
            } catch (const CZelException&) {
                // Over either way; after a lost connection, rollback() is
                // quiet as after any lost transaction.
                m_whole = false;
                m_wholeFailure.clear();
                m_inTransaction = false;
                throw;
            }
            m_whole = false;
        }
        m_inTransaction = false;
        const CZelWriteCounts written = std::exchange(m_transactionWrites, {});
        try {
            exec("COMMIT");
        } catch (const CZelConnectionLost& lost) {
            m_bLastOutcomeUnknown = true;
            storeFailure("cannot commit to",
                         lost.m_message +
                             "; the connection was lost during the commit, so the transaction "
                             "may or may not be stored",
                         __LINE__);
        }
        m_committedWrites.m_nInserted += written.m_nInserted;
        m_committedWrites.m_nReplaced += written.m_nReplaced;
        m_committedWrites.m_nRemoved += written.m_nRemoved;
        if (written.m_nInserted + written.m_nRemoved >= kAnalyzeAfter)
            analyzeTables();
    }

    void rollback() override {
        std::lock_guard lock(m_mutex);
        requireNoCursor("cannot roll back");
        if (m_transactionLost) {
            m_transactionLost = false;
            return;
        }
        requireTransaction();
        if (m_whole) {
            try {
                settleWhole();
            } catch (const CZelException&) {
                // The transaction is over already: the failed write ended
                // it, or the connection dropped with it.
                m_whole = false;
                m_wholeFailure.clear();
                m_transactionLost = false;
                m_inTransaction = false;
                return;
            }
            m_whole = false;
        }
        m_inTransaction = false;
        try {
            exec("ROLLBACK");
        } catch (const CZelConnectionLost&) {
            // The server drops a transaction whose connection ends.
        }
    }

    bool inTransaction() const override {
        std::lock_guard lock(m_mutex);
        return m_inTransaction;
    }

    bool lastWriteOutcomeUnknown() const override {
        std::lock_guard lock(m_mutex);
        return m_bLastOutcomeUnknown;
    }

    void putObject(const veskx::CObj& object) override {
        if (object.getClassName().empty() || object.getId().empty()) {
            fail(eZelInvalidArgument,
                 "cannot store an object without " +
                     std::string(object.getClassName().empty() ? "class name" : "identifier") +
                     " in database " + quoted(m_location),
                 __LINE__);
        }
        std::lock_guard lock(m_mutex);
        m_bLastOutcomeUnknown = false;
        if (m_inTransaction && m_whole) {
            requireWritable();
            requireNoCursor("cannot write to");
            if (m_wholeFailure.empty())
                sendWhole(object);
            return;
        }
        const std::vector<CZelPgResult> results = write("cannot write to", objectCommands(object));
        const bool inserted = !results.empty() && PQntuples(results.front().get()) == 1 &&
                              PQgetlength(results.front().get(), 0, 0) == 1 &&
                              *PQgetvalue(results.front().get(), 0, 0) != 0;
        CZelWriteCounts& counts = writesCountedNow();
        ++(inserted ? counts.m_nInserted : counts.m_nReplaced);
    }

    bool removeObject(const std::string& id, const std::optional<std::string>& className) override {
        std::lock_guard lock(m_mutex);
        m_bLastOutcomeUnknown = false;
        settleWhole();
        std::vector<CZelPgCommand> commands;
        if (className) {
            commands.push_back(
                {eDeleteObjectOfClass, nullptr, {{id, kByteaOid}, {*className, kByteaOid}}});
        } else {
            commands.push_back({eDeleteObject, nullptr, {{id, kByteaOid}}});
        }
        // Runs only when the object row was there to delete (and so is
        // locked by this transaction now).
        commands.push_back({eDeleteAttributes, nullptr, {{id, kByteaOid}}});
        std::vector<CZelPgResult> results = write("cannot remove from", commands, true);
        if (!results.empty())
            ++writesCountedNow().m_nRemoved;
        return !results.empty();
    }

    std::optional<veskx::CObj> findObject(const std::string& id) override {
        std::lock_guard lock(m_mutex);
        settleWhole();
        CZelPgResult result = read(eFindObject, {{id, kByteaOid}});
        return guardedRead([&]() -> std::optional<veskx::CObj> {
            const int rows = PQntuples(result.get());
            if (rows == 0)
                return std::nullopt;
            veskx::CObj found(bytesOf(result.get(), 0, 0), id);
            for (int row = 0; row < rows; ++row) {
                if (!PQgetisnull(result.get(), row, 1))
                    found.setAttribute(bytesOf(result.get(), row, 1),
                                       bytesOf(result.get(), row, 2));
            }
            return found;
        });
    }

    std::unique_ptr<IZelObjectCursor> openObjectCursor(const CZelObjectQuery& query) override {
        return std::make_unique<CZelPgCursor<veskx::CObj>>(*this, query);
    }

    std::unique_ptr<IZelSummaryCursor> openSummaryCursor(const CZelObjectQuery& query) override {
        return std::make_unique<CZelPgCursor<CZelObjectSummary>>(*this, query);
    }

    std::uint64_t countObjects(const CZelObjectQuery& counted) override {
        const std::optional<std::string> afterClass = zelAfterClassName(counted, m_location);
        std::vector<CZelPgValue> values;
        std::string sql = "SELECT 1 FROM zel_object o" + filterSql(counted, afterClass, values);
        if (counted.m_nLimit != 0)
            sql += " LIMIT " + std::to_string(counted.m_nLimit);
        sql = "SELECT count(*) FROM (" + sql + ") AS counted";
        std::lock_guard lock(m_mutex);
        settleWhole();
        const CZelPgResult result =
            redoOnceWhenLost("cannot read", [&] { return query(sql, values); });
        return static_cast<std::uint64_t>(bigintOf(result.get(), 0, 0));
    }

    CZelDatabaseDescription describe() override {
        CZelDatabaseDescription description;
        description.m_engine = "postgresql";
        description.m_nLayoutVersion = kSchemaVersion;
        std::lock_guard lock(m_mutex);
        settleWhole();
        const CZelPgResult result = redoOnceWhenLost("cannot read", [&] {
            return query("SELECT class, count(*) FROM zel_object GROUP BY class ORDER BY class",
                         {});
        });
        guardedRead([&] {
            for (int row = 0; row < PQntuples(result.get()); ++row) {
                const auto count = static_cast<std::uint64_t>(bigintOf(result.get(), row, 1));
                description.m_objectsPerClass.emplace_back(bytesOf(result.get(), row, 0), count);
                description.m_nObjects += count;
            }
        });
        return description;
    }

    CZelWriteCounts writeCounts() const override {
        std::lock_guard lock(m_mutex);
        return m_committedWrites;
    }

    CZelWriteCounts transactionWriteCounts() override {
        std::lock_guard lock(m_mutex);
        if (!m_inTransaction)
            return {};
        settleWhole();
        return m_transactionWrites;
    }

  private:
    // A cursor declared on the server (DECLARE ... NO SCROLL CURSOR), read
    // kFetchRows rows at a time, so that neither side holds more than a batch.
    // A declared cursor reads the snapshot of its declaration. Outside a
    // transaction, the first cursor opens a REPEATABLE READ, READ ONLY one
    // that lasts until the last cursor closes, so that the other reads of
    // the connection meanwhile see the same snapshot; inside the caller's
    // transaction it reads there (and sees the transaction's writes).
    template <class TItem>
    class CZelPgCursor final : public IZelCursor<TItem> {
      public:
        CZelPgCursor(CZelPostgresObjectDatabase& database, const CZelObjectQuery& query)
            : m_database(database), m_nLimit(query.m_nLimit) {
            const std::optional<std::string> afterClass =
                zelAfterClassName(query, database.m_location);
            std::vector<CZelPgValue> values;
            const std::string sql = cursorSql(query, afterClass, values);
            std::lock_guard lock(database.m_mutex);
            database.settleWhole();
            m_name = "zel_cursor_" + std::to_string(++database.m_nCursorNames);
            const std::string declare = "DECLARE " + m_name + " NO SCROLL CURSOR FOR " + sql;
            try {
                database.redoOnceWhenLost("cannot read", [&] {
                    if (!database.m_inTransaction && !database.m_readTransaction) {
                        database.exec("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY");
                        database.m_readTransaction = true;
                    }
                    database.query(declare, values);
                });
            } catch (...) {
                database.endReadTransaction();
                throw;
            }
            m_nConnection = database.m_nConnection;
            ++database.m_nCursors;
        }

        ~CZelPgCursor() override {
            std::lock_guard lock(m_database.m_mutex);
            --m_database.m_nCursors;
            if (m_nConnection == m_database.m_nConnection) {
                try {
                    m_database.exec(("CLOSE " + m_name).c_str());
                } catch (...) {
                    // A connection that dropped is made anew by the next call.
                }
            }
            m_database.endReadTransaction();
        }

        CZelPgCursor(const CZelPgCursor&) = delete;
        CZelPgCursor& operator=(const CZelPgCursor&) = delete;

        std::optional<TItem> next() override {
            std::lock_guard lock(m_database.m_mutex);
            if (m_bDone || (m_nLimit != 0 && m_nGiven == m_nLimit) || !haveRow()) {
                m_bDone = true;
                return std::nullopt;
            }
            ++m_nGiven;
            return m_database.guardedRead([&] { return take(); });
        }

      private:
        static constexpr bool kObjects = std::is_same_v<TItem, veskx::CObj>;
        static constexpr int kFetchRows = 1000;

        static std::string cursorSql(const CZelObjectQuery& query,
                                     const std::optional<std::string>& afterClass,
                                     std::vector<CZelPgValue>& values) {
            std::string sql = kObjects
                                  ? "SELECT o.class, o.id, a.name, a.value FROM zel_object o "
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

        // Whether a row is there to read, fetching the next batch when the
        // last one is used up.
        bool haveRow() {
            if (m_result && m_nRow < PQntuples(m_result.get()))
                return true;
            if (m_bLastBatch)
                return false;
            if (m_nConnection != m_database.m_nConnection) {
                m_bDone = true;
                m_database.storeFailure("cannot read",
                                        "the connection was lost while a cursor read it", __LINE__);
            }
            m_result.reset();
            m_nRow = 0;
            try {
                m_result = m_database.query(
                    "FETCH FORWARD " + std::to_string(kFetchRows) + " FROM " + m_name, {});
            } catch (const CZelConnectionLost& lost) {
                m_bDone = true;
                m_database.lostWhileReading(lost.m_message);
            } catch (...) {
                m_bDone = true;
                throw;
            }
            const int rows = PQntuples(m_result.get());
            m_bLastBatch = rows < kFetchRows;
            return rows > 0;
        }

        std::string_view view(int column) const {
            return {PQgetvalue(m_result.get(), m_nRow, column),
                    static_cast<std::size_t>(PQgetlength(m_result.get(), m_nRow, column))};
        }

        // The item of the current row (and, for an object, of the rows of its
        // attributes after it); moves past it.
        TItem take() {
            if constexpr (kObjects) {
                veskx::CObj object(std::string(view(0)), std::string(view(1)));
                do {
                    if (!PQgetisnull(m_result.get(), m_nRow, 2))
                        object.setAttribute(view(2), view(3));
                    ++m_nRow;
                } while (haveRow() && view(1) == object.getId());
                return object;
            } else {
                CZelObjectSummary summary{
                    std::string(view(0)), std::string(view(1)),
                    static_cast<std::size_t>(bigintOf(m_result.get(), m_nRow, 2))};
                ++m_nRow;
                return summary;
            }
        }

        CZelPostgresObjectDatabase& m_database;
        const std::size_t m_nLimit;
        std::string m_name;
        // The connection the cursor was declared on (see m_nConnection of the
        // database).
        std::uint64_t m_nConnection = 0;
        CZelPgResult m_result;
        int m_nRow = 0;
        std::size_t m_nGiven = 0;
        bool m_bLastBatch = false;
        bool m_bDone = false;
    };

    // Runs sql with values bound as binary parameters, results in binary.
    // Throws CZelConnectionLost when the connection is gone, else the
    // database's failure.
    CZelPgResult query(const std::string& sql, const std::vector<CZelPgValue>& values) {
        std::vector<const char*> texts;
        std::vector<int> lengths;
        std::vector<int> formats;
        std::vector<Oid> types;
        for (const CZelPgValue& value : values) {
            texts.push_back(value.m_bytes.data());
            lengths.push_back(static_cast<int>(value.m_bytes.size()));
            formats.push_back(1);
            types.push_back(value.m_type);
        }
        CZelPgResult result(PQexecParams(m_conn.get(), sql.c_str(), static_cast<int>(values.size()),
                                         types.data(), texts.data(), lengths.data(), formats.data(),
                                         1));
        if (succeeded(result.get()))
            return result;
        const std::string message = serverMessage(result.get());
        if (PQstatus(m_conn.get()) == CONNECTION_BAD)
            throw CZelConnectionLost{message};
        storeFailure("cannot read", message, __LINE__);
    }

    // Ends the read transaction of the cursors once the last is closed.
    // Never throws: a connection that dropped is made anew by the next call.
    void endReadTransaction() noexcept {
        if (m_nCursors != 0 || !m_readTransaction)
            return;
        m_readTransaction = false;
        try {
            exec("COMMIT");
        } catch (...) {
        }
    }

    // Has the server analyse both tables after a commit that changed many
    // rows, so that the plans of the next reads (of this host or another)
    // are made for what the tables hold now rather than when the server last
    // sampled them. The commit stands either way: a refusal (a user who does
    // not own the tables, say) or a lost connection is ignored, and the next
    // call makes a new connection.
    void analyzeTables() noexcept {
        try {
            exec("ANALYZE zel_object, zel_attribute");
        } catch (...) {
        }
    }

    // The connection dropped while a cursor read: inside the caller's
    // transaction that transaction is lost; outside, the next call makes a
    // new connection.
    [[noreturn]] void lostWhileReading(const std::string& message) {
        if (m_inTransaction) {
            m_inTransaction = false;
            m_transactionLost = true;
            fail(eZelStoreFailure, lostTransactionMessage() + ": " + message, __LINE__);
        }
        storeFailure("cannot read", "the connection was lost while a cursor read it: " + message,
                     __LINE__);
    }

    // Writes wait for the cursors, which read in a transaction of their own
    // or in the caller's.
    void requireNoCursor(const char* what) const {
        if (m_nCursors != 0)
            storeFailure(what, "a cursor reads it; close the cursor first", __LINE__);
    }

    // One entry of a beginAllOrNothing() transaction's pipeline, in the order the
    // server answers: the write of a batch of objects (kept to name the one
    // that failed, and the number of statements sent for it), or a sync (no
    // statements).
    struct CZelPgInFlight {
        std::vector<veskx::CObj> m_objects;
        int m_nResults = 0;
    };

    // The statements that write one object on its own.
    std::vector<CZelPgCommand> objectCommands(const veskx::CObj& object) const {
        std::vector<CZelPgCommand> commands;
        try {
            commands.reserve(3);
            // The row lock that the upsert takes serialises writers of the
            // identifier; the statements after it see what the last of them
            // committed.
            commands.push_back({eUpsertObject,
                                nullptr,
                                {{object.getId(), kByteaOid}, {object.getClassName(), kByteaOid}}});
            const auto& attributes = object.getAttributes();
            if (attributes.empty()) {
                commands.push_back({eDeleteAttributes, nullptr, {{object.getId(), kByteaOid}}});
            } else {
                CZelPgArray names(attributes.size());
                CZelPgArray values(attributes.size());
                for (const auto& [name, value] : attributes) {
                    names.add(name);
                    values.add(value);
                }
                commands.push_back({eReplaceAttributes,
                                    nullptr,
                                    {{object.getId(), kByteaOid},
                                     std::move(names).value(),
                                     std::move(values).value()}});
            }
        } catch (const std::bad_alloc&) {
            fail(eZelStoreFailure, "out of memory while writing to database " + quoted(m_location),
                 __LINE__);
        }
        return commands;
    }

    static std::string label(const veskx::CObj& object) {
        return zelSafeEcho(object.getClassName()) + " " + quoted(zelSafeEcho(object.getId()));
    }

    void open(bool whole) {
        requireWritable();
        requireNoCursor("cannot begin a transaction on");
        if (m_inTransaction)
            fail(eZelStoreFailure,
                 "database " + quoted(m_location) + ": a transaction is already open", __LINE__);
        m_transactionLost = false;
        redoOnceWhenLost("cannot begin a transaction on", [&] { exec("BEGIN"); });
        m_inTransaction = true;
        m_whole = whole;
        m_wholeFailure.clear();
        m_transactionWrites = {};
    }

    // The counts that a write which just succeeded goes to: the open
    // transaction's, or the committed ones for a write of its own.
    CZelWriteCounts& writesCountedNow() {
        return m_inTransaction ? m_transactionWrites : m_committedWrites;
    }

    // Adds one write of a beginAllOrNothing() transaction to the batch; a
    // full batch, or one that holds the identifier already, is sent first.
    void sendWhole(const veskx::CObj& object) {
        try {
            if (m_batchIds.count(object.getId()) != 0)
                flushBatch();
            m_batch.push_back(object);
            m_batchIds.insert(object.getId());
        } catch (const std::bad_alloc&) {
            fail(eZelStoreFailure, "out of memory while writing to database " + quoted(m_location),
                 __LINE__);
        }
        if (m_batch.size() >= kWholeBatch)
            flushBatch();
    }

    // Sends the batch's statements and a sync without waiting for them; the
    // answers are read one batch behind, so that the server works on one
    // batch while the next is made.
    void flushBatch() {
        if (m_batch.empty())
            return;
        std::vector<CZelPgCommand> commands;
        try {
            CZelPgArrayBuilder ids(kByteaOid);
            CZelPgArrayBuilder classes(kByteaOid);
            CZelPgArrayBuilder owners(kByteaOid);
            CZelPgArrayBuilder positions(kIntegerOid);
            CZelPgArrayBuilder names(kByteaOid);
            CZelPgArrayBuilder values(kByteaOid);
            for (const veskx::CObj& object : m_batch) {
                ids.add(object.getId());
                classes.add(object.getClassName());
                std::uint32_t position = 0;
                for (const auto& [name, value] : object.getAttributes()) {
                    owners.add(object.getId());
                    positions.addInteger(position++);
                    names.add(name);
                    values.add(value);
                }
            }
            CZelPgValue idArray = std::move(ids).value();
            CZelPgValue idsAgain = idArray;
            commands.push_back({eSavepointBatch, nullptr, {}});
            commands.push_back(
                {eUpsertObjects, nullptr, {std::move(idArray), std::move(classes).value()}});
            commands.push_back(
                {eReplaceAttributesOfObjects,
                 nullptr,
                 {std::move(idsAgain), std::move(owners).value(), std::move(positions).value(),
                  std::move(names).value(), std::move(values).value()}});
            commands.push_back({eReleaseBatch, nullptr, {}});
        } catch (const std::bad_alloc&) {
            fail(eZelStoreFailure, "out of memory while writing to database " + quoted(m_location),
                 __LINE__);
        }
        PGconn* conn = m_conn.get();
        if (PQpipelineStatus(conn) == PQ_PIPELINE_OFF && !PQenterPipelineMode(conn))
            lostWhole(serverMessage(nullptr));
        int sent = 0;
        for (const CZelPgCommand& command : commands)
            sendCommand(conn, command, sent);
        m_inFlight.push_back({std::move(m_batch), sent});
        m_batch.clear();
        m_batchIds.clear();
        if (sent != static_cast<int>(commands.size()))
            lostWhole(serverMessage(nullptr));
        syncWhole();
        if (m_nSyncs > 1)
            readWhole(1);
    }

    void syncWhole() {
        if (PQpipelineSync(m_conn.get()) != 1)
            lostWhole(serverMessage(nullptr));
        m_inFlight.push_back({});
        ++m_nSyncs;
    }

    // Reads the answers of the pipeline until no more than keptSyncs syncs
    // are unanswered. The first batch that failed is kept in m_failedBatch
    // and its message in m_wholeFailure; then the rest is read, the pipeline
    // left, the batch's objects written again one by one from its savepoint
    // to name the one that fails, and the transaction rolled back at once,
    // so that its locks are free.
    void readWhole(int keptSyncs) {
        PGconn* conn = m_conn.get();
        while (m_nSyncs > keptSyncs) {
            CZelPgInFlight entry = std::move(m_inFlight.front());
            m_inFlight.pop_front();
            if (entry.m_nResults == 0) {
                CZelPgResult sync(PQgetResult(conn));
                if (!sync || PQresultStatus(sync.get()) != PGRES_PIPELINE_SYNC)
                    lostWhole(serverMessage(sync.get()));
                --m_nSyncs;
                continue;
            }
            for (int i = 0; i < entry.m_nResults; ++i) {
                CZelPgResult result(PQgetResult(conn));
                if (!result || PQstatus(conn) == CONNECTION_BAD)
                    lostWhole(serverMessage(result.get()));
                const ExecStatusType status = PQresultStatus(result.get());
                if (!succeeded(result.get()) && status != PGRES_PIPELINE_ABORTED &&
                    m_wholeFailure.empty()) {
                    m_wholeFailure = serverMessage(result.get());
                    m_failedBatch = std::move(entry.m_objects);
                }
                // The upsert of the batch (after its savepoint) answers how
                // many of its objects were stored before.
                if (i == 1 && status == PGRES_TUPLES_OK && PQntuples(result.get()) == 1) {
                    const auto replaced = static_cast<std::uint64_t>(bigintOf(result.get(), 0, 0));
                    m_transactionWrites.m_nReplaced += replaced;
                    m_transactionWrites.m_nInserted += entry.m_objects.size() - replaced;
                }
                while (CZelPgResult rest{PQgetResult(conn)}) {
                }
            }
        }
        if (!m_wholeFailure.empty() && keptSyncs > 0)
            readWhole(0);
        if (!m_wholeFailure.empty() && keptSyncs == 0 &&
            PQpipelineStatus(conn) != PQ_PIPELINE_OFF) {
            PQexitPipelineMode(conn);
            nameFailedWrite();
            try {
                exec("ROLLBACK");
            } catch (const CZelConnectionLost& lost) {
                lostWhole(lost.m_message);
            }
        }
    }

    // Writes the failed batch's objects again, one by one, from the
    // savepoint before it, and names the first that fails in
    // m_wholeFailure; when none fails now (a lock that timed out, say), the
    // batch is named by its first and last object.
    void nameFailedWrite() {
        std::vector<veskx::CObj> batch = std::move(m_failedBatch);
        m_failedBatch.clear();
        const std::string batchFailure = m_wholeFailure;
        try {
            std::string failure;
            pipeline({{eRollbackBatch, nullptr, {}}}, failure, false);
            for (std::size_t i = 0; failure.empty() && i < batch.size(); ++i) {
                pipeline(objectCommands(batch[i]), failure, false);
                if (!failure.empty()) {
                    m_wholeFailure = "cannot write " + label(batch[i]) + " to database " +
                                     quoted(m_location) + ": " + failure;
                    return;
                }
            }
        } catch (const CZelConnectionLost& lost) {
            lostWhole(lost.m_message);
        }
        m_wholeFailure =
            batch.empty() ? "cannot write to database " + quoted(m_location) + ": " + batchFailure
            : batch.size() == 1
                ? "cannot write " + label(batch.front()) + " to database " + quoted(m_location) +
                      ": " + batchFailure
                : "cannot write one of the " + std::to_string(batch.size()) + " objects from " +
                      label(batch.front()) + " to " + label(batch.back()) + " to database " +
                      quoted(m_location) + ": " + batchFailure;
    }

    // Before any call but a write of a beginAllOrNothing() transaction: every write
    // is sent and answered and the pipeline left; a write that failed is thrown.
    void settleWhole() {
        if (!m_inTransaction || !m_whole)
            return;
        if (m_wholeFailure.empty())
            flushBatch();
        if (PQpipelineStatus(m_conn.get()) != PQ_PIPELINE_OFF) {
            readWhole(0);
            if (PQpipelineStatus(m_conn.get()) != PQ_PIPELINE_OFF &&
                PQexitPipelineMode(m_conn.get()) != 1)
                lostWhole(serverMessage(nullptr));
        }
        if (!m_wholeFailure.empty())
            fail(eZelStoreFailure, m_wholeFailure + "; nothing of the transaction is stored",
                 __LINE__);
    }

    // The connection dropped with a beginAllOrNothing() transaction open: as for
    // any transaction, the loss is reported and the next call reconnects.
    [[noreturn]] void lostWhole(const std::string& message) {
        dropPipeline();
        m_whole = false;
        m_wholeFailure.clear();
        m_inTransaction = false;
        m_transactionLost = true;
        fail(eZelStoreFailure, lostTransactionMessage() + ": " + message, __LINE__);
    }

    // Forgets what is in flight and leaves the pipeline, reading (and
    // dropping) what the server still sends.
    void dropPipeline() {
        PGconn* conn = m_conn.get();
        if (PQpipelineStatus(conn) != PQ_PIPELINE_OFF && PQstatus(conn) == CONNECTION_OK) {
            if (PQpipelineSync(conn) == 1) {
                ++m_nSyncs;
                // Between two answers comes one null; two in a row mean
                // that nothing more is coming.
                bool lastWasNull = false;
                while (m_nSyncs > 0) {
                    CZelPgResult result(PQgetResult(conn));
                    if (!result) {
                        if (lastWasNull || PQstatus(conn) == CONNECTION_BAD)
                            break;
                        lastWasNull = true;
                        continue;
                    }
                    lastWasNull = false;
                    if (PQresultStatus(result.get()) == PGRES_PIPELINE_SYNC)
                        --m_nSyncs;
                }
            }
            PQexitPipelineMode(conn);
        }
        m_inFlight.clear();
        m_batch.clear();
        m_batchIds.clear();
        m_failedBatch.clear();
        m_nSyncs = 0;
    }

    // Prepares every statement on the current connection.
    void prepareAll() {
        for (const CZelPgStatement& statement : kStatements) {
            CZelPgResult result(PQprepare(m_conn.get(), statement.m_szName, statement.m_szSql,
                                          statement.m_nParams, statement.m_types.data()));
            if (!succeeded(result.get())) {
                const std::string message = serverMessage(result.get());
                if (PQstatus(m_conn.get()) == CONNECTION_BAD)
                    throw CZelConnectionLost{message};
                storeFailure("cannot read", message, __LINE__);
            }
        }
    }

    // The message of a failed result, or of the connection.
    std::string serverMessage(const PGresult* result) const {
        const char* text = result ? PQresultErrorMessage(result) : nullptr;
        if (!text || !*text)
            text = PQerrorMessage(m_conn.get());
        std::string message = oneLine(text);
        if (message.empty())
            message = "the server gave no message";
        return zelWithoutSecrets(message, m_secrets);
    }

    // Runs a fixed command. Throws CZelConnectionLost when the connection is
    // gone, else the database's failure.
    void exec(const char* command) {
        CZelPgResult result(PQexec(m_conn.get(), command));
        if (succeeded(result.get()))
            return;
        const std::string message = serverMessage(result.get());
        if (PQstatus(m_conn.get()) == CONNECTION_BAD)
            throw CZelConnectionLost{message};
        storeFailure((std::string("cannot run ") + command + " on").c_str(), message, __LINE__);
    }

    // Makes a new connection in place of the one that dropped. Throws the
    // database's failure when it cannot be had.
    // suffix ends the failure's message.
    void reconnect(const char* what, const std::string& lostMessage, const char* suffix = "") {
        // The cursors and their transaction went with the old connection.
        ++m_nConnection;
        m_readTransaction = false;
        PQreset(m_conn.get());
        if (PQstatus(m_conn.get()) != CONNECTION_OK) {
            storeFailure(what,
                         "the connection was lost (" + lostMessage +
                             ") and a new one could not be made: " + serverMessage(nullptr) +
                             suffix,
                         __LINE__);
        }
        applySessionSettings(m_conn.get(), m_busyTimeout);
        if (m_pObserver != nullptr)
            m_pObserver->reconnected();
        try {
            prepareAll();
        } catch (const CZelConnectionLost& lost) {
            storeFailure(what, "the connection was lost again: " + lost.m_message + suffix,
                         __LINE__);
        }
    }

  public:
    // What every connection of the process sets for its session: the wait
    // for another host's lock, generic plans, and no notices on standard
    // error.
    static void applySessionSettings(PGconn* conn, std::chrono::milliseconds busyTimeout) {
        PQsetNoticeProcessor(
            conn, [](void*, const char*) {}, nullptr);
        // Generic plans, and no sequential scan where an index serves: a
        // plan made while the tables hold a few rows (or while the server's
        // statistics say so, until it analyses them again) scans them
        // whole, and a prepared statement keeps its plan while a large put
        // grows them, so that every batch would scan every row written
        // before it. Every statement here finds its rows by a key of the
        // primary keys or the class index, and reads all in the order of
        // one, so an index serves each.
        const std::string settings =
            "SET lock_timeout = " + std::to_string(std::max<long long>(1, busyTimeout.count())) +
            "; SET plan_cache_mode = force_generic_plan; SET enable_seqscan = off";
        CZelPgResult(PQexec(conn, settings.c_str()));
    }

  private:
    std::string lostTransactionMessage() const {
        return "the connection to database " + quoted(m_location) +
               " was lost with the open transaction: the server dropped every write since "
               "it began";
    }

    // Runs body; when the connection dropped outside a transaction, makes a
    // new one and runs body once more; a drop inside a transaction is
    // reported as the loss of the transaction. A write whose outcome the
    // drop left unknown is redone only when redoUnknown (a write that gives
    // the same result when done twice); else, or when it cannot be redone,
    // the failure says it may or may not be stored, and
    // m_bLastOutcomeUnknown is set.
    template <class TBody>
    auto redoOnceWhenLost(const char* what, TBody&& body, bool redoUnknown = true)
        -> decltype(body()) {
        bool unknown = false;
        try {
            return body();
        } catch (const CZelConnectionLost& lost) {
            if (m_inTransaction) {
                m_inTransaction = false;
                m_transactionLost = true;
                fail(eZelStoreFailure, lostTransactionMessage() + ": " + lost.m_message, __LINE__);
            }
            unknown = lost.m_bOutcomeUnknown;
            m_bLastOutcomeUnknown = unknown;
            if (unknown && !redoUnknown)
                storeFailure(what, lost.m_message + kOutcomeUnknown, __LINE__);
            reconnect(what, lost.m_message, unknown ? kOutcomeUnknown : "");
        }
        try {
            return body();
        } catch (const CZelConnectionLost& lost) {
            unknown = unknown || lost.m_bOutcomeUnknown;
            m_bLastOutcomeUnknown = unknown;
            storeFailure(what,
                         "the connection was lost twice: " + lost.m_message +
                             (unknown ? kOutcomeUnknown : ""),
                         __LINE__);
        }
    }

    static void sendCommand(PGconn* conn, const CZelPgCommand& command, int& sent) {
        int ok = 0;
        if (command.m_szCommand) {
            ok = PQsendQueryParams(conn, command.m_szCommand, 0, nullptr, nullptr, nullptr, nullptr,
                                   1);
        } else {
            std::array<const char*, 5> values{};
            std::array<int, 5> lengths{};
            std::array<int, 5> formats{};
            for (std::size_t i = 0; i < command.m_values.size() && i < values.size(); ++i) {
                values[i] = command.m_values[i].m_bytes.data();
                lengths[i] = static_cast<int>(command.m_values[i].m_bytes.size());
                formats[i] = 1;
            }
            ok = PQsendQueryPrepared(conn, kStatements[command.m_statement].m_szName,
                                     static_cast<int>(command.m_values.size()), values.data(),
                                     lengths.data(), formats.data(), 1);
        }
        if (ok)
            ++sent;
    }

    // Sends the commands in one pipeline and collects one result each; the
    // first failure's message in failure. Throws CZelConnectionLost when the
    // connection is gone. With stopUnlessChanged, the commands after the
    // first are skipped when it changes no row (results then holds none).
    std::vector<CZelPgResult> pipeline(const std::vector<CZelPgCommand>& commands,
                                       std::string& failure, bool stopUnlessChanged) {
        PGconn* conn = m_conn.get();
        if (stopUnlessChanged) {
            std::vector<CZelPgResult> results;
            for (std::size_t i = 0; i < commands.size(); ++i) {
                std::vector<CZelPgCommand> one;
                one.push_back(commands[i]);
                std::vector<CZelPgResult> got = pipeline(one, failure, false);
                if (!failure.empty())
                    return results;
                if (i == 0 && std::strcmp(PQcmdTuples(got.front().get()), "0") == 0)
                    return results;
                results.push_back(std::move(got.front()));
            }
            return results;
        }
        if (!PQenterPipelineMode(conn))
            throw CZelConnectionLost{serverMessage(nullptr)};
        int sent = 0;
        for (const CZelPgCommand& command : commands)
            sendCommand(conn, command, sent);
        const bool synced = PQpipelineSync(conn) == 1;
        std::vector<CZelPgResult> results;
        const bool allSent = synced && sent == static_cast<int>(commands.size());
        const bool endsInCommit = !commands.empty() && commands.back().m_statement == eCommit;
        bool lost = !allSent;
        // A refusal of the server itself (it carries a SQLSTATE; the loss of
        // the connection that libpq reports does not) of a statement before
        // the COMMIT ends the transaction unstored; the COMMIT's success
        // stores it; a server that ends the session in answer to the COMMIT
        // may have stored it or not.
        bool refused = false;
        bool committed = false;
        // Every result of every command sent, then the sync's.
        for (int i = 0; i < sent && !lost; ++i) {
            CZelPgResult result(PQgetResult(conn));
            if (!result) {
                lost = true;
                break;
            }
            const ExecStatusType status = PQresultStatus(result.get());
            if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK && failure.empty() &&
                status != PGRES_PIPELINE_ABORTED)
                failure = serverMessage(result.get());
            if (status == PGRES_FATAL_ERROR && PQresultErrorField(result.get(), PG_DIAG_SQLSTATE) &&
                !(endsInCommit && i == sent - 1))
                refused = true;
            if (endsInCommit && i == sent - 1 && status == PGRES_COMMAND_OK)
                committed = true;
            while (CZelPgResult rest{PQgetResult(conn)}) {
            }
            results.push_back(std::move(result));
        }
        if (!lost) {
            CZelPgResult sync(PQgetResult(conn));
            lost = !sync || PQresultStatus(sync.get()) != PGRES_PIPELINE_SYNC;
        }
        if (lost || PQstatus(conn) == CONNECTION_BAD) {
            const std::string message = serverMessage(nullptr);
            // The connection is no use now; the next call makes a new one.
            PQexitPipelineMode(conn);
            if (committed && failure.empty())
                return results;
            throw CZelConnectionLost{message, endsInCommit && allSent && !refused};
        }
        PQexitPipelineMode(conn);
        return results;
    }

    // Runs commands as one write: in a transaction of its own, or under a
    // savepoint inside the open one, so that a failure undoes all of the
    // write and nothing before it.
    std::vector<CZelPgResult> write(const char* what, const std::vector<CZelPgCommand>& commands,
                                    bool stopUnlessChanged = false) {
        requireWritable();
        requireNoCursor(what);
        return redoOnceWhenLost(
            what,
            [&] {
                const bool own = !m_inTransaction;
                std::string failure;
                std::vector<CZelPgResult> results;
                if (stopUnlessChanged) {
                    exec(own ? "BEGIN" : "SAVEPOINT zel_write");
                    results = pipeline(commands, failure, true);
                } else {
                    std::vector<CZelPgCommand> all;
                    all.reserve(commands.size() + 2);
                    all.push_back({own ? eBegin : eSavepoint, nullptr, {}});
                    all.insert(all.end(), commands.begin(), commands.end());
                    all.push_back({own ? eCommit : eRelease, nullptr, {}});
                    results = pipeline(all, failure, false);
                    if (failure.empty()) {
                        results.erase(results.begin());
                        results.pop_back();
                    }
                }
                if (failure.empty() && stopUnlessChanged) {
                    try {
                        exec(own ? "COMMIT" : "RELEASE SAVEPOINT zel_write");
                    } catch (CZelConnectionLost& lost) {
                        lost.m_bOutcomeUnknown = own;
                        throw;
                    }
                }
                if (failure.empty())
                    return results;
                if (own) {
                    if (PQtransactionStatus(m_conn.get()) != PQTRANS_IDLE)
                        exec("ROLLBACK");
                } else {
                    exec("ROLLBACK TO SAVEPOINT zel_write");
                    exec("RELEASE SAVEPOINT zel_write");
                }
                storeFailure(what, failure, __LINE__);
            },
            !stopUnlessChanged);
    }

    // Runs one prepared query as one statement (so one snapshot: only
    // committed objects, each whole).
    CZelPgResult read(EStatement which, const std::vector<CZelPgValue>& values) {
        return redoOnceWhenLost("cannot read", [&] {
            std::array<const char*, 3> texts{};
            std::array<int, 3> lengths{};
            std::array<int, 3> formats{};
            for (std::size_t i = 0; i < values.size() && i < texts.size(); ++i) {
                texts[i] = values[i].m_bytes.data();
                lengths[i] = static_cast<int>(values[i].m_bytes.size());
                formats[i] = 1;
            }
            CZelPgResult result(PQexecPrepared(m_conn.get(), kStatements[which].m_szName,
                                               static_cast<int>(values.size()), texts.data(),
                                               lengths.data(), formats.data(), 1));
            if (succeeded(result.get()))
                return result;
            const std::string message = serverMessage(result.get());
            if (PQstatus(m_conn.get()) == CONNECTION_BAD)
                throw CZelConnectionLost{message};
            storeFailure("cannot read", message, __LINE__);
        });
    }

    // Runs a read; what the platform refuses of a stored row and memory
    // running out become the database's failure.
    template <class TBody>
    auto guardedRead(TBody&& body) -> decltype(body()) {
        try {
            return body();
        } catch (const veskx::CVeskxException& e) {
            fail(eZelStoreFailure,
                 "database " + quoted(m_location) + " holds an object that cannot be read: " +
                     static_cast<std::string>(e.ToString()),
                 __LINE__);
        } catch (const std::bad_alloc&) {
            fail(eZelStoreFailure, "out of memory while reading database " + quoted(m_location),
                 __LINE__);
        }
    }

    void requireWritable() const {
        if (m_readOnly)
            fail(eZelStoreFailure,
                 "database " + quoted(m_location) +
                     " is open for reading only: the server accepts no writes",
                 __LINE__);
    }

    void requireTransaction() const {
        if (!m_inTransaction)
            fail(eZelStoreFailure, "database " + quoted(m_location) + ": no transaction is open",
                 __LINE__);
    }

    [[noreturn]] void storeFailure(const char* what, const std::string& message,
                                   unsigned line) const {
        fail(eZelStoreFailure,
             std::string(what) + " database " + quoted(m_location) + ": " + message, line);
    }

    const std::string m_location;
    // What libpq parsed as secrets of the location, covered in every message.
    const std::vector<std::string> m_secrets;
    CZelPgConnection m_conn;
    const std::chrono::milliseconds m_busyTimeout;
    const bool m_readOnly;
    IZelDatabaseObserver* const m_pObserver;
    bool m_inTransaction = false;
    bool m_transactionLost = false;
    // The writes committed, and those of the open transaction so far.
    CZelWriteCounts m_committedWrites;
    CZelWriteCounts m_transactionWrites;
    // The last write or commit failed with its outcome unknown.
    bool m_bLastOutcomeUnknown = false;
    // The open transaction is one of beginAllOrNothing(): its writes are in
    // m_batch until it is sent, then in the pipeline of m_inFlight, m_nSyncs
    // syncs unanswered.
    bool m_whole = false;
    // The failure that ended the beginAllOrNothing() transaction, or "".
    std::string m_wholeFailure;
    std::deque<CZelPgInFlight> m_inFlight;
    // The writes not sent yet, and their identifiers.
    std::vector<veskx::CObj> m_batch;
    std::unordered_set<std::string> m_batchIds;
    // The objects of the batch that failed, until one of them is named.
    std::vector<veskx::CObj> m_failedBatch;
    int m_nSyncs = 0;
    // Cursors open on the connection; the transaction that the first of them
    // opened outside the caller's; the names given to cursors so far.
    std::size_t m_nCursors = 0;
    bool m_readTransaction = false;
    std::uint64_t m_nCursorNames = 0;
    // Counts the connections made, so that a cursor knows its own is gone.
    std::uint64_t m_nConnection = 0;
    mutable std::mutex m_mutex;
};

// Runs one fixed query on a connection being opened; the result, or a
// failure naming the location.
CZelPgResult openQuery(PGconn* conn, const char* sql, const std::string& location,
                       const std::vector<std::string>& secrets) {
    CZelPgResult result(PQexecParams(conn, sql, 0, nullptr, nullptr, nullptr, nullptr, 0));
    if (!succeeded(result.get())) {
        std::string message = oneLine(PQresultErrorMessage(result.get()));
        if (message.empty())
            message = oneLine(PQerrorMessage(conn));
        fail(
            eZelStoreFailure,
            "cannot open database " + quoted(location) + ": " + zelWithoutSecrets(message, secrets),
            __LINE__);
    }
    return result;
}

EZelSchemaKind classify(PGconn* conn, const std::string& location,
                        const std::vector<std::string>& secrets) {
    CZelPgResult tables = openQuery(conn,
                                    "SELECT count(*), "
                                    " count(*) FILTER (WHERE c.relname = 'zel_schema'), "
                                    " count(*) FILTER (WHERE c.relname IN ('zel_object', "
                                    "  'zel_attribute') AND c.relkind = 'r') "
                                    "FROM pg_catalog.pg_class c "
                                    "WHERE c.relnamespace = to_regnamespace(current_schema()) "
                                    " AND c.relkind IN ('r', 'p', 'v', 'm', 'f')",
                                    location, secrets);
    const std::string all = PQgetvalue(tables.get(), 0, 0);
    const std::string marker = PQgetvalue(tables.get(), 0, 1);
    const std::string ours = PQgetvalue(tables.get(), 0, 2);
    if (all == "0")
        return EZelSchemaKind::eEmpty;
    if (marker != "1")
        return EZelSchemaKind::eForeign;
    CZelPgResult rows =
        openQuery(conn, "SELECT application, version FROM zel_schema", location, secrets);
    if (PQntuples(rows.get()) != 1 || std::strcmp(PQgetvalue(rows.get(), 0, 0), kApplication) != 0)
        return EZelSchemaKind::eForeign;
    const int version = std::atoi(PQgetvalue(rows.get(), 0, 1));
    if (version > kSchemaVersion)
        return EZelSchemaKind::eNewerSchema;
    if (version < kSchemaVersion)
        return EZelSchemaKind::eOlderSchema;
    return ours == "2" ? EZelSchemaKind::eDatabase : EZelSchemaKind::eDamaged;
}

void requireKind(const std::string& location, EZelSchemaKind kind) {
    switch (kind) {
        case EZelSchemaKind::eForeign:
            fail(eZelStoreFailure,
                 quoted(location) +
                     " is not a management database: its schema holds tables of another program",
                 __LINE__);
        case EZelSchemaKind::eNewerSchema:
            fail(eZelStoreFailure,
                 quoted(location) + " is a management database of a newer schema version than " +
                     std::to_string(kSchemaVersion) + ", which this program does not read",
                 __LINE__);
        case EZelSchemaKind::eOlderSchema:
            fail(eZelStoreFailure,
                 quoted(location) + " is a management database of an unknown older schema version",
                 __LINE__);
        case EZelSchemaKind::eDamaged:
            fail(eZelStoreFailure,
                 quoted(location) + " is a management database whose tables are missing", __LINE__);
        case EZelSchemaKind::eEmpty:
        case EZelSchemaKind::eDatabase:
            break;
    }
}

// Lays out an empty schema in one transaction. Another host may do the same
// at the same time: the check is repeated under the advisory lock.
EZelSchemaKind layOut(PGconn* conn, const std::string& location,
                      const std::vector<std::string>& secrets) {
    openQuery(conn, "BEGIN", location, secrets);
    try {
        openQuery(conn, kLayoutLock, location, secrets);
        EZelSchemaKind kind = classify(conn, location, secrets);
        if (kind == EZelSchemaKind::eEmpty) {
            CZelPgResult created(PQexec(conn, kCreateSchema));
            if (!succeeded(created.get()))
                fail(eZelStoreFailure,
                     "cannot lay out database " + quoted(location) + ": " +
                         zelWithoutSecrets(oneLine(PQresultErrorMessage(created.get())), secrets),
                     __LINE__);
            const std::string version = std::to_string(kSchemaVersion);
            const std::array<const char*, 2> values = {kApplication, version.c_str()};
            CZelPgResult marked(PQexecParams(
                conn, "INSERT INTO zel_schema (application, version) VALUES ($1, $2::integer)", 2,
                nullptr, values.data(), nullptr, nullptr, 0));
            if (!succeeded(marked.get()))
                fail(eZelStoreFailure,
                     "cannot lay out database " + quoted(location) + ": " +
                         zelWithoutSecrets(oneLine(PQresultErrorMessage(marked.get())), secrets),
                     __LINE__);
            kind = EZelSchemaKind::eDatabase;
        }
        openQuery(conn, "COMMIT", location, secrets);
        return kind;
    } catch (...) {
        const CZelPgResult rolledBack(PQexec(conn, "ROLLBACK"));
        throw;
    }
}

}  // namespace

std::unique_ptr<IZelObjectDatabase> openZelPostgresObjectDatabase(
    const std::string& location, const CZelObjectDatabaseOptions& options) {
    const std::string shown = zelSafeEcho(zelPostgresLocationText(location));
    if (const std::optional<std::string> refusal = zelPostgresLocationRefusal(location))
        fail(eZelStoreFailure, "cannot open database " + quoted(shown) + ": " + *refusal, __LINE__);
    const std::vector<std::string> secrets = zelPostgresSecrets(location);
    CZelPgConnection conn(PQconnectdb(location.c_str()));
    if (!conn)
        fail(eZelStoreFailure, "cannot open database " + quoted(shown) + ": out of memory",
             __LINE__);
    if (PQstatus(conn.get()) != CONNECTION_OK)
        fail(eZelStoreFailure,
             "cannot open database " + quoted(shown) + ": " +
                 zelWithoutSecrets(oneLine(PQerrorMessage(conn.get())), secrets),
             __LINE__);
    CZelPostgresObjectDatabase::applySessionSettings(conn.get(), options.m_busyTimeout);
    CZelPgResult readOnly = openQuery(conn.get(), "SHOW transaction_read_only", shown, secrets);
    const bool onlyReads = std::strcmp(PQgetvalue(readOnly.get(), 0, 0), "on") == 0;
    EZelSchemaKind kind = classify(conn.get(), shown, secrets);
    // Only a command that stores lays a schema out.
    const bool mayLayOut = options.m_open == EZelDatabaseOpen::eCreate;
    if (kind == EZelSchemaKind::eEmpty && !onlyReads && mayLayOut)
        kind = layOut(conn.get(), shown, secrets);
    requireKind(shown, kind);
    if (kind == EZelSchemaKind::eEmpty)
        fail(eZelStoreFailure,
             mayLayOut
                 ? quoted(shown) + " holds no management database, and the server accepts no writes"
                 : "the database " + quoted(shown) +
                       " holds no management tables: nothing has been stored there",
             __LINE__);
    try {
        return std::make_unique<CZelPostgresObjectDatabase>(shown, secrets, std::move(conn),
                                                            options, onlyReads);
    } catch (const CZelConnectionLost& lost) {
        fail(eZelStoreFailure, "cannot open database " + quoted(shown) + ": " + lost.m_message,
             __LINE__);
    }
}

}  // namespace nxzel::host
