// The registry backend that keeps its records in one SQLite file.
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "nxsrvis/nxGUIDString.h"
#include "nxsrvis/srvRegistryBackend.h"
#include "zelsqlite/CZelSqliteLayout.h"
#include "zelsqlite/CZelSqliteOpen.h"
#include "zelsqlite/CZelSqliteStatement.h"

namespace {

using zelsqlite::CZelSqliteConnection;
using zelsqlite::CZelSqliteLayout;
using zelsqlite::CZelSqliteStatement;
using zelsqlite::EZelSqliteFileKind;
using zelsqlite::zelSqliteIsBusy;

// Marks a file as a registry ("ZELR"); user_version holds the layout version.
constexpr int kApplicationId = 0x5A454C52;
constexpr int kLayoutVersion = 1;
// How long one call waits for other writers of the same file.
constexpr std::chrono::milliseconds kBusyTimeout{10000};
// How long a call waits before the wait hook is told.
constexpr std::chrono::milliseconds kWaitNoticeAfter{1000};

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

// The registry's file: its two tables and nothing else.
const CZelSqliteLayout& registryLayout() {
    static const CZelSqliteLayout layout{
        kApplicationId, kLayoutVersion, {"class_record", "interface_record"}, kCreateSchema, true};
    return layout;
}

std::string quoted(const std::string& path) {
    return "\"" + path + "\"";
}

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
    // db: nothing for a store without a file (an empty file opened for
    // reading).
    CsrvSqliteRegistry(std::string path, std::optional<CZelSqliteConnection> db, bool readOnly)
        : m_path(std::move(path)), m_db(std::move(db)), m_readOnly(readOnly) {}

    ~CsrvSqliteRegistry() override {
        if (!m_db || m_readOnly)
            return;
        if (m_inTransaction)
            m_db->execute("ROLLBACK");
        // The file goes back to rollback-journal form, the form of a file at
        // rest, when this is the last connection to it.
        m_statements.clear();
        zelsqlite::zelSqlitePutAtRest(*m_db);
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
            CZelSqliteStatement stmt;
            // The record in the written form comes first when both forms
            // exist.
            int step = stmt.prepare(*m_db,
                                    "SELECT module_path FROM class_record "
                                    "WHERE zel_canonical_id(clsid) = ?1 AND class_path = ?2 AND "
                                    "server_entry = ?3 ORDER BY clsid <> ?1 LIMIT 1",
                                    0);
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
        CZelSqliteStatement stmt;
        int rc = stmt.prepare(*m_db,
                              "SELECT clsid, class_path, server_entry, module_path "
                              "FROM class_record ORDER BY clsid, class_path, server_entry",
                              0);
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
        CZelSqliteStatement stmt;
        int rc = stmt.prepare(*m_db, "SELECT iid, name FROM interface_record ORDER BY iid", 0);
        if (rc == SQLITE_OK) {
            while ((rc = stmt.step()) == SQLITE_ROW)
                found.push_back({stmt.text(0), stmt.text(1)});
        }
        return rc == SQLITE_DONE ? SQLITE_OK : rc;
    }

