// The registry backend that keeps its records in one SQLite file.
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "nxsrvis/nxGUIDString.h"
#include "nxsrvis/srvRegistryBackend.h"

namespace {

// Marks a file as a registry ("ZELR"); user_version holds the layout version.
constexpr int kApplicationId = 0x5A454C52;
constexpr int kLayoutVersion = 1;
// How long one call waits for other writers of the same file.
constexpr int kBusyTimeoutMs = 10000;
// How long a call waits before the wait hook is told.
constexpr auto kWaitNoticeAfter = std::chrono::seconds(1);
// The pause between two tries of a lock held by another connection.
constexpr auto kBusyRetryPause = std::chrono::milliseconds(5);

std::atomic<srvRegistryWaitHook> g_waitHook{nullptr};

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

// Whether rc says that another connection is setting the write-ahead log up
// or recovering it, so that a read may work a moment later.
bool isPassingState(int rc) {
    return rc == SQLITE_READONLY_RECOVERY || rc == SQLITE_READONLY_CANTINIT ||
           rc == SQLITE_READONLY_CANTLOCK || rc == SQLITE_BUSY_RECOVERY;
}

// How long a reader that may not write waits out a file it cannot open for
// the moment: a writer switching the file between its journal forms writes
// the header and makes or removes the -wal and -shm files one after the
// other, and a reader that comes in between finds a file in write-ahead-log
// form without them (SQLITE_CANTOPEN) or one that it would have to write
// (SQLITE_READONLY). A switch takes milliseconds; a file still so after this
// long stays so until a writer opens it.
constexpr auto kJournalSwitchWait = std::chrono::seconds(1);

// Whether a reader that may not write, having tried since start, tries
// again after a read that gave rc: a passing state within the busy timeout,
// a journal switch within kJournalSwitchWait.
bool readerTriesAgain(int rc, std::chrono::steady_clock::time_point start) {
    const auto waited = std::chrono::steady_clock::now() - start;
    if (isPassingState(rc))
        return waited < std::chrono::milliseconds(kBusyTimeoutMs);
    const int primary = rc & 0xFF;
    return (primary == SQLITE_CANTOPEN || primary == SQLITE_READONLY) &&
           waited < kJournalSwitchWait;
}

// The busy handler of one connection: waits in short pauses up to the
// timeout and tells the wait hook once per wait that lasts over a second.
// Lives as long as the connection it is installed on.
class CsrvSqliteWait {
  public:
    explicit CsrvSqliteWait(std::string path) : m_path(std::move(path)) {}

    static int onBusy(void* self, int count) noexcept {
        return static_cast<CsrvSqliteWait*>(self)->wait(count);
    }

  private:
    int wait(int count) noexcept {
        const auto now = std::chrono::steady_clock::now();
        if (count == 0) {
            m_start = now;
            m_told = false;
        }
        const auto waited = now - m_start;
        if (waited >= std::chrono::milliseconds(kBusyTimeoutMs))
            return 0;
        if (!m_told && waited >= kWaitNoticeAfter) {
            m_told = true;
            if (srvRegistryWaitHook hook = g_waitHook.load()) {
                try {
                    hook(m_path);
                } catch (...) {
                    // A hook that breaks its promise does not end the wait.
                }
            }
        }
        std::this_thread::sleep_for(kBusyRetryPause);
        return 1;
    }

    const std::string m_path;
    std::chrono::steady_clock::time_point m_start{};
    bool m_told = false;
};

// zel_canonical_id(text): the identifier text in the form the registry
// writes (upper-case hex digits), or the text unchanged when it is not an
// identifier, so that records stored by others in another form are matched
// by the identifier they name.
void canonicalIdFunction(sqlite3_context* context, int, sqlite3_value** values) noexcept {
    sqlite3_value* value = values[0];
    if (sqlite3_value_type(value) != SQLITE_TEXT) {
        sqlite3_result_value(context, value);
        return;
    }
    const auto* data = reinterpret_cast<const char*>(sqlite3_value_text(value));
    const int size = sqlite3_value_bytes(value);
    std::optional<tag_nxGUID> guid;
    if (data)
        guid = nxGUIDFromString(std::string_view(data, static_cast<std::size_t>(size)));
    if (!guid) {
        sqlite3_result_value(context, value);
        return;
    }
    char buffer[39] = {};
    nxStringFromGUID2(*guid, buffer, static_cast<int>(sizeof buffer));
    sqlite3_result_text(context, buffer, -1, SQLITE_TRANSIENT);
}

// zel_data_version(): the data version of the connection's main file (see
// SQLITE_FCNTL_DATA_VERSION), current inside the calling statement's
// transaction; NULL when the library cannot tell it. Only for this library's
// own statements, never for a schema.
void dataVersionFunction(sqlite3_context* context, int, sqlite3_value**) noexcept {
    unsigned version = 0;
    if (sqlite3_file_control(sqlite3_context_db_handle(context), "main", SQLITE_FCNTL_DATA_VERSION,
                             &version) == SQLITE_OK) {
        sqlite3_result_int64(context, version);
    } else {
        sqlite3_result_null(context);
    }
}

// Owns one connection; closes it (and any statement still open) on destruction.
class CsrvSqliteConnection {
  public:
    explicit CsrvSqliteConnection(sqlite3* db) : m_db(db) {}

