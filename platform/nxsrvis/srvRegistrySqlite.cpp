// The registry backend that keeps its records in one SQLite file.
#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "nxsrvis/srvRegistryBackend.h"

namespace {

// Marks a file as a registry ("ZELR"); user_version holds the layout version.
constexpr int kApplicationId = 0x5A454C52;
constexpr int kLayoutVersion = 1;
// How long one call waits for other writers of the same file.
constexpr int kBusyTimeoutMs = 10000;

constexpr const char* kCreateSchema =
    "CREATE TABLE class_record ("
    "  clsid TEXT NOT NULL,"
    "  class_path TEXT NOT NULL,"
    "  server_entry TEXT NOT NULL,"
    "  module_path TEXT NOT NULL,"
    "  PRIMARY KEY (clsid, class_path, server_entry)) WITHOUT ROWID;"
    "CREATE TABLE interface_record ("
    "  iid TEXT PRIMARY KEY NOT NULL,"
    "  name TEXT NOT NULL) WITHOUT ROWID;";

std::string quoted(const std::string& path) {
    return "\"" + path + "\"";
}

bool isBusy(int rc) {
    int primary = rc & 0xFF;
    return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

// Owns one connection; closes it (and any statement still open) on destruction.
class CsrvSqliteConnection {
  public:
    explicit CsrvSqliteConnection(sqlite3* db) : m_db(db) {}

    sqlite3* get() const { return m_db.get(); }
    // The connection's message when it belongs to rc, else the generic text
    // of rc (for codes made up here, such as a wait that ran out).
    std::string message(int rc) const {
        if (m_db && (sqlite3_extended_errcode(m_db.get()) & 0xFF) == (rc & 0xFF)) {
            return sqlite3_errmsg(m_db.get());
        }
        return sqlite3_errstr(rc);
    }

  private:
    struct CClose {
        void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
    };
    std::unique_ptr<sqlite3, CClose> m_db;
};

// Owns one prepared statement; values are only ever bound, never spliced in.
class CsrvSqliteStatement {
  public:
    int prepare(const CsrvSqliteConnection& db, const char* sql) {
        sqlite3_stmt* stmt = nullptr;
        int rc = sqlite3_prepare_v2(db.get(), sql, -1, &stmt, nullptr);
        m_stmt.reset(stmt);
        return rc;
    }
    // Binds the bytes of text exactly, NUL bytes and invalid UTF-8 included.
    int bind(int index, const std::string& text) {
        return sqlite3_bind_text64(m_stmt.get(), index, text.data(), text.size(), SQLITE_TRANSIENT,
                                   SQLITE_UTF8);
    }
    int step() { return sqlite3_step(m_stmt.get()); }
    std::string text(int column) const {
        const auto* data = sqlite3_column_text(m_stmt.get(), column);
        int size = sqlite3_column_bytes(m_stmt.get(), column);
        return data ? std::string(reinterpret_cast<const char*>(data), size) : std::string();
    }
    std::int64_t integer(int column) const { return sqlite3_column_int64(m_stmt.get(), column); }

  private:
    struct CFinalize {
        void operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }
    };
    std::unique_ptr<sqlite3_stmt, CFinalize> m_stmt;
};

int execute(const CsrvSqliteConnection& db, const char* sql) {
    return sqlite3_exec(db.get(), sql, nullptr, nullptr, nullptr);
}

// An immediate transaction: the write lock is taken at BEGIN, so a writer
// waits for the others there (under the busy timeout) instead of failing at
// its first write. Rolls back unless committed.
class CsrvSqliteTransaction {
  public:
    explicit CsrvSqliteTransaction(const CsrvSqliteConnection& db) : m_db(db) {}
    ~CsrvSqliteTransaction() {
        if (m_open)
            execute(m_db, "ROLLBACK");
    }
    CsrvSqliteTransaction(const CsrvSqliteTransaction&) = delete;
    CsrvSqliteTransaction& operator=(const CsrvSqliteTransaction&) = delete;

    int begin() {
        int rc = execute(m_db, "BEGIN IMMEDIATE");
        m_open = rc == SQLITE_OK;
        return rc;
    }
    int commit() {
        int rc = execute(m_db, "COMMIT");
        // A failed COMMIT may leave the transaction open; the destructor then
        // rolls it back.
        if (rc == SQLITE_OK || sqlite3_get_autocommit(m_db.get()))
            m_open = false;
        return rc;
    }