    // Runs read (which returns SQLITE_OK or its code) and, on a store open
    // for reading only, runs it again while it fails for a passing reason
    // (a writer recovering the log or switching the file between its
    // journal forms) while that allows. A store that may write makes what it
    // needs itself and reads once.
    template <class F>
    int readWithRetry(F&& read) const {
        const zelsqlite::CZelSqliteReaderRetry retry(kBusyTimeout);
        int rc = read();
        while (m_readOnly && retry.again(rc))
            rc = read();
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
        CZelSqliteStatement* stmt = nullptr;
        int rc = preparedStatement(guarded ? guardedSql : plainSql, stmt);
        int index = 1;
        for (const std::string* value : values) {
            if (rc == SQLITE_OK)
                rc = stmt->bind(index++, *value);
        }
        if (rc == SQLITE_OK && guarded)
            rc = stmt->bind(index, static_cast<std::int64_t>(*m_writtenFormsVersion));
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
        const CZelSqliteConnection& db = *m_db;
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
            CZelSqliteStatement* stmt = nullptr;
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
        CZelSqliteStatement* stmt = nullptr;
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
        CZelSqliteStatement* stmt = nullptr;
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
    int preparedStatement(const char* sql, CZelSqliteStatement*& stmt) {
        auto found = m_statements.find(static_cast<const void*>(sql));
        if (found == m_statements.end()) {
            CZelSqliteStatement prepared;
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
        if (zelSqliteIsBusy(rc)) {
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
    std::optional<CZelSqliteConnection> m_db;
    // After the connection, so that the statements are finalised before it
    // closes.
    std::unordered_map<const void*, CZelSqliteStatement> m_statements;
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

// The open's settings for path: the registry's wait, whose notice tells the
// wait hook.
zelsqlite::CZelSqliteOpenRequest openRequest(const std::string& path,
                                             zelsqlite::EZelSqliteOpen mode) {
    zelsqlite::CZelSqliteOpenRequest request;
    request.m_open = mode;
    request.m_busyTimeout = kBusyTimeout;
    request.m_noticeAfter = kWaitNoticeAfter;
    request.m_notice = [path] {
        if (srvRegistryWaitHook hook = g_waitHook.load())
            hook(path);
    };
    return request;
}

// The failure of an open that the open rules refused.
nxRESULT openRefusal(const std::string& path, const zelsqlite::CZelSqliteOpenError& refusal,
                     std::string& error) {
    switch (refusal.m_failure) {
        case zelsqlite::EZelSqliteOpenFailure::eBadPath:
            error = "registry path " + quoted(path) + " is empty or holds a NUL byte";
            return E_INVALIDARG;
        case zelsqlite::EZelSqliteOpenFailure::eForeignJournal:
            error = "cannot open registry " + quoted(path) + ": its journal file " +
                    quoted(refusal.m_journal.m_path) + " belongs to another user (uid " +
                    std::to_string(refusal.m_journal.m_owner) +
                    ") than the registry's owner, and SQLite would take changes from it into the "
                    "registry; remove it, or ask its owner to";
            return SRV_E_REGISTRY_OPEN;
        case zelsqlite::EZelSqliteOpenFailure::eNotRegularFile:
            error = "cannot open registry " + quoted(path) + ": it is " +
                    zelsqlite::zelSqliteFileTypeName(refusal.m_type) + ", not a regular file";
            return SRV_E_REGISTRY_OPEN;
        case zelsqlite::EZelSqliteOpenFailure::eMissing:
            error = "cannot open registry " + quoted(path) + ": " + sqlite3_errstr(SQLITE_CANTOPEN);
            return SRV_E_REGISTRY_OPEN;
        case zelsqlite::EZelSqliteOpenFailure::eSqlite:
            break;
    }
    error = "cannot open registry " + quoted(path) + ": " + refusal.m_detail;
    return (refusal.m_code & 0xFF) == SQLITE_NOMEM ? E_OUTOFMEMORY : SRV_E_REGISTRY_OPEN;
}

// Opens the file at path as the open rules say, ready for the registry's
// statements: with the identifier function and the data version function.
// Fails with the registry's code and a message naming the file.
nxRESULT openConnection(const std::string& path, zelsqlite::EZelSqliteOpen mode,
                        zelsqlite::CZelSqliteOpened& opened, std::string& error) {
    zelsqlite::CZelSqliteOpenError refusal;
    if (!zelsqlite::zelSqliteOpen(path, openRequest(path, mode), opened, refusal))
        return openRefusal(path, refusal, error);
    const CZelSqliteConnection& db = opened.m_db;
    int rc = sqlite3_create_function(db.get(), "zel_canonical_id", 1,
                                     SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS, nullptr,
                                     &canonicalIdFunction, nullptr, nullptr);
    if (rc == SQLITE_OK) {
        rc = sqlite3_create_function(db.get(), "zel_data_version", 0,
                                     SQLITE_UTF8 | SQLITE_DIRECTONLY, nullptr, &dataVersionFunction,
                                     nullptr, nullptr);
    }
    if (rc != SQLITE_OK) {
        error = "cannot open registry " + quoted(path) + ": " + db.message(rc);
        return (rc & 0xFF) == SQLITE_NOMEM ? E_OUTOFMEMORY : SRV_E_REGISTRY_OPEN;
    }
    return S_OK;
}

// The failure of an opened file, for its code; detail: the connection's
// message for code when it was read earlier.
nxRESULT openFailure(const std::string& path, const CZelSqliteConnection& db, int code,
                     std::string detail, std::string& error) {
    if (detail.empty())
        detail = db.message(code);
    int primary = code & 0xFF;
    if (primary == SQLITE_NOTADB) {
        error = quoted(path) + " is not a registry: " + detail;
        return SRV_E_REGISTRY_FORMAT;
    }
    if (zelSqliteIsBusy(code)) {
        error = "registry " + quoted(path) + " is busy: " + detail;
        return SRV_E_REGISTRY_BUSY;
    }
    error = "cannot open registry " + quoted(path) + ": " + detail;
    return primary == SQLITE_NOMEM ? E_OUTOFMEMORY : SRV_E_REGISTRY_OPEN;
}

// The format failure of a file that the classification judged, or S_OK for
// a registry or an empty file.
nxRESULT kindFailure(const std::string& path, EZelSqliteFileKind kind, std::string& error,
                     const std::string& altered = {}) {
    switch (kind) {
        case EZelSqliteFileKind::eAltered:
            error = quoted(path) + " is not used as a registry: it holds a " + altered +
                    " that the registry did not lay out, which could change what its reads and "
                    "writes do";
            return SRV_E_REGISTRY_FORMAT;
        case EZelSqliteFileKind::eForeign:
            error = quoted(path) + " is not a registry: it holds other tables";
            return SRV_E_REGISTRY_FORMAT;
        case EZelSqliteFileKind::eTablesMissing:
            error = quoted(path) + " is not a registry: its registry tables are missing";
            return SRV_E_REGISTRY_FORMAT;
        case EZelSqliteFileKind::eNewerVersion:
        case EZelSqliteFileKind::eOlderVersion:
            error = quoted(path) + " is a registry of a layout version this library does not read";
            return SRV_E_REGISTRY_FORMAT;
        case EZelSqliteFileKind::eEmpty:
        case EZelSqliteFileKind::eOwn:
            break;
    }
    return S_OK;
}

// The failure of a file whose structure check gave code (see
// zelSqliteCheckStructure).
nxRESULT structureFailure(const std::string& path, const CZelSqliteConnection& db, int code,
                          std::string detail, std::string& error) {
    if ((code & 0xFF) != SQLITE_CORRUPT)
        return openFailure(path, db, code, std::move(detail), error);
    error = "registry " + quoted(path) + " is damaged: " + detail;
    return SRV_E_REGISTRY_FORMAT;
}

// Makes the store of a connection opened for reading only. Read under
// SQLite's locks, never as an unlocked (immutable) file: a file at rest is in
// rollback-journal form and read under its shared lock, one in use by a
// writer through its -wal and -shm files, which SQLite reads without writing
// them when it may not.
nxRESULT openForReading(const std::string& path, std::optional<CZelSqliteConnection> connection,
                        std::shared_ptr<IsrvRegistryBackend>& backend, std::string& error) {
    EZelSqliteFileKind kind = EZelSqliteFileKind::eForeign;
    std::string altered;
    const zelsqlite::CZelSqliteReaderRetry retry(kBusyTimeout);
    int rc = zelsqlite::zelSqliteClassify(*connection, registryLayout(), kind, &altered);
    while (retry.again(rc))
        rc = zelsqlite::zelSqliteClassify(*connection, registryLayout(), kind, &altered);
    if (zelsqlite::zelSqliteLacksLogFiles(path, rc)) {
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
    nxRESULT hr = kindFailure(path, kind, error, altered);
    if (NX_FAILED(hr))
        return hr;
    // An empty file holds no tables to read; it is kept as it is.
    if (kind == EZelSqliteFileKind::eEmpty) {
        connection.reset();
    } else {
        std::string detail;
        rc = zelsqlite::zelSqliteCheckStructure(*connection, detail);
        while (rc != SQLITE_OK && retry.again(rc)) {
            detail.clear();
            rc = zelsqlite::zelSqliteCheckStructure(*connection, detail);
        }
        if (rc != SQLITE_OK)
            return structureFailure(path, *connection, rc, detail, error);
    }
    backend = std::make_shared<CsrvSqliteRegistry>(path, std::move(connection), true);
    return S_OK;
}

}  // namespace

srvRegistryWaitHook srvSetRegistryWaitHook(srvRegistryWaitHook hook) {
    return g_waitHook.exchange(hook);
}

nxRESULT srvOpenSqliteRegistry(const std::string& path,
                               std::shared_ptr<IsrvRegistryBackend>& backend, std::string& error) {
    // A new file is its owner's alone, and nothing is made beside another
    // user's journal file (see zelSqliteOpen). A file the process may read
    // but not write is opened for reading: its records can be read, and
    // every write is refused as such.
    zelsqlite::CZelSqliteOpened opened;
    nxRESULT hr = openConnection(path, zelsqlite::EZelSqliteOpen::eCreate, opened, error);
    if (NX_FAILED(hr))
        return hr;
    if (opened.m_readOnly)
        return openForReading(path, std::move(opened.m_db), backend, error);
    const CZelSqliteConnection& db = opened.m_db;

    EZelSqliteFileKind kind = EZelSqliteFileKind::eForeign;
    std::string detail;
    std::string altered;
    int rc = zelsqlite::zelSqliteClassify(db, registryLayout(), kind, &altered);
    if (rc != SQLITE_OK)
        return openFailure(path, db, rc, detail, error);
    hr = kindFailure(path, kind, error, altered);
    if (NX_FAILED(hr))
        return hr;
    // The structure is checked before anything is written: a damaged file
    // whose schema page reads as empty would otherwise be laid out anew.
    rc = zelsqlite::zelSqliteCheckStructure(db, detail);
    if (rc != SQLITE_OK)
        return structureFailure(path, db, rc, detail, error);
    if (kind == EZelSqliteFileKind::eEmpty) {
        rc = zelsqlite::zelSqliteLayOut(db, registryLayout(), kind, detail);
        if (rc != SQLITE_OK)
            return openFailure(path, db, rc, detail, error);
        hr = kindFailure(path, kind, error);
        if (NX_FAILED(hr))
            return hr;
    }
    rc = zelsqlite::zelSqliteUseWriteAheadLog(db);
    if (rc == SQLITE_OK)
        rc = db.execute("PRAGMA synchronous = FULL");
    if (rc != SQLITE_OK)
        return openFailure(path, db, rc, {}, error);

    backend = std::make_shared<CsrvSqliteRegistry>(path, std::move(opened.m_db), false);
    return S_OK;
}

nxRESULT srvOpenSqliteRegistryReadOnly(const std::string& path,
                                       std::shared_ptr<IsrvRegistryBackend>& backend,
                                       std::string& error) {
    // Opening a pipe for reading waits for a writer, and a device or socket
    // holds no registry: only a regular file is opened (see zelSqliteOpen).
    zelsqlite::CZelSqliteOpened opened;
    const nxRESULT hr = openConnection(path, zelsqlite::EZelSqliteOpen::eReadOnly, opened, error);
    if (NX_FAILED(hr))
        return hr;
    return openForReading(path, std::move(opened.m_db), backend, error);
}