    sqlite3* get() const { return m_db.get(); }
    // The connection's message when it belongs to rc, else the generic text
    // of rc (for codes made up here, such as a wait that ran out). An I/O
    // error that the system gave as a full file system (the shared-memory
    // file of a WAL database cannot grow) is named as a full disk, a file
    // that cannot be opened for want of file handles as too many open files.
    std::string message(int rc) const {
        if (m_db && (sqlite3_extended_errcode(m_db.get()) & 0xFF) == (rc & 0xFF)) {
            std::string text = sqlite3_errmsg(m_db.get());
            if ((rc & 0xFF) == SQLITE_IOERR && sqlite3_system_errno(m_db.get()) == ENOSPC)
                text = std::string(sqlite3_errstr(SQLITE_FULL)) + " (" + text + ")";
            // A file that could not be opened because the process or the
            // system has no file handle left is named so.
            const int systemError = sqlite3_system_errno(m_db.get());
            if ((rc & 0xFF) == SQLITE_CANTOPEN && (systemError == EMFILE || systemError == ENFILE))
                text = std::string(systemError == EMFILE ? "too many open files in this process"
                                                         : "too many open files in the system") +
                       " (" + text + ")";
            return text;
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
    // The text is not copied: it must stay as it is until the statement has
    // been reset (which drops the binding) or finalised.
    int bind(int index, const std::string& text) {
        return sqlite3_bind_text64(m_stmt.get(), index, text.data(), text.size(), SQLITE_STATIC,
                                   SQLITE_UTF8);
    }
    int step() { return sqlite3_step(m_stmt.get()); }
    sqlite3_stmt* get() const { return m_stmt.get(); }
    // Ready to run again, with no values bound; a statement left reset holds
    // no read transaction open.
    void reset() {
        sqlite3_reset(m_stmt.get());
        if (sqlite3_bind_parameter_count(m_stmt.get()) > 0)
            sqlite3_clear_bindings(m_stmt.get());
    }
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
enum class ESrvFileKind { eEmpty, eRegistry, eForeign, eUnsupportedVersion, eDamaged, eAltered };

// One statement of a write and the values bound to it in order.
// m_otherSpellings marks a statement that only removes records whose
// identifier text names the written identifier in another form: it is
// skipped while the tables are known to hold no such text.
struct CsrvSqliteStep {
    const char* m_sql;
    std::initializer_list<const std::string*> m_values;
    bool m_otherSpellings = false;
};

// Whether text is stored as the registry writes it: an identifier text in the
// form nxStringFromGUID2 writes, or a text that names no identifier (which
// the identifier function leaves as it is).
bool isWrittenForm(const std::string& text) {
    // The written form differs from the others only in the case of its hex
    // digits.
    bool lowerCaseHex = false;
    for (const char c : text)
        lowerCaseHex |= static_cast<unsigned char>(c - 'a') < 6;
    return !lowerCaseHex || !nxGUIDFromString(text);
}

class CsrvSqliteRegistry final : public IsrvRegistryBackend {
  public:
    // wait is the busy handler installed on db; null for a store without a
    // file (an empty file opened for reading).
    CsrvSqliteRegistry(std::string path, std::unique_ptr<CsrvSqliteWait> wait,
                       std::optional<CsrvSqliteConnection> db, bool readOnly)
        : m_path(std::move(path)),
          m_wait(std::move(wait)),
          m_db(std::move(db)),
          m_readOnly(readOnly) {}

    ~CsrvSqliteRegistry() override {
        if (!m_db || m_readOnly)
            return;
        if (m_inTransaction)
            execute(*m_db, "ROLLBACK");
        // The file goes back to rollback-journal form (log folded in, -wal
        // and -shm removed) when no other connection has it open; with one
        // open the switch fails at once, and the last one to close makes it.
        // A reader that may not write the folder then reads the file under
        // SQLite's locks on the file itself.
        sqlite3_busy_handler(m_db->get(), nullptr, nullptr);
        m_statements.clear();
        execute(*m_db, "PRAGMA journal_mode = DELETE");
    }
    CsrvSqliteRegistry(const CsrvSqliteRegistry&) = delete;
    CsrvSqliteRegistry& operator=(const CsrvSqliteRegistry&) = delete;

    std::string location() const override { return m_path; }

    nxRESULT putClass(const srvClassRecord& record, std::string& error) override {
        std::lock_guard lock(m_mutex);
        int changes = 0;
        const bool writtenForm = isWrittenForm(record.clsidText);
        if (writtenForm) {
            bool written = false;
            const nxRESULT hr = writeWhileOnlyWrittenForms(
                "INSERT INTO class_record (clsid, class_path, server_entry, module_path) "
                "SELECT ?1, ?2, ?3, ?4 WHERE zel_data_version() = ?5 "
                "ON CONFLICT (clsid, class_path, server_entry) "
                "DO UPDATE SET module_path = excluded.module_path",
                kPutClass,
                {&record.clsidText, &record.classPath, &record.inprocServer, &record.modulePath},
                written, error);
            if (NX_FAILED(hr) || written)
                return hr;
        }
        // A record of the same class stored in another form is replaced too.
        return write(
            {{"DELETE FROM class_record WHERE zel_canonical_id(clsid) = ?1 AND "
              "clsid <> ?1 AND class_path = ?2 AND server_entry = ?3",
              {&record.clsidText, &record.classPath, &record.inprocServer},
              true},
             {kPutClass,
              {&record.clsidText, &record.classPath, &record.inprocServer, &record.modulePath}}},
            writtenForm, changes, error);
    }

    nxRESULT removeClass(const std::string& classPath, const std::string& clsidText,
                         const std::string& inprocServer, std::string& error) override {
        std::lock_guard lock(m_mutex);
        int changes = 0;
        nxRESULT hr = write({{"DELETE FROM class_record WHERE zel_canonical_id(clsid) = ?1 AND "
                              "class_path = ?2 AND server_entry = ?3",
                              {&clsidText, &classPath, &inprocServer}}},
                            true, changes, error);
        return NX_FAILED(hr) ? hr : (changes > 0 ? S_OK : S_FALSE);
    }

    nxRESULT findClass(const std::string& classPath, const std::string& clsidText,
                       const std::string& inprocServer, std::string& modulePath,
                       std::string& error) override {
        std::lock_guard lock(m_mutex);
        if (!m_db)
            return S_FALSE;
        std::optional<std::string> found;
        const int rc = readWithRetry([&] {
            found.reset();
            CsrvSqliteStatement stmt;
            // The record in the written form comes first when both forms
            // exist.
            int step = stmt.prepare(*m_db,
                                    "SELECT module_path FROM class_record "
                                    "WHERE zel_canonical_id(clsid) = ?1 AND class_path = ?2 AND "
                                    "server_entry = ?3 ORDER BY clsid <> ?1 LIMIT 1");
            if (step == SQLITE_OK)
                step = stmt.bind(1, clsidText);
            if (step == SQLITE_OK)
                step = stmt.bind(2, classPath);
            if (step == SQLITE_OK)
                step = stmt.bind(3, inprocServer);
            if (step == SQLITE_OK)
                step = stmt.step();
            if (step == SQLITE_ROW)
                found = stmt.text(0);
            return step == SQLITE_ROW || step == SQLITE_DONE ? SQLITE_OK : step;
        });
        if (rc != SQLITE_OK)
            return failure(rc, "cannot read registry ", error);
        if (!found)
            return S_FALSE;
        modulePath = std::move(*found);
        return S_OK;
    }

    nxRESULT listClasses(std::vector<srvClassRecord>& records, std::string& error) override {
        std::lock_guard lock(m_mutex);
        std::vector<srvClassRecord> found;
        const int rc = readWithRetry([&] { return readClasses(found); });
        if (rc != SQLITE_OK)
            return failure(rc, "cannot read registry ", error);
        records = std::move(found);
        return S_OK;
    }

    nxRESULT listRecords(std::vector<srvClassRecord>& classes,
                         std::vector<srvInterfaceRecord>& interfaces, std::string& error) override {
        std::lock_guard lock(m_mutex);
        std::vector<srvClassRecord> foundClasses;
        std::vector<srvInterfaceRecord> foundInterfaces;
        // Both tables are read in one read transaction, which SQLite holds as
        // one snapshot in either journal form: the listing is that of one
        // commit. Inside the store's own transaction the write lock already
        // keeps every other writer out.
        const int rc = readWithRetry([&] {
            const bool own = m_db && !m_inTransaction;
            int step = own ? runStatement("BEGIN") : SQLITE_OK;
            if (step == SQLITE_OK)
                step = readClasses(foundClasses);
            if (step == SQLITE_OK)
                step = readInterfaces(foundInterfaces);
            if (own && step == SQLITE_OK)
                step = runStatement("COMMIT");
            if (own && !sqlite3_get_autocommit(m_db->get()))
                runStatement("ROLLBACK");
            return step;
        });
        if (rc != SQLITE_OK)
            return failure(rc, "cannot read registry ", error);
        classes = std::move(foundClasses);
        interfaces = std::move(foundInterfaces);
        return S_OK;
    }

    nxRESULT putInterface(const srvInterfaceRecord& record, std::string& error) override {
        std::lock_guard lock(m_mutex);
        int changes = 0;
        const bool writtenForm = isWrittenForm(record.iidText);
        if (writtenForm) {
            bool written = false;
            const nxRESULT hr = writeWhileOnlyWrittenForms(
                "INSERT INTO interface_record (iid, name) SELECT ?1, ?2 "
                "WHERE zel_data_version() = ?3 "
                "ON CONFLICT (iid) DO UPDATE SET name = excluded.name",
                kPutInterface, {&record.iidText, &record.name}, written, error);
            if (NX_FAILED(hr) || written)
                return hr;
        }
        // A record of the same interface stored in another form is replaced too.
        return write(
            {{"DELETE FROM interface_record WHERE zel_canonical_id(iid) = ?1 AND iid <> ?1",
              {&record.iidText},
              true},
             {kPutInterface, {&record.iidText, &record.name}}},
            writtenForm, changes, error);
    }

    nxRESULT removeInterface(const std::string& iidText, std::string& error) override {
        std::lock_guard lock(m_mutex);
        int changes = 0;
        nxRESULT hr =
            write({{"DELETE FROM interface_record WHERE zel_canonical_id(iid) = ?1", {&iidText}}},
                  true, changes, error);
        return NX_FAILED(hr) ? hr : (changes > 0 ? S_OK : S_FALSE);
    }

    nxRESULT listInterfaces(std::vector<srvInterfaceRecord>& records, std::string& error) override {
        std::lock_guard lock(m_mutex);
        std::vector<srvInterfaceRecord> found;
        const int rc = readWithRetry([&] { return readInterfaces(found); });
        if (rc != SQLITE_OK)
            return failure(rc, "cannot read registry ", error);
        records = std::move(found);
        return S_OK;
    }

    nxRESULT beginTransaction(std::string& error) override {
        std::lock_guard lock(m_mutex);
        if (m_readOnly)
            return readOnlyFailure(error);
        if (m_inTransaction)
            return transactionStateFailure("a transaction is already open", error);
        // Transaction control runs through cached statements too: a registration is a
        // transaction of a few short writes, and parsing BEGIN and COMMIT anew each time would
        // cost a good part of it.
        int rc = runStatement("BEGIN IMMEDIATE");
        if (rc != SQLITE_OK) {
            nxRESULT hr = failure(rc, "cannot write registry ", error);
            if (!sqlite3_get_autocommit(m_db->get()))
                runStatement("ROLLBACK");
            return hr;
        }
        m_inTransaction = true;
        // The write lock is held from here to the end: no other connection
        // can change the file, so the version read now holds until then.
        m_transactionVersion = dataVersion();
        return S_OK;
    }

    nxRESULT commitTransaction(std::string& error) override {
        std::lock_guard lock(m_mutex);
        if (!m_inTransaction)
            return transactionStateFailure("no transaction is open", error);
        m_inTransaction = false;
        const bool writtenForms = holdsOnlyWrittenForms(m_transactionVersion);
        int rc = runStatement("COMMIT");
        if (rc == SQLITE_OK) {
            noteWrittenForms(writtenForms);
            return S_OK;
        }
        m_writtenFormsVersion.reset();
        nxRESULT hr = failure(rc, "cannot write registry ", error);
        // A failed COMMIT may leave the transaction open: it is dropped, as
        // promised, so that the next write starts clean.
        if (!sqlite3_get_autocommit(m_db->get()))
            runStatement("ROLLBACK");
        return hr;
    }

    nxRESULT rollbackTransaction(std::string& error) override {
        std::lock_guard lock(m_mutex);
        if (!m_inTransaction)
            return transactionStateFailure("no transaction is open", error);
        m_inTransaction = false;
        // What the transaction removed is back.
        m_writtenFormsVersion.reset();
        int rc = runStatement("ROLLBACK");
        if (rc != SQLITE_OK && !sqlite3_get_autocommit(m_db->get()))
            return failure(rc, "cannot roll back registry ", error);
        return S_OK;
    }

  private:
    // Fills found with every class record, replacing what it held; SQLITE_OK
    // or the read's code. A store without a file holds none.
    int readClasses(std::vector<srvClassRecord>& found) const {
        found.clear();
        if (!m_db)
            return SQLITE_OK;
        CsrvSqliteStatement stmt;
        int rc = stmt.prepare(*m_db,
                              "SELECT clsid, class_path, server_entry, module_path "
                              "FROM class_record ORDER BY clsid, class_path, server_entry");
        if (rc == SQLITE_OK) {
            while ((rc = stmt.step()) == SQLITE_ROW)
                found.push_back({stmt.text(0), stmt.text(1), stmt.text(2), stmt.text(3)});
        }
        return rc == SQLITE_DONE ? SQLITE_OK : rc;
    }

    int readInterfaces(std::vector<srvInterfaceRecord>& found) const {
        found.clear();
        if (!m_db)
            return SQLITE_OK;
        CsrvSqliteStatement stmt;
        int rc = stmt.prepare(*m_db, "SELECT iid, name FROM interface_record ORDER BY iid");
        if (rc == SQLITE_OK) {
            while ((rc = stmt.step()) == SQLITE_ROW)
                found.push_back({stmt.text(0), stmt.text(1)});
        }
        return rc == SQLITE_DONE ? SQLITE_OK : rc;
    }

    // Runs read (which returns SQLITE_OK or its code) and, on a store open
    // for reading only, runs it again while it fails for a passing reason
    // (readerTriesAgain: a writer recovering the log or switching the file
    // between its journal forms) while that allows. A store that may write
    // makes what it needs itself and reads once.
    template <class F>
    int readWithRetry(F&& read) const {
        const auto start = std::chrono::steady_clock::now();
        int rc = read();
        while (m_readOnly && readerTriesAgain(rc, start)) {
            std::this_thread::sleep_for(kBusyRetryPause);
            rc = read();
        }
        return rc;
    }

    static constexpr const char* kPutClass =
        "INSERT INTO class_record (clsid, class_path, server_entry, module_path) "
        "VALUES (?1, ?2, ?3, ?4) ON CONFLICT (clsid, class_path, server_entry) "
        "DO UPDATE SET module_path = excluded.module_path";
    static constexpr const char* kPutInterface =
        "INSERT INTO interface_record (iid, name) VALUES (?1, ?2) "
        "ON CONFLICT (iid) DO UPDATE SET name = excluded.name";

    // The write of a record whose identifier text is in the written form,
    // while the tables are known to hold no other form. Outside a transaction
    // guardedSql is run: one statement, atomic on its own, that writes the
    // record only when the data version it reads under its write lock
    // (zel_data_version()) is the one bound after the values, the version at
    // which that was known. Inside one the write lock is held and the data
    // version current, so the version is compared here and plainSql, the
    // upsert alone, is run. written tells whether it wrote; when it did not
    // (another connection has changed the file since, or nothing is known),
    // nothing was written and the caller makes the whole write. A failure
    // leaves the store as it was.
    nxRESULT writeWhileOnlyWrittenForms(const char* guardedSql, const char* plainSql,
                                        std::initializer_list<const std::string*> values,
                                        bool& written, std::string& error) {
        written = false;
        if (m_readOnly || !m_writtenFormsVersion)
            return S_OK;
        const bool guarded = !m_inTransaction;
        if (!guarded && !holdsOnlyWrittenForms(m_transactionVersion))
            return S_OK;
        CsrvSqliteStatement* stmt = nullptr;
        int rc = preparedStatement(guarded ? guardedSql : plainSql, stmt);
        int index = 1;
        for (const std::string* value : values) {
            if (rc == SQLITE_OK)
                rc = stmt->bind(index++, *value);
        }
        if (rc == SQLITE_OK && guarded)
            rc = sqlite3_bind_int64(stmt->get(), index, *m_writtenFormsVersion);
        if (rc == SQLITE_OK)
            rc = stmt->step();
        if (stmt)
            stmt->reset();
        if (rc != SQLITE_DONE) {
            m_writtenFormsVersion.reset();
            return failure(rc, "cannot write registry ", error);
        }
        written = sqlite3_changes(m_db->get()) > 0;
        // Outside a transaction the statement committed on its own; inside
        // one, the data version stays until the commit.
        if (written && !m_inTransaction)
            noteWrittenForms(true);
        return S_OK;
    }

    // Runs the steps with their values bound, together: in a transaction of
    // their own, or inside the open transaction under a savepoint, so that a
    // failed step undoes the earlier ones. keepsWrittenForms: the steps store
    // no identifier text in another form than the written one. changes
    // receives the number of rows the last step touched.
    nxRESULT write(std::initializer_list<CsrvSqliteStep> steps, bool keepsWrittenForms,
                   int& changes, std::string& error) {
        if (m_readOnly)
            return readOnlyFailure(error);
        const CsrvSqliteConnection& db = *m_db;
        const bool own = !m_inTransaction;
        int rc = runStatement(own ? "BEGIN IMMEDIATE" : "SAVEPOINT registry_write");
        if (rc != SQLITE_OK) {
            m_writtenFormsVersion.reset();
            nxRESULT hr = failure(rc, "cannot write registry ", error);
            if (own && !sqlite3_get_autocommit(db.get()))
                runStatement("ROLLBACK");
            return hr;
        }
        // Under the write lock now: what the tables hold is what this
        // connection sees, and the data version is current.
        const std::optional<unsigned> version = dataVersion();
        bool writtenForms = holdsOnlyWrittenForms(version);
        for (const CsrvSqliteStep& step : steps) {
            if (step.m_otherSpellings && !writtenForms) {
                rc = checkWrittenForms(version, writtenForms);
                break;
            }
        }
        for (const CsrvSqliteStep& step : steps) {
            if (rc != SQLITE_OK)
                break;
            if (step.m_otherSpellings && writtenForms)
                continue;
            CsrvSqliteStatement* stmt = nullptr;
            rc = preparedStatement(step.m_sql, stmt);
            int index = 1;
            for (const std::string* value : step.m_values) {
                if (rc == SQLITE_OK)
                    rc = stmt->bind(index++, *value);
            }
            if (rc == SQLITE_OK)
                rc = stmt->step();
            if (stmt)
                stmt->reset();
            if (rc != SQLITE_DONE)
                break;
            rc = SQLITE_OK;
            changes = sqlite3_changes(db.get());
        }
        // Whether the tables hold only written forms once the steps have run
        // (no commit has changed the data version since it was read).
        writtenForms = keepsWrittenForms && holdsOnlyWrittenForms(version);
        if (!own) {
            if (rc != SQLITE_OK) {
                m_writtenFormsVersion.reset();
                nxRESULT hr = failure(rc, "cannot write registry ", error);
                runStatement("ROLLBACK TO registry_write");
                runStatement("RELEASE registry_write");
                return hr;
            }
            rc = runStatement("RELEASE registry_write");
            if (rc == SQLITE_OK && !writtenForms)
                m_writtenFormsVersion.reset();
        } else if (rc == SQLITE_OK) {
            rc = runStatement("COMMIT");
            if (rc == SQLITE_OK)
                noteWrittenForms(writtenForms);
        }
        if (rc == SQLITE_OK)
            return S_OK;
        m_writtenFormsVersion.reset();
        nxRESULT hr = failure(rc, "cannot write registry ", error);
        // A failed step or COMMIT may leave the transaction open: it is
        // rolled back, so that nothing of this write stays.
        if (own && !sqlite3_get_autocommit(db.get()))
            runStatement("ROLLBACK");
        return hr;
    }

    // The file's data version: it changes with every transaction committed
    // to the file, by this connection or any other, and is current while a
    // transaction is open. Nothing when the library cannot tell it.
    std::optional<unsigned> dataVersion() const {
        unsigned version = 0;
        if (sqlite3_file_control(m_db->get(), "main", SQLITE_FCNTL_DATA_VERSION, &version) !=
            SQLITE_OK)
            return std::nullopt;
        return version;
    }

    // Whether the tables are known to hold no identifier text in another
    // form than the written one at the data version given, the current one.
    bool holdsOnlyWrittenForms(const std::optional<unsigned>& version) const {
        return version && m_writtenFormsVersion == version;
    }

    // After a commit: notes the new data version when the tables hold only
    // written forms, or forgets what was known.
    void noteWrittenForms(bool writtenForms) {
        m_writtenFormsVersion.reset();
        if (writtenForms)
            m_writtenFormsVersion = dataVersion();
    }

    // Sets writtenForms to whether the tables hold no identifier text in
    // another form than the written one, looking at every record: another
    // program may have stored any form. Called under the write lock, with
    // the current data version; notes the answer for that version.
    int checkWrittenForms(const std::optional<unsigned>& version, bool& writtenForms) {
        writtenForms = false;
        CsrvSqliteStatement* stmt = nullptr;
        int rc = preparedStatement(
            "SELECT EXISTS (SELECT 1 FROM class_record WHERE zel_canonical_id(clsid) <> clsid) "
            "OR EXISTS (SELECT 1 FROM interface_record WHERE zel_canonical_id(iid) <> iid)",
            stmt);
        if (rc == SQLITE_OK)
            rc = stmt->step();
        if (rc == SQLITE_ROW) {
            writtenForms = stmt->integer(0) == 0;
            rc = SQLITE_OK;
        }
        if (stmt)
            stmt->reset();
        m_writtenFormsVersion.reset();
        if (rc == SQLITE_OK && writtenForms)
            m_writtenFormsVersion = version;
        return rc;
    }

    // Runs one statement without values or rows (transaction control);
    // SQLITE_OK or the failure's code.
    int runStatement(const char* sql) {
        CsrvSqliteStatement* stmt = nullptr;
        int rc = preparedStatement(sql, stmt);
        if (rc != SQLITE_OK)
            return rc;
        rc = stmt->step();
        stmt->reset();
        return rc == SQLITE_DONE ? SQLITE_OK : rc;
    }

    // The write statement of sql, prepared on its first use and kept as long
    // as the connection: a registration runs the same few statements again
    // and again. sql is one of this file's literals, and the statement is
    // found by the literal's address: hashing its text at every call would
    // cost a good part of a short write (a text written twice as two
    // literals at most gets two statements). On failure stmt is left null and
    // the prepare's code returned.
    int preparedStatement(const char* sql, CsrvSqliteStatement*& stmt) {
        auto found = m_statements.find(static_cast<const void*>(sql));
        if (found == m_statements.end()) {
            CsrvSqliteStatement prepared;
            const int rc = prepared.prepare(*m_db, sql);
            if (rc != SQLITE_OK)
                return rc;
            found = m_statements.emplace(static_cast<const void*>(sql), std::move(prepared)).first;
        }
        stmt = &found->second;
        return SQLITE_OK;
    }

    nxRESULT readOnlyFailure(std::string& error) const {
        error = "registry " + quoted(m_path) + " is open for reading only";
        return SRV_E_REGISTRY_READ_ONLY;
    }

    nxRESULT transactionStateFailure(const char* what, std::string& error) const {
        error = "registry " + quoted(m_path) + ": " + what;
        return SRV_E_TRANSACTION_STATE;
    }

    nxRESULT failure(int rc, const char* what, std::string& error) const {
        if (isBusy(rc)) {
            error = "registry " + quoted(m_path) + " is busy: " + m_db->message(rc);
            return SRV_E_REGISTRY_BUSY;
        }
        error = what + quoted(m_path) + ": " + m_db->message(rc);
        const int primary = rc & 0xFF;
        if (primary == SQLITE_READONLY)
            return SRV_E_REGISTRY_READ_ONLY;
        return primary == SQLITE_NOMEM ? E_OUTOFMEMORY : SRV_E_REGISTRY_IO;
    }

    const std::string m_path;
    // Declared before the connection, which calls it, so that it outlives it.
    std::unique_ptr<CsrvSqliteWait> m_wait;
    std::optional<CsrvSqliteConnection> m_db;
    // After the connection, so that the statements are finalised before it
    // closes.
    std::unordered_map<const void*, CsrvSqliteStatement> m_statements;
    const bool m_readOnly;
    bool m_inTransaction = false;
    // The data version at which the tables were known to hold no identifier
    // text in another form than the written one; nothing when not known.
    std::optional<unsigned> m_writtenFormsVersion;
    // The data version while the open transaction holds the write lock (see
    // beginTransaction); meaningful only while m_inTransaction.
    std::optional<unsigned> m_transactionVersion;
    std::mutex m_mutex;
};

// Reads what the file holds. A file that is not a database fails here, before
// anything has been written to it. A registry whose schema holds anything
// besides its two tables (a trigger, view, index or table of another
// program, which could change what the registry's reads and writes do) is
// eAltered; altered then names the first such entry ("trigger \"keep\"").
int classify(const CsrvSqliteConnection& db, ESrvFileKind& kind, std::string* altered = nullptr) {
    CsrvSqliteStatement stmt;
    int rc = stmt.prepare(
        db,
        "SELECT (SELECT application_id FROM pragma_application_id),"
        " (SELECT user_version FROM pragma_user_version),"
        " (SELECT count(*) FROM sqlite_schema WHERE name NOT LIKE 'sqlite\\_%' ESCAPE '\\'),"
        " (SELECT count(*) FROM sqlite_schema WHERE type = 'table' AND"
        "  name IN ('class_record', 'interface_record')),"
        " (SELECT type || ' \"' || name || '\"' FROM sqlite_schema WHERE NOT (type = 'table' AND"
        "  name IN ('class_record', 'interface_record')) ORDER BY type, name LIMIT 1)");
    if (rc != SQLITE_OK)
        return rc;
    rc = stmt.step();
    if (rc != SQLITE_ROW)
        return rc;
    std::int64_t applicationId = stmt.integer(0);
    std::int64_t version = stmt.integer(1);
    std::int64_t objects = stmt.integer(2);
    std::int64_t ourTables = stmt.integer(3);
    const bool alteredSchema = sqlite3_column_type(stmt.get(), 4) != SQLITE_NULL;
    if (applicationId == 0 && version == 0 && objects == 0) {
        kind = ESrvFileKind::eEmpty;
    } else if (applicationId != kApplicationId) {
        kind = ESrvFileKind::eForeign;
    } else if (version != kLayoutVersion) {
        kind = ESrvFileKind::eUnsupportedVersion;
    } else if (ourTables != 2) {
        kind = ESrvFileKind::eDamaged;
    } else if (alteredSchema) {
        kind = ESrvFileKind::eAltered;
        if (altered)
            *altered = stmt.text(4);
    } else {
        kind = ESrvFileKind::eRegistry;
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
// itself, so it is retried while other connections are busy with it, waiting
// as the busy handler wait does (which tells the wait hook).
int useWriteAheadLog(const CsrvSqliteConnection& db, CsrvSqliteWait& wait) {
    for (int count = 0;; ++count) {
        CsrvSqliteStatement stmt;
        int rc = stmt.prepare(db, "PRAGMA journal_mode = WAL");
        if (rc == SQLITE_OK)
            rc = stmt.step();
        if (rc == SQLITE_ROW && stmt.text(0) == "wal")
            return SQLITE_OK;
        if (rc != SQLITE_ROW && !isBusy(rc))
            return rc;
        if (CsrvSqliteWait::onBusy(&wait, count) == 0)
            return SQLITE_BUSY;
    }
}

// The file name handed to SQLite for path. SQLite reads ":memory:" and, as
// built here, names beginning with "file:" as special names rather than
// files; a relative path opened as "./path" is always the file of that name,
// and a name that is no URI keeps its '?' and '#'.
std::string sqliteFileName(const std::string& path) {
    return path.front() == '/' ? path : "./" + path;
}

bool exists(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

// Whether the file's header asks for write-ahead logging.
bool isWriteAheadLogForm(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
        return false;
    unsigned char header[20] = {};
    const bool complete = std::fread(header, 1, sizeof header, file) == sizeof header;
    std::fclose(file);
    return complete && (header[18] == 2 || header[19] == 2);
}

// Why the journal files beside the registry file at path may not be used,
// or nothing. SQLite plays a -journal back into the file when it finds one
// that no writer holds (a hot journal), and reads pages from a -wal: a file
// that another user placed there would write or show that user's records.
// Each one present must belong to root, to the registry file's owner or to
// this process's user; another user's is refused before SQLite opens the
// file, whatever the folder's mode.
std::optional<std::string> foreignJournal(const std::string& path) {
    struct stat file {};
    const bool hasFile = ::stat(path.c_str(), &file) == 0;
    const uid_t self = ::geteuid();
    for (const char* suffix : {"-journal", "-wal", "-shm"}) {
        const std::string journal = path + suffix;
        struct stat info {};
        if (::lstat(journal.c_str(), &info) != 0)
            continue;
        if (info.st_uid == 0 || info.st_uid == self || (hasFile && info.st_uid == file.st_uid))
            continue;
        return "cannot open registry " + quoted(path) + ": its journal file " + quoted(journal) +
               " belongs to another user (uid " + std::to_string(info.st_uid) +
               ") than the registry's owner, and SQLite would take changes from it into the "
               "registry; remove it, or ask its owner to";
    }
    return std::nullopt;
}

// Opens the file at path with flags and makes it ready: extended codes, the
// busy handler wait, the identifier function. Fails with the registry's code
// and a message naming the file.
nxRESULT openConnection(const std::string& path, int flags, CsrvSqliteWait& wait,
                        std::optional<CsrvSqliteConnection>& connection, std::string& error) {
    if (path.empty() || path.find('\0') != std::string::npos) {
        error = "registry path " + quoted(path) + " is empty or holds a NUL byte";
        return E_INVALIDARG;
    }
    if (std::optional<std::string> problem = foreignJournal(path)) {
        error = std::move(*problem);
        return SRV_E_REGISTRY_OPEN;
    }
    const std::string fileName = sqliteFileName(path);
    sqlite3* raw = nullptr;
    // One connection is only ever used by one thread at a time (a store
    // serialises its calls with its own mutex), so SQLite's own locking of
    // the connection is left out. For a reader that may not write, SQLite's
    // open of a file that is there can fail for a moment (SQLITE_CANTOPEN)
    // while a writer opens or closes the file and switches its journal form:
    // that open is tried again as a read would be (readerTriesAgain).
    const auto start = std::chrono::steady_clock::now();
    int rc = sqlite3_open_v2(fileName.c_str(), &raw, flags | SQLITE_OPEN_NOMUTEX, nullptr);
    while ((flags & SQLITE_OPEN_READONLY) != 0 && (rc & 0xFF) == SQLITE_CANTOPEN && exists(path) &&
           readerTriesAgain(rc, start)) {
        sqlite3_close_v2(raw);
        raw = nullptr;
        std::this_thread::sleep_for(kBusyRetryPause);
        rc = sqlite3_open_v2(fileName.c_str(), &raw, flags | SQLITE_OPEN_NOMUTEX, nullptr);
    }
    CsrvSqliteConnection db(raw);
    if (rc == SQLITE_OK) {
        sqlite3_extended_result_codes(db.get(), 1);
        rc = sqlite3_busy_handler(db.get(), &CsrvSqliteWait::onBusy, &wait);
    }
    if (rc == SQLITE_OK) {
        rc = sqlite3_create_function(db.get(), "zel_canonical_id", 1,
                                     SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS, nullptr,
                                     &canonicalIdFunction, nullptr, nullptr);
    }
    if (rc == SQLITE_OK) {
        rc = sqlite3_create_function(db.get(), "zel_data_version", 0,
                                     SQLITE_UTF8 | SQLITE_DIRECTONLY, nullptr, &dataVersionFunction,
                                     nullptr, nullptr);
    }
    if (rc != SQLITE_OK) {
        error = "cannot open registry " + quoted(path) + ": " + db.message(rc);
        return (rc & 0xFF) == SQLITE_NOMEM ? E_OUTOFMEMORY : SRV_E_REGISTRY_OPEN;
    }
    connection.emplace(std::move(db));
    return S_OK;
}

// The failure of an opened file, for its code; detail: the connection's
// message for code when it was read earlier.
nxRESULT openFailure(const std::string& path, const CsrvSqliteConnection& db, int code,
                     std::string detail, std::string& error) {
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
}

// The format failure of a file that classify judged, or S_OK for a registry
// or an empty file.
nxRESULT kindFailure(const std::string& path, ESrvFileKind kind, std::string& error,
                     const std::string& altered = {}) {
    switch (kind) {
        case ESrvFileKind::eAltered:
            error = quoted(path) + " is not used as a registry: it holds a " + altered +
                    " that the registry did not lay out, which could change what its reads and "
                    "writes do";
            return SRV_E_REGISTRY_FORMAT;
        case ESrvFileKind::eForeign:
            error = quoted(path) + " is not a registry: it holds other tables";
            return SRV_E_REGISTRY_FORMAT;
        case ESrvFileKind::eDamaged:
            error = quoted(path) + " is not a registry: its registry tables are missing";
            return SRV_E_REGISTRY_FORMAT;
        case ESrvFileKind::eUnsupportedVersion:
            error = quoted(path) + " is a registry of a layout version this library does not read";
            return SRV_E_REGISTRY_FORMAT;
        case ESrvFileKind::eEmpty:
        case ESrvFileKind::eRegistry:
            break;
    }
    return S_OK;
}

// Checks the structure of an opened registry (its pages, not its records):
// a file cut short or with damaged pages may still classify as a registry,
// and a write into it would build on the damage. Returns SQLITE_OK for a
// sound file; SQLITE_CORRUPT with detail set to the first problem found, or
// the code of a check that could not run.
int checkStructure(const CsrvSqliteConnection& db, std::string& detail) {
    CsrvSqliteStatement stmt;
    int rc = stmt.prepare(db, "PRAGMA quick_check(1)");
    if (rc == SQLITE_OK)
        rc = stmt.step();
    if (rc != SQLITE_ROW) {
        detail = db.message(rc);
        return rc == SQLITE_DONE ? SQLITE_CORRUPT : rc;
    }
    const std::string verdict = stmt.text(0);
    if (verdict == "ok")
        return SQLITE_OK;
    detail = verdict;
    return SQLITE_CORRUPT;
}

// The check's report on one line: its line breaks and other control bytes
// become spaces, runs of them one space.
std::string oneLine(const std::string& text) {
    std::string line;
    for (char c : text) {
        const bool control = static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
        if (!control)
            line += c;
        else if (!line.empty() && line.back() != ' ')
            line += ' ';
    }
    while (!line.empty() && line.back() == ' ')
        line.pop_back();
    return line;
}

// The failure of a file whose structure check gave code (see checkStructure).
nxRESULT structureFailure(const std::string& path, const CsrvSqliteConnection& db, int code,
                          std::string detail, std::string& error) {
    if ((code & 0xFF) != SQLITE_CORRUPT)
        return openFailure(path, db, code, std::move(detail), error);
    error = "registry " + quoted(path) + " is damaged: " + oneLine(detail);
    return SRV_E_REGISTRY_FORMAT;
}

}  // namespace

srvRegistryWaitHook srvSetRegistryWaitHook(srvRegistryWaitHook hook) {
    return g_waitHook.exchange(hook);
}

nxRESULT srvOpenSqliteRegistry(const std::string& path,
                               std::shared_ptr<IsrvRegistryBackend>& backend, std::string& error) {
    auto wait = std::make_unique<CsrvSqliteWait>(path);
    std::optional<CsrvSqliteConnection> connection;
    // A new file is its owner's alone; SQLite gives its journal files the
    // same mode. A file that is there keeps its own. Nothing is made beside
    // another user's journal file (see openConnection).
    if (!path.empty() && path.find('\0') == std::string::npos) {
        if (std::optional<std::string> problem = foreignJournal(path)) {
            error = std::move(*problem);
            return SRV_E_REGISTRY_OPEN;
        }
        if (const int fd =
                ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
            fd >= 0)
            ::close(fd);
    }
    nxRESULT hr =
        openConnection(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, *wait, connection, error);
    if (NX_FAILED(hr))
        return hr;
    // A file the process may read but not write is opened for reading: its
    // records can be read, and every write is refused as such.
    if (sqlite3_db_readonly(connection->get(), "main") == 1) {
        connection.reset();
        return srvOpenSqliteRegistryReadOnly(path, backend, error);
    }
    const CsrvSqliteConnection& db = *connection;

    ESrvFileKind kind = ESrvFileKind::eForeign;
    std::string detail;
    std::string altered;
    int rc = classify(db, kind, &altered);
    if (rc != SQLITE_OK)
        return openFailure(path, db, rc, detail, error);
    hr = kindFailure(path, kind, error, altered);
    if (NX_FAILED(hr))
        return hr;
    // The structure is checked before anything is written: a damaged file
    // whose schema page reads as empty would otherwise be laid out anew.
    rc = checkStructure(db, detail);
    if (rc != SQLITE_OK)
        return structureFailure(path, db, rc, detail, error);
    if (kind == ESrvFileKind::eEmpty) {
        rc = initialise(db, kind, detail);
        if (rc != SQLITE_OK)
            return openFailure(path, db, rc, detail, error);
        hr = kindFailure(path, kind, error);
        if (NX_FAILED(hr))
            return hr;
    }
    rc = useWriteAheadLog(db, *wait);
    if (rc == SQLITE_OK)
        rc = execute(db, "PRAGMA synchronous = FULL");
    if (rc != SQLITE_OK)
        return openFailure(path, db, rc, {}, error);

    backend =
        std::make_shared<CsrvSqliteRegistry>(path, std::move(wait), std::move(connection), false);
    return S_OK;
}

nxRESULT srvOpenSqliteRegistryReadOnly(const std::string& path,
                                       std::shared_ptr<IsrvRegistryBackend>& backend,
                                       std::string& error) {
    // Opening a pipe for reading waits for a writer, and a device or socket
    // holds no registry: only a regular file (or none) is opened.
    struct stat info {};
    if (!path.empty() && ::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
        error = "cannot open registry " + quoted(path) + ": it is not a regular file";
        return SRV_E_REGISTRY_OPEN;
    }
    auto wait = std::make_unique<CsrvSqliteWait>(path);
    std::optional<CsrvSqliteConnection> connection;
    // Read under SQLite's locks, never as an unlocked (immutable) file: a
    // file at rest is in rollback-journal form and read under its shared
    // lock, one in use by a writer through its -wal and -shm files, which
    // SQLite reads without writing them when it may not.
    nxRESULT hr = openConnection(path, SQLITE_OPEN_READONLY, *wait, connection, error);
    if (NX_FAILED(hr))
        return hr;
    ESrvFileKind kind = ESrvFileKind::eForeign;
    std::string altered;
    const auto start = std::chrono::steady_clock::now();
    int rc = classify(*connection, kind, &altered);
    while (readerTriesAgain(rc, start)) {
        std::this_thread::sleep_for(kBusyRetryPause);
        rc = classify(*connection, kind, &altered);
    }
    const int primary = rc & 0xFF;
    if ((primary == SQLITE_CANTOPEN || primary == SQLITE_READONLY) && isWriteAheadLogForm(path) &&
        (!exists(path + "-wal") || !exists(path + "-shm"))) {
        error = "cannot read registry " + quoted(path) +
                ": it is in write-ahead-log form without its -wal and -shm files, which this "
                "process may not make beside it, and without them no reader can be kept from a "
                "writer's changes; a process that may write it puts it back in a form that every "
                "reader can read";
        return SRV_E_REGISTRY_OPEN;
    }
    if (rc == SQLITE_READONLY_RECOVERY) {
        error = "cannot read registry " + quoted(path) +
                ": its write-ahead log needs the recovery of a writer that ended without closing "
                "it, which only a process that may write the registry can make";
        return SRV_E_REGISTRY_OPEN;
    }
    if (rc != SQLITE_OK)
        return openFailure(path, *connection, rc, {}, error);
    hr = kindFailure(path, kind, error, altered);
    if (NX_FAILED(hr))
        return hr;
    // An empty file holds no tables to read; it is kept as it is.
    if (kind == ESrvFileKind::eEmpty) {
        connection.reset();
    } else {
        std::string detail;
        rc = checkStructure(*connection, detail);
        while (rc != SQLITE_OK && readerTriesAgain(rc, start)) {
            std::this_thread::sleep_for(kBusyRetryPause);
            detail.clear();
            rc = checkStructure(*connection, detail);
        }
        if (rc != SQLITE_OK)
            return structureFailure(path, *connection, rc, detail, error);
    }
    backend =
        std::make_shared<CsrvSqliteRegistry>(path, std::move(wait), std::move(connection), true);
    return S_OK;
}
