// Registry files that cannot be opened or are not registries: clear errors, nothing lost.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/CZelRegistryTest.h"

namespace zeltest {
namespace {

// Runs SQL on a file directly, bypassing the registry.
void executeOn(const std::string& path, const char* sql) {
    // SQLite can hand back a handle even when opening fails, so the owner takes it before the
    // result code is checked; otherwise the assertion's early return would leak it.
    sqlite3* raw = nullptr;
    int rc = sqlite3_open(path.c_str(), &raw);
    std::unique_ptr<sqlite3, decltype(&sqlite3_close)> db(raw, &sqlite3_close);
    ASSERT_EQ(rc, SQLITE_OK);
    char* message = nullptr;
    rc = sqlite3_exec(db.get(), sql, nullptr, nullptr, &message);
    // The message is copied and freed before the assertion, which returns from this helper on
    // failure. It returns only from here: the calling test goes on with the failure recorded.
    std::string text = message ? message : "";
    sqlite3_free(message);
    ASSERT_EQ(rc, SQLITE_OK) << text;
}

// A Unix socket bound at path (which stays there until its folder goes), or -1.
int boundSocket(const std::string& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (fd < 0 || path.size() >= sizeof address.sun_path) {
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

using COpenResult = std::pair<nxRESULT, std::string>;
using FOpen = nxRESULT (*)(const std::string&, std::shared_ptr<IsrvRegistryBackend>&, std::string&);

// What open gave for path, on a thread of its own; nothing (a failure added)
// when it did not return within ten seconds, after a writer on the pipe fifo
// has let a waiting open go.
std::optional<COpenResult> openAtOnce(FOpen open, const std::string& path,
                                      const std::string& fifo) {
    auto opened = std::async(std::launch::async, [open, path] {
        std::shared_ptr<IsrvRegistryBackend> backend;
        std::string error;
        const nxRESULT hr = open(path, backend, error);
        return COpenResult(hr, error);
    });
    if (opened.wait_for(std::chrono::seconds(10)) == std::future_status::ready)
        return opened.get();
    ADD_FAILURE() << "the open waits on " << path;
    const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    opened.wait();
    if (writer >= 0)
        ::close(writer);
    return std::nullopt;
}

// Contents of a file, or of nothing when it is a folder or missing.
std::string snapshot(const std::string& path) {
    // A missing file and a folder both give the empty string, so for those rows equal snapshots
    // say little; the test for a stray folder has to be made separately.
    return std::filesystem::is_regular_file(path) ? readFile(path) : std::string();
}

// Both table-driven tests below walk the same list of bad files, once through an explicit open and
// once through the default path. The rows share one contract: the expected code, the path in the
// message, and the file's bytes unchanged.
class CZelRegistryFileErrorTest : public CZelRegistryTest {
  protected:
    // The file is made by a function, not in advance, so it appears only when its row runs. The
    // functions capture the fixture and must not outlive it.
    struct CZelCase {
        const char* name;
        // Creates the bad file (or none) and returns its path.
        std::function<std::string()> make;
        // The table expects SRV_E_REGISTRY_FORMAT where a readable file holds the wrong content,
        // and SRV_E_REGISTRY_OPEN where the path cannot be opened as a file at all.
        nxRESULT expected;
    };

    // A registry at name holding records on more than its first page, in a
    // single file (no write-ahead log), ready to be damaged.
    std::string damageableRegistry(const char* name) {
        const std::string path = m_scratch.file(name);
        std::shared_ptr<IsrvRegistryBackend> backend;
        std::string error;
        // EXPECT rather than ASSERT, because the fatal form cannot be used in a function that
        // returns a value.
        EXPECT_EQ(srvOpenSqliteRegistry(path, backend, error), S_OK) << error;
        // The registry's own connection has to be gone first: SQLite cannot leave write-ahead mode
        // or run VACUUM while another connection is using the file.
        backend.reset();
        // The order matters: SQLite applies a new page size only during VACUUM and only outside
        // write-ahead mode. The 40 rows carry 305-character names and 38-character identifiers,
        // about 13,700 bytes, so they need several 4096-byte pages. VACUUM leaves no free pages,
        // so these rows extend the file and its last page belongs to their table or its index.
        executeOn(path,
                  "PRAGMA journal_mode = DELETE; PRAGMA page_size = 4096; VACUUM;"
                  "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 40)"
                  " INSERT INTO interface_record SELECT * FROM (SELECT printf('{%08X-0000-0000-"
                  "0000-000000000000}', i), printf('IFace%0300d', i) FROM n);");
        return path;
    }

    std::vector<CZelCase> cases() {
        return {
            {"text file",
             [this] {
                 writeFile(m_scratch.file("notes.txt"), "CLSID=/opt/lib.so\nnot a registry\n");
                 return m_scratch.file("notes.txt");
             },
             SRV_E_REGISTRY_FORMAT},
            {"large text file",
             [this] {
                 // At 20,000 bytes this spans several database pages, while the 33-byte text above
                 // is shorter than SQLite's 100-byte header, so the two rows cover both sides of
                 // that size.
                 writeFile(m_scratch.file("big.txt"), std::string(20000, 'x'));
                 return m_scratch.file("big.txt");
             },
             SRV_E_REGISTRY_FORMAT},
            {"database with other tables",
             [this] {
                 std::string path = m_scratch.file("customers.db");
                 // This is a valid database, so SQLite opens it without complaint; the registry
                 // must notice that the tables are not its own and must not add any to it.
                 executeOn(path,
                           "CREATE TABLE customer (name TEXT);"
                           "INSERT INTO customer VALUES ('kept');");
                 return path;
             },
             SRV_E_REGISTRY_FORMAT},
            {"registry of a later layout",
             [this] {
                 std::string path = m_scratch.file("later.db");
                 std::shared_ptr<IsrvRegistryBackend> backend;
                 std::string error;
                 EXPECT_EQ(srvOpenSqliteRegistry(path, backend, error), S_OK) << error;
                 backend.reset();
                 // The tables stay intact, so the version number alone must be enough for a
                 // refusal. Leaving write-ahead mode puts all content in the one file that the
                 // snapshots compare.
                 executeOn(path, "PRAGMA journal_mode = DELETE; PRAGMA user_version = 99;");
                 return path;
             },
             SRV_E_REGISTRY_FORMAT},
            {"registry missing a table",
             [this] {
                 std::string path = m_scratch.file("damaged.db");
                 std::shared_ptr<IsrvRegistryBackend> backend;
                 std::string error;
                 EXPECT_EQ(srvOpenSqliteRegistry(path, backend, error), S_OK) << error;
                 backend.reset();
                 // The version number is left as it was, so checking that number alone would
                 // accept this file.
                 executeOn(path, "PRAGMA journal_mode = DELETE; DROP TABLE interface_record;");
                 return path;
             },
             SRV_E_REGISTRY_FORMAT},
            {"registry cut short inside its last page",
             [this] {
                 std::string bytes = readFile(damageableRegistry("short.db"));
                 // The size was a whole number of 4096-byte pages; removing 512 bytes leaves the
                 // last page with 3584.
                 bytes.resize(bytes.size() - 512);
                 writeFile(m_scratch.file("short.db"), bytes);
                 return m_scratch.file("short.db");
             },
             SRV_E_REGISTRY_FORMAT},
            {"registry with a table page overwritten by zeros",
             [this] {
                 std::string bytes = readFile(damageableRegistry("zeroed.db"));
                 const std::size_t page = 4096;
                 // With at least three pages, 12,288 bytes, the page wiped below cannot be the
                 // first one, which holds the database header and the schema.
                 EXPECT_GE(bytes.size(), 3 * page);
                 // The length does not change, so the damage shows only to an opener that reads
                 // the page structure; comparing sizes would miss it.
                 bytes.replace(bytes.size() - page, page, std::string(page, '\0'));
                 writeFile(m_scratch.file("zeroed.db"), bytes);
                 return m_scratch.file("zeroed.db");
             },
             SRV_E_REGISTRY_FORMAT},
            {"folder",
             [this] {
                 std::filesystem::create_directory(m_scratch.file("folder.db"));
                 return m_scratch.file("folder.db");
             },
             SRV_E_REGISTRY_OPEN},
            {"file in a missing folder", [this] { return m_scratch.file("missing/registry.db"); },
             SRV_E_REGISTRY_OPEN},
        };
    }
};

// A failed open must not disturb the registry already in use, so good.db stays current through the
// whole table and is tested after each row.
TEST_F(CZelRegistryFileErrorTest, OpeningABadFileFailsNamingItAndKeepsTheOpenRegistry) {
    ASSERT_EQ(srvOpenRegistry(m_scratch.file("good.db")), S_OK) << srvGetLastRegistryError();
    srvHKEY key = openRootKey();
    ASSERT_EQ(srvRegisterCLSID(key, SRV_CLSID_REGISTRY_PATH, SRV_INPROC_SERVER, "/libA.so",
                               guidText(kClassA)),
              S_OK);

    for (const CZelCase& row : cases()) {
        SCOPED_TRACE(row.name);
        const std::string path = row.make();
        // Taken after the file is made and before the open, so any byte the failed open writes
        // shows up as a difference.
        const std::string before = snapshot(path);

        EXPECT_EQ(srvOpenRegistry(path), row.expected);
        EXPECT_NE(srvGetLastRegistryError().find(path), std::string::npos)
            << srvGetLastRegistryError();
        EXPECT_EQ(snapshot(path), before) << "the bad file is left as it was";

        // The registry open before still answers through its old key.
        std::string found;
        EXPECT_EQ(srvLookupModulePath(guidText(kClassA), found), S_OK);
        EXPECT_EQ(found, "/libA.so");
        // A write through the old key shows more than the lookup does: the key is still accepted.
        // The first row adds class B and later rows replace it.
        EXPECT_EQ(srvRegisterCLSID(key, SRV_CLSID_REGISTRY_PATH, SRV_INPROC_SERVER, "/libB.so",
                                   guidText(kClassB)),
                  S_OK);
    }
    // The failed open must not create the parent folder either, which the snapshots could not
    // reveal.
    EXPECT_FALSE(std::filesystem::exists(m_scratch.file("missing")));
}

TEST_F(CZelRegistryFileErrorTest, BadDefaultRegistryFailsEveryCallNamingTheFile) {
    for (const CZelCase& row : cases()) {
        SCOPED_TRACE(row.name);
        const std::string path = row.make();
        const std::string before = snapshot(path);
        // The variable has to be set before the reset, so that the next call finds no open
        // registry and resolves the default path to this row's file.
        CZelEnvironmentGuard registryVariable("ZEL_REGISTRY", path);
        srvResetRegistry();

        // Starts as a non-null value so that the null seen afterwards proves the failing call
        // cleared it.
        srvHKEY key = reinterpret_cast<srvHKEY>(this);
        EXPECT_EQ(srvGetNXCOMRootRegistryKey(key), row.expected);
        EXPECT_EQ(key, nullptr);
        EXPECT_NE(srvGetLastRegistryError().find(path), std::string::npos)
            << srvGetLastRegistryError();
        // No reset comes between these calls: after one failure, each following call must report
        // the same code again.
        EXPECT_EQ(srvRegisterIIDName(kInterface, "IZelObjectStoragePlugin"), row.expected);
        EXPECT_NE(srvGetLastRegistryError().find(path), std::string::npos);
        std::vector<srvClassRecord> records;
        EXPECT_EQ(srvListClassRecords(records), row.expected);
        EXPECT_EQ(snapshot(path), before) << "the bad file is left as it was";
    }
}

// A reader given a pipe, a socket or a device answers at once that it holds
// no registry, and does not wait for a writer on the pipe.
TEST_F(CZelRegistryFileErrorTest, ReadingAFileThatIsNotARegularFileFailsAtOnce) {
    const std::string fifo = m_scratch.file("pipe.db");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string socketPath = m_scratch.file("socket.db");
    const int listener = boundSocket(socketPath);
    ASSERT_GE(listener, 0);

    for (const std::string& path : {fifo, socketPath, std::string("/dev/null")}) {
        SCOPED_TRACE(path);
        const std::optional<COpenResult> opened =
            openAtOnce(&srvOpenSqliteRegistryReadOnly, path, fifo);
        if (!opened)
            continue;
        const auto& [hr, error] = *opened;
        EXPECT_EQ(hr, SRV_E_REGISTRY_OPEN) << error;
        EXPECT_NE(error.find(path), std::string::npos) << error;
    }
    ::close(listener);
}

// A writer given a pipe, a socket or a device is refused at once, with the
// type named, before SQLite opens it (which answers only with a disk I/O
// error, and for /dev/null leaves a journal file in /dev), and the file is
// left as it is.
TEST_F(CZelRegistryFileErrorTest, WritingAFileThatIsNotARegularFileFailsAtOnceNamingItsType) {
    const std::string fifo = m_scratch.file("pipe.db");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string socketPath = m_scratch.file("socket.db");
    const int listener = boundSocket(socketPath);
    ASSERT_GE(listener, 0);

    const struct {
        std::string m_path;
        const char* m_type;
    } cases[] = {{fifo, "a named pipe (FIFO)"},
                 {socketPath, "a socket"},
                 {"/dev/null", "a character device"}};
    for (const auto& row : cases) {
        SCOPED_TRACE(row.m_path);
        const std::string journal = row.m_path + "-journal";
        const bool journalBefore = std::filesystem::exists(journal);
        const std::optional<COpenResult> opened =
            openAtOnce(&srvOpenSqliteRegistry, row.m_path, fifo);
        if (!opened)
            continue;
        const auto& [hr, error] = *opened;
        EXPECT_EQ(hr, SRV_E_REGISTRY_OPEN) << error;
        EXPECT_NE(error.find(row.m_path), std::string::npos) << error;
        EXPECT_NE(error.find(std::string("it is ") + row.m_type + ", not a regular file"),
                  std::string::npos)
            << error;
        // Nothing is made beside it (as /dev/null-journal in /dev).
        EXPECT_EQ(std::filesystem::exists(journal), journalBefore);
        if (!journalBefore)
            std::filesystem::remove(journal);
    }
    struct stat info {};
    ASSERT_EQ(::stat(fifo.c_str(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
    ::close(listener);
}

// Zero bytes count as a new registry, unlike the short text file in the table above, which is
// refused.
TEST_F(CZelRegistryFileErrorTest, EmptyFileBecomesARegistry) {
    const std::string path = m_scratch.file("empty.db");
    writeFile(path, "");
    ASSERT_EQ(srvOpenRegistry(path), S_OK) << srvGetLastRegistryError();
    ASSERT_EQ(srvRegisterIIDName(kInterface, "IZelObjectStoragePlugin"), S_OK);
    // Closing and opening again makes the second open read the layout from disk, so it must
    // recognise what the first one wrote and keep the record.
    srvResetRegistry();
    ASSERT_EQ(srvOpenRegistry(path), S_OK) << "a registry once laid out is recognised";
    std::vector<srvInterfaceRecord> records;
    EXPECT_EQ(srvListInterfaceRecords(records), S_OK);
    EXPECT_EQ(records.size(), 1u);
}

// SQLite plays a -journal that no writer holds back into the file and reads
// pages from a -wal: one placed beside the registry by another user than the
// file's owner (in a folder that user may write, such as a sticky one) would
// put that user's records in. Either open refuses such a file before SQLite
// sees it, naming it, and leaves the registry and the file as they are; one
// of root or of the registry's owner is used.
TEST_F(CZelRegistryFileErrorTest, JournalFileOfAnotherUserBesideTheRegistryIsRefused) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root, to give files to the user nobody";
    const std::string path = m_scratch.file("journaled.db");
    ASSERT_EQ(srvOpenRegistry(path), S_OK) << srvGetLastRegistryError();
    ASSERT_EQ(srvRegisterIIDName(kInterface, "IKept"), S_OK) << srvGetLastRegistryError();
    srvResetRegistry();
    std::string before = readFile(path);
    constexpr uid_t kNobody = 65534;
    const struct {
        const char* suffix;
        uid_t journalOwner;
        uid_t fileOwner;
        bool refused;
    } rows[] = {
        {"-journal", kNobody, 0, true},
        {"-wal", kNobody, 0, true},
        {"-shm", kNobody, 0, true},
        {"-journal", 0, 0, false},
        {"-journal", kNobody, kNobody, false},
    };
    using COpen =
        nxRESULT (*)(const std::string&, std::shared_ptr<IsrvRegistryBackend>&, std::string&);
    const struct {
        const char* name;
        COpen open;
    } opens[] = {{"read and write", &srvOpenSqliteRegistry},
                 {"read only", &srvOpenSqliteRegistryReadOnly}};
    for (const auto& row : rows) {
        for (const auto& open : opens) {
            SCOPED_TRACE(std::string(row.suffix) + " of uid " + std::to_string(row.journalOwner) +
                         " beside a file of uid " + std::to_string(row.fileOwner) + ", " +
                         open.name);
            const std::string journal = path + row.suffix;
            ASSERT_EQ(::chown(path.c_str(), row.fileOwner, row.fileOwner), 0);
            // An empty journal file: SQLite ignores it, so only the check
            // decides.
            const int fd = ::open(journal.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ASSERT_GE(fd, 0);
            ::close(fd);
            ASSERT_EQ(::chown(journal.c_str(), row.journalOwner, row.journalOwner), 0);
            std::shared_ptr<IsrvRegistryBackend> backend;
            std::string error;
            const nxRESULT hr = open.open(path, backend, error);
            if (row.refused) {
                EXPECT_EQ(hr, SRV_E_REGISTRY_OPEN);
                EXPECT_NE(error.find("\"" + journal + "\" belongs to another user (uid 65534)"),
                          std::string::npos)
                    << error;
                EXPECT_EQ(backend, nullptr);
                EXPECT_TRUE(std::filesystem::exists(journal));
                EXPECT_TRUE(readFile(path) == before) << "the registry file was changed";
            } else {
                EXPECT_EQ(hr, S_OK) << error;
                std::vector<srvInterfaceRecord> interfaces;
                if (backend) {
                    EXPECT_EQ(backend->listInterfaces(interfaces, error), S_OK) << error;
                }
                EXPECT_EQ(interfaces.size(), 1u);
            }
            backend.reset();
            ::unlink(journal.c_str());
            ASSERT_EQ(::chown(path.c_str(), 0, 0), 0);
            // A store that may write leaves the file's header changed.
            before = readFile(path);
        }
    }
}

}  // namespace
}  // namespace zeltest
