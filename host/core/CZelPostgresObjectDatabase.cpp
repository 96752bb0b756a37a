// The management database kept on a PostgreSQL server, through libpq.
#include "host/CZelPostgresObjectDatabase.h"

#include <arpa/inet.h>
#include <libpq-fe.h>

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
#include <utility>
#include <vector>

#include "host/CZelSafeText.h"
#include "nxzelclient/CZelException.h"
#include "veskx/CVeskxException.h"

namespace nxzel::host {

namespace {

constexpr const char* kSourcePath = "host/CZelPostgresObjectDatabase";
// The row that marks a schema as a management database, and its version.
constexpr const char* kApplication = "zel management objects";
constexpr int kSchemaVersion = 1;
// Writes of a beginAllOrNothing() transaction sent between two syncs of the
// pipeline: a round trip to the server for this many.
constexpr int kWholeBatch = 64;
// Taken while a schema is checked and laid out ("ZELO").
constexpr const char* kLayoutLock = "SELECT pg_advisory_xact_lock(1514490959)";

// Type identifiers of the server's built-in types.
constexpr Oid kByteaOid = 17;
constexpr Oid kByteaArrayOid = 1001;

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

// The password that location gives, or "" when it gives none.
std::string passwordOf(const std::string& location) {
    char* error = nullptr;
    PQconninfoOption* options = PQconninfoParse(location.c_str(), &error);
    PQfreemem(error);
    std::string password;
    for (PQconninfoOption* option = options; option && option->keyword; ++option) {
        if (std::strcmp(option->keyword, "password") == 0 && option->val)
            password = option->val;
    }
    PQconninfoFree(options);
    return password;
}

bool startsWith(const std::string& text, const char* prefix) {
    return text.rfind(prefix, 0) == 0;
}

bool isUri(const std::string& location) {
    return startsWith(location, "postgresql://") || startsWith(location, "postgres://");
}

// A URI without the password of its user part and its password parameters.
std::string uriText(const std::string& uri) {
    const std::size_t start = uri.find("://") + 3;
    std::size_t end = uri.find_first_of("/?", start);
    if (end == std::string::npos)
        end = uri.size();
    std::string text = uri.substr(0, start);
    std::string authority = uri.substr(start, end - start);
    if (const std::size_t at = authority.rfind('@'); at != std::string::npos) {
        if (const std::size_t colon = authority.find(':'); colon < at)
            authority.erase(colon, at - colon);
    }
    text += authority;
    const std::size_t query = uri.find('?', end);
    text += uri.substr(end, (query == std::string::npos ? uri.size() : query) - end);
    if (query == std::string::npos)
        return text;
    std::string kept;
    std::size_t from = query + 1;
    while (from <= uri.size()) {
        std::size_t next = uri.find('&', from);
        if (next == std::string::npos)
            next = uri.size();
        const std::string parameter = uri.substr(from, next - from);
        if (!startsWith(parameter, "password=") && parameter != "password") {
            if (!kept.empty())
                kept += '&';
            kept += parameter;
        }
        from = next + 1;
    }
    return kept.empty() ? text : text + "?" + kept;
}

// A keyword string without its password pair; the rest kept as written.
std::string keywordText(const std::string& keywords) {
    std::string text;
    std::size_t i = 0;
    const std::size_t n = keywords.size();
    while (i < n) {
        const std::size_t pairStart = i;
        while (i < n && std::isspace(static_cast<unsigned char>(keywords[i])))
            ++i;
        const std::size_t keyStart = i;
        while (i < n && keywords[i] != '=' &&
               !std::isspace(static_cast<unsigned char>(keywords[i])))
            ++i;
        const std::string key = keywords.substr(keyStart, i - keyStart);
        while (i < n && std::isspace(static_cast<unsigned char>(keywords[i])))
            ++i;
        if (i < n && keywords[i] == '=') {
            ++i;
            while (i < n && std::isspace(static_cast<unsigned char>(keywords[i])))
                ++i;
            if (i < n && keywords[i] == '\'') {
                ++i;
                while (i < n && keywords[i] != '\'') {
                    if (keywords[i] == '\\' && i + 1 < n)
                        ++i;
                    ++i;
                }
                if (i < n)
                    ++i;
            } else {
                while (i < n && !std::isspace(static_cast<unsigned char>(keywords[i]))) {
                    if (keywords[i] == '\\' && i + 1 < n)
                        ++i;
                    ++i;
                }
            }
        }
        if (key != "password")
            text += keywords.substr(pairStart, i - pairStart);
        if (i == pairStart)
            ++i;
    }
    const std::size_t first = text.find_first_not_of(" \t\n");
    return first == std::string::npos ? std::string() : text.substr(first);
}

// Whether libpq can parse location as a keyword string or URI.
bool parses(const std::string& location) {
    char* error = nullptr;
    PQconninfoOption* options = PQconninfoParse(location.c_str(), &error);
    PQfreemem(error);
    PQconninfoFree(options);
    return options != nullptr;
}

// The "scheme" of a location that starts "scheme://", or "".
std::string schemeOf(const std::string& location) {
    std::size_t i = 0;
    while (i < location.size() && (std::isalnum(static_cast<unsigned char>(location[i])) ||
                                   location[i] == '+' || location[i] == '-' || location[i] == '.'))
        ++i;
    if (i == 0 || !std::isalpha(static_cast<unsigned char>(location[0])) ||
        location.compare(i, 3, "://") != 0)
        return "";
    return location.substr(0, i);
}

// Whether the user part of a URI holds more than one '@': libpq ends the user
// part at the first one, so the rest of a password would be taken for the host
// and quoted in libpq's messages.
bool hasSeveralAts(const std::string& uri) {
    const std::size_t start = uri.find("://") + 3;
    const std::size_t end = uri.find_first_of("/?", start);
    const std::string authority = uri.substr(start, end == std::string::npos ? end : end - start);
    return std::count(authority.begin(), authority.end(), '@') > 1;
}

// A message with every appearance of the password covered.
std::string withoutPassword(std::string message, const std::string& password) {
    if (password.size() < 3)
        return message;
    for (std::size_t at = message.find(password); at != std::string::npos;
         at = message.find(password, at)) {
        message.replace(at, password.size(), "***");
    }
    return message;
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
    explicit CZelPgArray(std::size_t count) {
        put(1);  // dimensions
        put(0);  // no NULL element
        put(static_cast<std::uint32_t>(kByteaOid));
        put(static_cast<std::uint32_t>(count));
        put(1);  // lower bound
    }
    void add(const std::string& element) {
        put(static_cast<std::uint32_t>(element.size()));
        m_bytes += element;
    }
    CZelPgValue value() && { return {std::move(m_bytes), kByteaArrayOid}; }

  private:
    void put(std::uint32_t number) {
        const std::uint32_t network = htonl(number);
        m_bytes.append(reinterpret_cast<const char*>(&network), sizeof network);
    }
    std::string m_bytes;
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
    eListAll,
    eListClass,
    eReadAll,
    eReadClass,
    eBegin,
    eCommit,
    eSavepoint,
    eRelease,
    eStatementCount
};

struct CZelPgStatement {
    const char* m_szName;
    const char* m_szSql;
    int m_nParams;
    std::array<Oid, 3> m_types;
};

constexpr std::array<CZelPgStatement, eStatementCount> kStatements = {{
    {"zel_upsert_object",
     "INSERT INTO zel_object (id, class) VALUES ($1, $2) "
     "ON CONFLICT (id) DO UPDATE SET class = EXCLUDED.class",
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
    {"zel_list_all",
     "SELECT o.id, o.class, (SELECT count(*) FROM zel_attribute a WHERE a.object_id = o.id) "
     "FROM zel_object o ORDER BY o.class, o.id",
     0,
     {}},
    {"zel_list_class",
     "SELECT o.id, o.class, (SELECT count(*) FROM zel_attribute a WHERE a.object_id = o.id) "
     "FROM zel_object o WHERE o.class = $1 ORDER BY o.class, o.id",
     1,
     {kByteaOid}},
    {"zel_read_all",
     "SELECT o.class, o.id, a.name, a.value FROM zel_object o "
     "LEFT JOIN zel_attribute a ON a.object_id = o.id ORDER BY o.class, o.id, a.position",
     0,
     {}},
    {"zel_read_class",
     "SELECT o.class, o.id, a.name, a.value FROM zel_object o "
     "LEFT JOIN zel_attribute a ON a.object_id = o.id WHERE o.class = $1 "
     "ORDER BY o.class, o.id, a.position",
     1,
     {kByteaOid}},
    // Prepared too, so that a write's pipeline parses nothing.
    {"zel_begin", "BEGIN", 0, {}},
    {"zel_commit", "COMMIT", 0, {}},
    {"zel_savepoint", "SAVEPOINT zel_write", 0, {}},
    {"zel_release", "RELEASE SAVEPOINT zel_write", 0, {}},
}};

// Thrown inside the class when the connection is gone, so that the call can
// be redone on a new one.
struct CZelConnectionLost {
    std::string m_message;
};

class CZelPostgresObjectDatabase final : public IZelObjectDatabase {
  public:
    CZelPostgresObjectDatabase(std::string location, std::string password, CZelPgConnection conn,
                               const CZelObjectDatabaseOptions& options, bool readOnly)
        : m_location(std::move(location)),
          m_password(std::move(password)),
          m_conn(std::move(conn)),
          m_busyTimeout(options.m_busyTimeout),
          m_readOnly(readOnly) {
        prepareAll();
    }

    ~CZelPostgresObjectDatabase() override {
        if (m_inTransaction && m_conn) {
            if (m_whole)
                dropPipeline();
            CZelPgResult(PQexec(m_conn.get(), "ROLLBACK"));
        }
    }

    const std::string& location() const override { return m_location; }
    bool readOnly() const override { return m_readOnly; }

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
        try {
            exec("COMMIT");
        } catch (const CZelConnectionLost& lost) {
            storeFailure("cannot commit to", lost.m_message + "; the transaction may be lost",
                         __LINE__);
        }
    }

    void rollback() override {
        std::lock_guard lock(m_mutex);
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

    void putObject(const veskx::CObj& object) override {
        if (object.getClassName().empty() || object.getId().empty()) {
            fail(eZelInvalidArgument,
                 "cannot store an object without " +
                     std::string(object.getClassName().empty() ? "class name" : "identifier") +
                     " in database " + quoted(m_location),
                 __LINE__);
        }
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
        std::lock_guard lock(m_mutex);
        if (m_inTransaction && m_whole) {
            requireWritable();
            if (m_wholeFailure.empty())
                sendWhole(object, commands);
            return;
        }
        write("cannot write to", commands);
    }

    bool removeObject(const std::string& id, const std::optional<std::string>& className) override {
        std::lock_guard lock(m_mutex);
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

    std::vector<CZelObjectSummary> listObjects(
        const std::optional<std::string>& className) override {
        std::lock_guard lock(m_mutex);
        settleWhole();
        CZelPgResult result =
            className ? read(eListClass, {{*className, kByteaOid}}) : read(eListAll, {});
        return guardedRead([&] {
            std::vector<CZelObjectSummary> found;
            const int rows = PQntuples(result.get());
            found.reserve(static_cast<std::size_t>(rows));
            for (int row = 0; row < rows; ++row) {
                found.push_back({bytesOf(result.get(), row, 0), bytesOf(result.get(), row, 1),
                                 static_cast<std::size_t>(bigintOf(result.get(), row, 2))});
            }
            return found;
        });
    }

    std::vector<veskx::CObj> readObjects(const std::optional<std::string>& className) override {
        std::lock_guard lock(m_mutex);
        settleWhole();
        CZelPgResult result =
            className ? read(eReadClass, {{*className, kByteaOid}}) : read(eReadAll, {});
        return guardedRead([&] {
            std::vector<veskx::CObj> found;
            const int rows = PQntuples(result.get());
            for (int row = 0; row < rows; ++row) {
                std::string id = bytesOf(result.get(), row, 1);
                if (found.empty() || found.back().getId() != id)
                    found.emplace_back(bytesOf(result.get(), row, 0), std::move(id));
                if (!PQgetisnull(result.get(), row, 2))
                    found.back().setAttribute(bytesOf(result.get(), row, 2),
                                              bytesOf(result.get(), row, 3));
            }
            return found;
        });
    }

  private:
    // One entry of a beginAllOrNothing() transaction's pipeline, in the order the
    // server answers: the write of an object (its name for a message, and
    // the number of statements sent for it), or a sync (no statements).
    struct CZelPgInFlight {
        std::string m_what;
        int m_nResults = 0;
    };

    void open(bool whole) {
        requireWritable();
        if (m_inTransaction)
            fail(eZelStoreFailure,
                 "database " + quoted(m_location) + ": a transaction is already open", __LINE__);
        m_transactionLost = false;
        redoOnceWhenLost("cannot begin a transaction on", [&] { exec("BEGIN"); });
        m_inTransaction = true;
        m_whole = whole;
        m_wholeFailure.clear();
    }

    // Sends the statements of one write of a beginAllOrNothing() transaction
    // without waiting for them; a sync goes out after every kWholeBatch
    // writes, and the answers are read one batch behind, so that the server
    // works on one batch while the next is made.
    void sendWhole(const veskx::CObj& object, const std::vector<CZelPgCommand>& commands) {
        PGconn* conn = m_conn.get();
        if (PQpipelineStatus(conn) == PQ_PIPELINE_OFF && !PQenterPipelineMode(conn))
            lostWhole(serverMessage(nullptr));
        int sent = 0;
        for (const CZelPgCommand& command : commands)
            sendCommand(conn, command, sent);
        m_inFlight.push_back(
            {zelSafeEcho(object.getClassName()) + " " + quoted(zelSafeEcho(object.getId())), sent});
        if (sent != static_cast<int>(commands.size()))
            lostWhole(serverMessage(nullptr));
        if (++m_nUnsynced >= kWholeBatch) {
            syncWhole();
            readWhole(1);
        }
    }

    void syncWhole() {
        if (PQpipelineSync(m_conn.get()) != 1)
            lostWhole(serverMessage(nullptr));
        m_inFlight.push_back({});
        ++m_nSyncs;
        m_nUnsynced = 0;
    }

    // Reads the answers of the pipeline until no more than keptSyncs syncs
    // are unanswered. The first write that failed is kept in
    // m_wholeFailure; then the rest is read, the pipeline left and the
    // transaction rolled back at once, so that its locks are free.
    void readWhole(int keptSyncs) {
        PGconn* conn = m_conn.get();
        while (m_nSyncs > keptSyncs) {
            const CZelPgInFlight entry = std::move(m_inFlight.front());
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
                    m_wholeFailure.empty())
                    m_wholeFailure = "cannot write " + entry.m_what + " to database " +
                                     quoted(m_location) + ": " + serverMessage(result.get());
                while (CZelPgResult rest{PQgetResult(conn)}) {
                }
            }
        }
        if (!m_wholeFailure.empty() && keptSyncs > 0) {
            if (m_nUnsynced > 0)
                syncWhole();
            readWhole(0);
        }
        if (!m_wholeFailure.empty() && keptSyncs == 0 &&
            PQpipelineStatus(conn) != PQ_PIPELINE_OFF) {
            PQexitPipelineMode(conn);
            try {
                exec("ROLLBACK");
            } catch (const CZelConnectionLost& lost) {
                lostWhole(lost.m_message);
            }
        }
    }

    // Before any call but a write of a beginAllOrNothing() transaction: every write
    // sent is answered and the pipeline left; a write that failed is thrown.
    void settleWhole() {
        if (!m_inTransaction || !m_whole)
            return;
        if (PQpipelineStatus(m_conn.get()) != PQ_PIPELINE_OFF) {
            if (m_nUnsynced > 0 || m_inFlight.empty() || m_inFlight.back().m_nResults != 0)
                syncWhole();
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
        m_nUnsynced = 0;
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
        return withoutPassword(message, m_password);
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
    void reconnect(const char* what, const std::string& lostMessage) {
        PQreset(m_conn.get());
        if (PQstatus(m_conn.get()) != CONNECTION_OK) {
            storeFailure(what,
                         "the connection was lost (" + lostMessage +
                             ") and a new one could not be made: " + serverMessage(nullptr),
                         __LINE__);
        }
        applySessionSettings(m_conn.get(), m_busyTimeout);
        try {
            prepareAll();
        } catch (const CZelConnectionLost& lost) {
            storeFailure(what, "the connection was lost again: " + lost.m_message, __LINE__);
        }
    }

  public:
    // What every connection of the process sets for its session: the wait
    // for another host's lock, and no notices on standard error.
    static void applySessionSettings(PGconn* conn, std::chrono::milliseconds busyTimeout) {
        PQsetNoticeProcessor(
            conn, [](void*, const char*) {}, nullptr);
        const std::string timeout =
            "SET lock_timeout = " + std::to_string(std::max<long long>(1, busyTimeout.count()));
        CZelPgResult(PQexec(conn, timeout.c_str()));
    }

  private:
    std::string lostTransactionMessage() const {
        return "the connection to database " + quoted(m_location) +
               " was lost with the open transaction: the server dropped every write since "
               "it began";
    }

    // Runs body; when the connection dropped outside a transaction, makes a
    // new one and runs body once more; a drop inside a transaction is
    // reported as the loss of the transaction.
    template <class TBody>
    auto redoOnceWhenLost(const char* what, TBody&& body) -> decltype(body()) {
        try {
            return body();
        } catch (const CZelConnectionLost& lost) {
            if (m_inTransaction) {
                m_inTransaction = false;
                m_transactionLost = true;
                fail(eZelStoreFailure, lostTransactionMessage() + ": " + lost.m_message, __LINE__);
            }
            reconnect(what, lost.m_message);
        }
        try {
            return body();
        } catch (const CZelConnectionLost& lost) {
            storeFailure(what, "the connection was lost twice: " + lost.m_message, __LINE__);
        }
    }

    static void sendCommand(PGconn* conn, const CZelPgCommand& command, int& sent) {
        int ok = 0;
        if (command.m_szCommand) {
            ok = PQsendQueryParams(conn, command.m_szCommand, 0, nullptr, nullptr, nullptr, nullptr,
                                   1);
        } else {
            std::array<const char*, 3> values{};
            std::array<int, 3> lengths{};
            std::array<int, 3> formats{};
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
        bool lost = !synced || sent != static_cast<int>(commands.size());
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
            throw CZelConnectionLost{message};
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
        return redoOnceWhenLost(what, [&] {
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
            if (failure.empty() && stopUnlessChanged)
                exec(own ? "COMMIT" : "RELEASE SAVEPOINT zel_write");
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
        });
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
    const std::string m_password;
    CZelPgConnection m_conn;
    const std::chrono::milliseconds m_busyTimeout;
    const bool m_readOnly;
    bool m_inTransaction = false;
    bool m_transactionLost = false;
    // The open transaction is one of beginAllOrNothing(): its writes are in the
    // pipeline of m_inFlight, m_nUnsynced of them sent since the last sync,
    // m_nSyncs syncs unanswered.
    bool m_whole = false;
    // The failure that ended the beginAllOrNothing() transaction, or "".
    std::string m_wholeFailure;
    std::deque<CZelPgInFlight> m_inFlight;
    int m_nUnsynced = 0;
    int m_nSyncs = 0;
    mutable std::mutex m_mutex;
};

// Runs one fixed query on a connection being opened; the result, or a
// failure naming the location.
CZelPgResult openQuery(PGconn* conn, const char* sql, const std::string& location,
                       const std::string& password) {
    CZelPgResult result(PQexecParams(conn, sql, 0, nullptr, nullptr, nullptr, nullptr, 0));
    if (!succeeded(result.get())) {
        std::string message = oneLine(PQresultErrorMessage(result.get()));
        if (message.empty())
            message = oneLine(PQerrorMessage(conn));
        fail(eZelStoreFailure,
             "cannot open database " + quoted(location) + ": " + withoutPassword(message, password),
             __LINE__);
    }
    return result;
}

EZelSchemaKind classify(PGconn* conn, const std::string& location, const std::string& password) {
    CZelPgResult tables = openQuery(conn,
                                    "SELECT count(*), "
                                    " count(*) FILTER (WHERE c.relname = 'zel_schema'), "
                                    " count(*) FILTER (WHERE c.relname IN ('zel_object', "
                                    "  'zel_attribute') AND c.relkind = 'r') "
                                    "FROM pg_catalog.pg_class c "
                                    "WHERE c.relnamespace = to_regnamespace(current_schema()) "
                                    " AND c.relkind IN ('r', 'p', 'v', 'm', 'f')",
                                    location, password);
    const std::string all = PQgetvalue(tables.get(), 0, 0);
    const std::string marker = PQgetvalue(tables.get(), 0, 1);
    const std::string ours = PQgetvalue(tables.get(), 0, 2);
    if (all == "0")
        return EZelSchemaKind::eEmpty;
    if (marker != "1")
        return EZelSchemaKind::eForeign;
    CZelPgResult rows =
        openQuery(conn, "SELECT application, version FROM zel_schema", location, password);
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
EZelSchemaKind layOut(PGconn* conn, const std::string& location, const std::string& password) {
    openQuery(conn, "BEGIN", location, password);
    try {
        openQuery(conn, kLayoutLock, location, password);
        EZelSchemaKind kind = classify(conn, location, password);
        if (kind == EZelSchemaKind::eEmpty) {
            CZelPgResult created(PQexec(conn, kCreateSchema));
            if (!succeeded(created.get()))
                fail(eZelStoreFailure,
                     "cannot lay out database " + quoted(location) + ": " +
                         withoutPassword(oneLine(PQresultErrorMessage(created.get())), password),
                     __LINE__);
            const std::string version = std::to_string(kSchemaVersion);
            const std::array<const char*, 2> values = {kApplication, version.c_str()};
            CZelPgResult marked(PQexecParams(
                conn, "INSERT INTO zel_schema (application, version) VALUES ($1, $2::integer)", 2,
                nullptr, values.data(), nullptr, nullptr, 0));
            if (!succeeded(marked.get()))
                fail(eZelStoreFailure,
                     "cannot lay out database " + quoted(location) + ": " +
                         withoutPassword(oneLine(PQresultErrorMessage(marked.get())), password),
                     __LINE__);
            kind = EZelSchemaKind::eDatabase;
        }
        openQuery(conn, "COMMIT", location, password);
        return kind;
    } catch (...) {
        CZelPgResult(PQexec(conn, "ROLLBACK"));
        throw;
    }
}

// The first keyword of a keyword string, or "".
std::string firstKeyword(const std::string& location) {
    std::size_t i = 0;
    while (i < location.size() && std::isspace(static_cast<unsigned char>(location[i])))
        ++i;
    const std::size_t start = i;
    while (i < location.size() &&
           (std::isalnum(static_cast<unsigned char>(location[i])) || location[i] == '_'))
        ++i;
    const std::size_t end = i;
    while (i < location.size() && std::isspace(static_cast<unsigned char>(location[i])))
        ++i;
    if (end == start || i >= location.size() || location[i] != '=')
        return "";
    return location.substr(start, end - start);
}

// Whether keyword, as it stands, is one that libpq knows.
bool isLibpqKeyword(const std::string& keyword) {
    PQconninfoOption* defaults = PQconndefaults();
    bool known = false;
    for (PQconninfoOption* option = defaults; option && option->keyword; ++option)
        known = known || keyword == option->keyword;
    PQconninfoFree(defaults);
    return known;
}

// Whether keyword, in lower case, is one that libpq knows.
bool isLibpqKeywordInLowerCase(std::string keyword) {
    for (char& c : keyword)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return isLibpqKeyword(keyword);
}

// The keyword of a file path that reads as a keyword string which libpq does
// not take: one that starts with a keyword in capitals ("Host=db
// dbname=zel"), or holds a known keyword in a later space-separated pair
// ("dbnam=zel host=db"); "" for every other path ("a=b.db", "my objects.db").
std::string mistakenKeyword(const std::string& location) {
    if (location.find('/') != std::string::npos)
        return "";
    if (const std::string first = firstKeyword(location);
        !first.empty() && isLibpqKeywordInLowerCase(first))
        return first;
    for (std::size_t space = location.find_first_of(" \t"); space != std::string::npos;
         space = location.find_first_of(" \t", space + 1)) {
        const std::string later = firstKeyword(location.substr(space));
        if (!later.empty() && isLibpqKeywordInLowerCase(later))
            return firstKeyword(location).empty() ? later : firstKeyword(location);
    }
    return "";
}

}  // namespace

bool isZelPostgresLocation(const std::string& location) {
    if (isUri(location))
        return true;
    const std::string keyword = firstKeyword(location);
    return !keyword.empty() && isLibpqKeyword(keyword);
}

std::string zelPostgresLocationText(const std::string& location) {
    if (isUri(location) || !schemeOf(location).empty())
        return uriText(location);
    // A keyword string that libpq cannot parse may be read differently here
    // than there: nothing from its first "password" on is shown.
    if (const std::size_t at = location.find("password");
        at != std::string::npos && !parses(location)) {
        std::string kept = keywordText(location.substr(0, at));
        while (!kept.empty() && std::isspace(static_cast<unsigned char>(kept.back())))
            kept.pop_back();
        return kept.empty() ? "..." : kept + " ...";
    }
    return keywordText(location);
}

std::unique_ptr<IZelObjectDatabase> openZelPostgresObjectDatabase(
    const std::string& location, const CZelObjectDatabaseOptions& options) {
    const std::string shown = zelSafeEcho(zelPostgresLocationText(location));
    const std::string password = passwordOf(location);
    if (location.find('\0') != std::string::npos)
        fail(eZelStoreFailure, "database location " + quoted(shown) + " holds a NUL byte",
             __LINE__);
    if (isUri(location) && hasSeveralAts(location))
        fail(eZelStoreFailure,
             "cannot open database " + quoted(shown) +
                 ": its user part holds more than one '@' (write an '@' of a user name or "
                 "password as %40)",
             __LINE__);
    if (!parses(location) && location.find("password") != std::string::npos)
        fail(eZelStoreFailure,
             "cannot open database " + quoted(shown) +
                 ": libpq cannot parse it (its message is not shown, since it may quote the "
                 "password; a quote inside a quoted value is written \\')",
             __LINE__);
    CZelPgConnection conn(PQconnectdb(location.c_str()));
    if (!conn)
        fail(eZelStoreFailure, "cannot open database " + quoted(shown) + ": out of memory",
             __LINE__);
    if (PQstatus(conn.get()) != CONNECTION_OK)
        fail(eZelStoreFailure,
             "cannot open database " + quoted(shown) + ": " +
                 withoutPassword(oneLine(PQerrorMessage(conn.get())), password),
             __LINE__);
    CZelPostgresObjectDatabase::applySessionSettings(conn.get(), options.m_busyTimeout);
    CZelPgResult readOnly = openQuery(conn.get(), "SHOW transaction_read_only", shown, password);
    const bool onlyReads = std::strcmp(PQgetvalue(readOnly.get(), 0, 0), "on") == 0;
    EZelSchemaKind kind = classify(conn.get(), shown, password);
    // Only a command that stores lays a schema out.
    const bool mayLayOut = options.m_open == EZelDatabaseOpen::eCreate;
    if (kind == EZelSchemaKind::eEmpty && !onlyReads && mayLayOut)
        kind = layOut(conn.get(), shown, password);
    requireKind(shown, kind);
    if (kind == EZelSchemaKind::eEmpty)
        fail(eZelStoreFailure,
             mayLayOut
                 ? quoted(shown) + " holds no management database, and the server accepts no writes"
                 : "the database " + quoted(shown) +
                       " holds no management tables: nothing has been stored there",
             __LINE__);
    try {
        return std::make_unique<CZelPostgresObjectDatabase>(shown, password, std::move(conn),
                                                            options, onlyReads);
    } catch (const CZelConnectionLost& lost) {
        fail(eZelStoreFailure, "cannot open database " + quoted(shown) + ": " + lost.m_message,
             __LINE__);
    }
}

std::unique_ptr<IZelObjectDatabase> openZelObjectDatabase(
    const std::string& location, const CZelObjectDatabaseOptions& options) {
    if (isZelPostgresLocation(location))
        return openZelPostgresObjectDatabase(location, options);
    if (const std::string scheme = schemeOf(location); !scheme.empty())
        fail(eZelStoreFailure,
             "database location " + quoted(zelSafeEcho(uriText(location))) +
                 " names neither a file nor a PostgreSQL server: a URI starts with "
                 "postgresql:// or postgres://, in lower case, not " +
                 quoted(zelSafeEcho(scheme) + "://"),
             __LINE__);
    if (const std::string keyword = mistakenKeyword(location); !keyword.empty())
        fail(eZelStoreFailure,
             "database location " + quoted(zelSafeEcho(zelPostgresLocationText(location))) +
                 " reads as a libpq keyword string, but " + quoted(zelSafeEcho(keyword)) +
                 " is no keyword libpq knows (they are lower case: host, port, dbname, user, "
                 "...); a file name holds no such pair",
             __LINE__);
    return openZelSqliteObjectDatabase(location, options);
}

}  // namespace nxzel::host