  private:
    const CsrvSqliteConnection& m_db;
    bool m_open = false;
};

// What an opened file holds before anything is written to it.
enum class ESrvFileKind { eEmpty, eRegistry, eForeign, eUnsupportedVersion, eDamaged };

class CsrvSqliteRegistry final : public IsrvRegistryBackend {
  public:
    CsrvSqliteRegistry(std::string path, CsrvSqliteConnection db)
        : m_path(std::move(path)), m_db(std::move(db)) {}

    std::string location() const override { return m_path; }

    nxRESULT putClass(const srvClassRecord& record, std::string& error) override {
        std::lock_guard lock(m_mutex);
        int changes = 0;
        return write(
            "INSERT INTO class_record (clsid, class_path, server_entry, module_path) "
            "VALUES (?1, ?2, ?3, ?4) ON CONFLICT (clsid, class_path, server_entry) "
            "DO UPDATE SET module_path = excluded.module_path",
            {&record.clsidText, &record.classPath, &record.inprocServer, &record.modulePath},
            changes, error);
    }

    nxRESULT removeClass(const std::string& classPath, const std::string& clsidText,
                         const std::string& inprocServer, std::string& error) override {
        std::lock_guard lock(m_mutex);
        int changes = 0;
        nxRESULT hr = write(
            "DELETE FROM class_record WHERE clsid = ?1 AND class_path = ?2 AND server_entry = ?3",
            {&clsidText, &classPath, &inprocServer}, changes, error);
        return NX_FAILED(hr) ? hr : (changes > 0 ? S_OK : S_FALSE);
    }

    nxRESULT findClass(const std::string& classPath, const std::string& clsidText,
                       const std::string& inprocServer, std::string& modulePath,
                       std::string& error) override {
        std::lock_guard lock(m_mutex);
        CsrvSqliteStatement stmt;
        int rc = stmt.prepare(m_db,
                              "SELECT module_path FROM class_record "
                              "WHERE clsid = ?1 AND class_path = ?2 AND server_entry = ?3");
        if (rc == SQLITE_OK)
            rc = stmt.bind(1, clsidText);
        if (rc == SQLITE_OK)
            rc = stmt.bind(2, classPath);
        if (rc == SQLITE_OK)
            rc = stmt.bind(3, inprocServer);
        if (rc == SQLITE_OK)
            rc = stmt.step();
        if (rc == SQLITE_ROW) {
            modulePath = stmt.text(0);
            return S_OK;
        }
        if (rc == SQLITE_DONE)
            return S_FALSE;
        return failure(rc, "cannot read registry ", error);
    }

    nxRESULT listClasses(std::vector<srvClassRecord>& records, std::string& error) override {
        std::lock_guard lock(m_mutex);
        std::vector<srvClassRecord> found;
        CsrvSqliteStatement stmt;
        int rc = stmt.prepare(m_db,
                              "SELECT clsid, class_path, server_entry, module_path "
                              "FROM class_record ORDER BY clsid, class_path, server_entry");
        if (rc == SQLITE_OK) {
            while ((rc = stmt.step()) == SQLITE_ROW) {
                found.push_back({stmt.text(0), stmt.text(1), stmt.text(2), stmt.text(3)});
            }
        }
        if (rc != SQLITE_DONE)
            return failure(rc, "cannot read registry ", error);
        records = std::move(found);
        return S_OK;
    }

    nxRESULT putInterface(const srvInterfaceRecord& record, std::string& error) override {
        std::lock_guard lock(m_mutex);
        int changes = 0;
        return write(
            "INSERT INTO interface_record (iid, name) VALUES (?1, ?2) "
            "ON CONFLICT (iid) DO UPDATE SET name = excluded.name",
            {&record.iidText, &record.name}, changes, error);
    }

    nxRESULT removeInterface(const std::string& iidText, std::string& error) override {
        std::lock_guard lock(m_mutex);
        int changes = 0;
        nxRESULT hr =
            write("DELETE FROM interface_record WHERE iid = ?1", {&iidText}, changes, error);
        return NX_FAILED(hr) ? hr : (changes > 0 ? S_OK : S_FALSE);
    }

    nxRESULT listInterfaces(std::vector<srvInterfaceRecord>& records, std::string& error) override {
        std::lock_guard lock(m_mutex);
        std::vector<srvInterfaceRecord> found;
        CsrvSqliteStatement stmt;
        int rc = stmt.prepare(m_db, "SELECT iid, name FROM interface_record ORDER BY iid");
        if (rc == SQLITE_OK) {
            while ((rc = stmt.step()) == SQLITE_ROW)
                found.push_back({stmt.text(0), stmt.text(1)});
        }
        if (rc != SQLITE_DONE)
            return failure(rc, "cannot read registry ", error);
        records = std::move(found);
        return S_OK;
    }

  private:
    // Runs one statement with the given values bound in order, inside its own
    // transaction; changes receives the number of rows it touched.
    nxRESULT write(const char* sql, std::initializer_list<const std::string*> values, int& changes,
                   std::string& error) {
        CsrvSqliteTransaction transaction(m_db);
        int rc = transaction.begin();
        if (rc != SQLITE_OK)
            return failure(rc, "cannot write registry ", error);
        CsrvSqliteStatement stmt;
        rc = stmt.prepare(m_db, sql);
        int index = 1;
        for (const std::string* value : values) {
            if (rc == SQLITE_OK)
                rc = stmt.bind(index++, *value);
        }
        if (rc == SQLITE_OK)
            rc = stmt.step();
        if (rc != SQLITE_DONE)
            return failure(rc, "cannot write registry ", error);
        changes = sqlite3_changes(m_db.get());
        rc = transaction.commit();
        if (rc != SQLITE_OK)
            return failure(rc, "cannot write registry ", error);
        return S_OK;
    }

    nxRESULT failure(int rc, const char* what, std::string& error) const {
        if (isBusy(rc)) {
            error = "registry " + quoted(m_path) + " is busy: " + m_db.message(rc);
            return SRV_E_REGISTRY_BUSY;
        }
        error = what + quoted(m_path) + ": " + m_db.message(rc);
        return (rc & 0xFF) == SQLITE_NOMEM ? E_OUTOFMEMORY : SRV_E_REGISTRY_IO;
    }

    const std::string m_path;
    CsrvSqliteConnection m_db;
    std::mutex m_mutex;
};

// Reads what the file holds. A file that is not a database fails here, before
// anything has been written to it.
int classify(const CsrvSqliteConnection& db, ESrvFileKind& kind) {
    CsrvSqliteStatement stmt;
    int rc = stmt.prepare(
        db,
        "SELECT (SELECT application_id FROM pragma_application_id),"
        " (SELECT user_version FROM pragma_user_version),"
        " (SELECT count(*) FROM sqlite_schema WHERE name NOT LIKE 'sqlite\\_%' ESCAPE '\\'),"
        " (SELECT count(*) FROM sqlite_schema WHERE type = 'table' AND"
        "  name IN ('class_record', 'interface_record'))");
    if (rc != SQLITE_OK)
        return rc;
    rc = stmt.step();
    if (rc != SQLITE_ROW)
        return rc;
    std::int64_t applicationId = stmt.integer(0);
    std::int64_t version = stmt.integer(1);
    std::int64_t objects = stmt.integer(2);
    std::int64_t ourTables = stmt.integer(3);
    if (applicationId == 0 && version == 0 && objects == 0) {
        kind = ESrvFileKind::eEmpty;
    } else if (applicationId != kApplicationId) {
        kind = ESrvFileKind::eForeign;
    } else if (version != kLayoutVersion) {
        kind = ESrvFileKind::eUnsupportedVersion;
    } else {
        kind = ourTables == 2 ? ESrvFileKind::eRegistry : ESrvFileKind::eDamaged;
    }
    return SQLITE_OK;
}

// Lays out an empty file as a registry. Another process may do the same at
// the same time: the check is repeated under the write lock. On failure
// detail receives the connection's message, read before the rollback that
// would reset it.
int initialise(const CsrvSqliteConnection& db, ESrvFileKind& kind, std::string& detail) {
    CsrvSqliteTransaction transaction(db);
    auto layOut = [&] {
        int rc = transaction.begin();
        if (rc == SQLITE_OK)
            rc = classify(db, kind);
        if (rc != SQLITE_OK || kind != ESrvFileKind::eEmpty)
            return rc;
        rc = execute(db, kCreateSchema);
        if (rc == SQLITE_OK) {
            rc = execute(db, ("PRAGMA application_id = " + std::to_string(kApplicationId) +
                              "; PRAGMA user_version = " + std::to_string(kLayoutVersion))
                                 .c_str());
        }
        if (rc == SQLITE_OK)
            rc = transaction.commit();
        if (rc == SQLITE_OK)
            kind = ESrvFileKind::eRegistry;
        return rc;
    };
    int rc = layOut();
    if (rc != SQLITE_OK)
        detail = db.message(rc);
    return rc;
}

// Switches the file to write-ahead logging. The switch needs the file to
// itself, so it is retried while other connections are busy with it.
int useWriteAheadLog(const CsrvSqliteConnection& db) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBusyTimeoutMs);
    for (;;) {
        CsrvSqliteStatement stmt;
        int rc = stmt.prepare(db, "PRAGMA journal_mode = WAL");
        if (rc == SQLITE_OK)
            rc = stmt.step();
        if (rc == SQLITE_ROW && stmt.text(0) == "wal")
            return SQLITE_OK;
        if (rc != SQLITE_ROW && !isBusy(rc))
            return rc;
        if (std::chrono::steady_clock::now() >= deadline)
            return SQLITE_BUSY;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace

nxRESULT srvOpenSqliteRegistry(const std::string& path,
                               std::shared_ptr<IsrvRegistryBackend>& backend, std::string& error) {
    if (path.empty() || path.find('\0') != std::string::npos) {
        error = "registry path " + quoted(path) + " is empty or holds a NUL byte";
        return E_INVALIDARG;
    }
    // SQLite reads ":memory:" and, as built here, names beginning with
    // "file:" as special names rather than files; a relative path opened as
    // "./path" is always the file of that name.
    const std::string filePath = path.front() == '/' ? path : "./" + path;
    sqlite3* raw = nullptr;
    int rc = sqlite3_open_v2(filePath.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                             nullptr);
    CsrvSqliteConnection db(raw);
    if (rc != SQLITE_OK) {
        error = "cannot open registry " + quoted(path) + ": " + db.message(rc);
        return rc == SQLITE_NOMEM ? E_OUTOFMEMORY : SRV_E_REGISTRY_OPEN;
    }
    sqlite3_extended_result_codes(db.get(), 1);
    sqlite3_busy_timeout(db.get(), kBusyTimeoutMs);

    // detail: the connection's message for code when it was read earlier.
    auto fail = [&](int code, std::string detail) {
        if (detail.empty())
            detail = db.message(code);
        int primary = code & 0xFF;
        if (primary == SQLITE_NOTADB) {
            error = quoted(path) + " is not a registry: " + detail;
            return SRV_E_REGISTRY_FORMAT;
        }
        if (isBusy(code)) {
            error = "registry " + quoted(path) + " is busy: " + detail;
            return SRV_E_REGISTRY_BUSY;
        }
        error = "cannot open registry " + quoted(path) + ": " + detail;
        return primary == SQLITE_NOMEM ? E_OUTOFMEMORY : SRV_E_REGISTRY_OPEN;
    };

    ESrvFileKind kind = ESrvFileKind::eForeign;
    std::string detail;
    rc = classify(db, kind);
    if (rc == SQLITE_OK && kind == ESrvFileKind::eEmpty)
        rc = initialise(db, kind, detail);
    if (rc != SQLITE_OK)
        return fail(rc, detail);
    if (kind == ESrvFileKind::eForeign) {
        error = quoted(path) + " is not a registry: it holds other tables";
        return SRV_E_REGISTRY_FORMAT;
    }
    if (kind == ESrvFileKind::eDamaged) {
        error = quoted(path) + " is not a registry: its registry tables are missing";
        return SRV_E_REGISTRY_FORMAT;
    }
    if (kind == ESrvFileKind::eUnsupportedVersion) {
        error = quoted(path) + " is a registry of a layout version this library does not read";
        return SRV_E_REGISTRY_FORMAT;
    }
    rc = useWriteAheadLog(db);
    if (rc == SQLITE_OK)
        rc = execute(db, "PRAGMA synchronous = FULL");
    if (rc != SQLITE_OK)
        return fail(rc, {});

    backend = std::make_shared<CsrvSqliteRegistry>(path, std::move(db));
    return S_OK;
}
