// Records that another program stored in a form the registry does not write, and files opened for
// reading only.
#include <grp.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#include "support/CZelRegistryTest.h"
#include "support/ZelRegistrySql.h"

namespace zeltest {
namespace {

// Exercises the registry through its srv calls while the records under it are put straight into
// the SQLite file with SQL. The open registry is one state behind those calls, with no handle
// passed around, so the fixture creates the file with its tables, closes the registry again, and
// the tests open and reset it as they need. Most tests walk a table of rows over one file,
// emptying the tables or resetting the registry between rows. The later tests take a picture of
// the file and its neighbours before opening and compare it with one taken after closing.
std::string lowerCase(std::string text) {
    // The lambda takes unsigned char because std::tolower is undefined for negative values other
    // than EOF, which a plain char may hold.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

class CZelRegistryStoredFormTest : public CZelRegistryTest {
  protected:
    void SetUp() override {
        // Opening creates the file and its tables, which the direct INSERT statements rely on. The
        // reset then leaves no registry open, so each test chooses when and how to open it.
        ASSERT_EQ(srvOpenRegistry(m_file), S_OK) << srvGetLastRegistryError();
        srvResetRegistry();
    }

    // Stores a class record under CLSID and InprocServer directly.
    void storeClass(const std::string& clsidText, const std::string& sqlModulePath) {
        // The module path goes in as an SQL expression and not as text: callers bring their own
        // quotes, as in '/stored.so', or a CAST that builds a text no quoted literal could hold.
        executeOnFile(m_file, "INSERT INTO class_record VALUES ('" + clsidText +
                                  "', 'CLSID', 'InprocServer', " + sqlModulePath + ")");
    }

    const std::string m_file = m_scratch.file("registry.db");
};

// Each row goes through two rounds on the same file: store in another spelling, find and replace
// it, then store again and remove it. The registry is always asked with guidText(kClassA), never
// with the spelling that was stored.
TEST_F(CZelRegistryStoredFormTest, RecordsStoredInAnotherFormAreFoundReplacedAndRemoved) {
    const std::string lower = lowerCase(guidText(kClassA));
    const struct {
        const char* name;
        std::string stored;
    } rows[] = {
        {"lower case", lower},
        {"mixed case", "{8568aEe8-b84B-42aa-8B98-57ecdb2dA133}"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The rows share m_file, and the tables have to be empty so that the exact lists below
        // hold nothing from the row before.
        executeOnFile(m_file, "DELETE FROM class_record; DELETE FROM interface_record;");
        storeClass(row.stored, "'/stored.so'");
        executeOnFile(m_file, "INSERT INTO interface_record VALUES ('" +
                                  lowerCase(guidText(kInterface)) + "', 'IStored')");
        ASSERT_EQ(srvOpenRegistry(m_file), S_OK) << srvGetLastRegistryError();

        std::string path;
        EXPECT_EQ(srvLookupModulePath(guidText(kClassA), path), S_OK) << srvGetLastRegistryError();
        EXPECT_EQ(path, "/stored.so");

        srvHKEY key = openRootKey();
        ASSERT_EQ(srvRegisterCLSID(key, SRV_CLSID_REGISTRY_PATH, SRV_INPROC_SERVER, "/new.so",
                                   guidText(kClassA)),
                  S_OK);
        ASSERT_EQ(srvRegisterIIDName(kInterface, "IZelObjectStoragePlugin"), S_OK);
        std::vector<srvClassRecord> classes;
        ASSERT_EQ(srvListClassRecords(classes), S_OK);
        // The whole list is compared because a replacement that missed the other spelling would
        // show up as a second record for the same class.
        EXPECT_EQ(
            classes,
            (std::vector<srvClassRecord>{{guidText(kClassA), "CLSID", "InprocServer", "/new.so"}}))
            << "registering again replaces the stored record";
        std::vector<srvInterfaceRecord> interfaces;
        ASSERT_EQ(srvListInterfaceRecords(interfaces), S_OK);
        EXPECT_EQ(
            interfaces,
            (std::vector<srvInterfaceRecord>{{guidText(kInterface), "IZelObjectStoragePlugin"}}));
        // Closes the registry so that the second round also begins with records that were there
        // before it was opened.
        srvResetRegistry();

        storeClass(row.stored, "'/stored-again.so'");
        // Removes the /new.so record of the first round, which leaves the class in the other
        // spelling alone. The interface record of the first round stays, so the lower-case one now
        // stands beside it and a single unregister has to take away both.
        executeOnFile(m_file, "DELETE FROM class_record WHERE clsid = '" + guidText(kClassA) +
                                  "'; INSERT INTO interface_record VALUES ('" +
                                  lowerCase(guidText(kInterface)) + "', 'IStored')");
        ASSERT_EQ(srvOpenRegistry(m_file), S_OK);
        key = openRootKey();
        EXPECT_EQ(
            srvUnregisterCLSID(key, SRV_CLSID_REGISTRY_PATH, SRV_INPROC_SERVER, guidText(kClassA)),
            S_OK);
        EXPECT_EQ(srvUnregisterIIDName(kInterface), S_OK);
        // Asks the file itself, so a record that is merely hidden from the registry's own listing
        // would still be noticed.
        EXPECT_TRUE(queryFile(m_file, "SELECT clsid FROM class_record").empty());
        EXPECT_TRUE(queryFile(m_file, "SELECT iid FROM interface_record").empty());
        srvResetRegistry();
    }
}

// Another program stores records in another form while the registry is open
// and has written before: every write of the same identifiers still replaces
// them, on its own, inside a registry transaction, and again after a
// transaction that replaced them was rolled back.
TEST_F(CZelRegistryStoredFormTest, RecordsStoredByAnotherProgramWhileOpenAreReplaced) {
    enum class EWrite { eOnItsOwn, eInTransaction, eAfterRollback };
    const struct {
        const char* name;
        EWrite write;
    } rows[] = {
        {"each write on its own", EWrite::eOnItsOwn},
        {"inside a registry transaction", EWrite::eInTransaction},
        {"after a rolled-back transaction brought them back", EWrite::eAfterRollback},
    };
    // Fetches the root key anew on each call, so the same steps work on their own, inside a
    // transaction and after a rollback.
    auto registerBoth = [](const char* modulePath) {
        srvHKEY key = nullptr;
        EXPECT_EQ(srvGetNXCOMRootRegistryKey(key), S_OK) << srvGetLastRegistryError();
        EXPECT_EQ(srvRegisterCLSID(key, SRV_CLSID_REGISTRY_PATH, SRV_INPROC_SERVER, modulePath,
                                   guidText(kClassA)),
                  S_OK)
            << srvGetLastRegistryError();
        EXPECT_EQ(srvRegisterIIDName(kInterface, "IZelObjectStoragePlugin"), S_OK)
            << srvGetLastRegistryError();
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        executeOnFile(m_file, "DELETE FROM class_record; DELETE FROM interface_record;");
        ASSERT_EQ(srvOpenRegistry(m_file), S_OK) << srvGetLastRegistryError();
        // Makes the registry write once before the foreign records arrive, so whatever it may have
        // concluded about the tables from this write is out of date afterwards.
        registerBoth("/first.so");

        // The class now has two records, /first.so in the written form and /stored.so in lower
        // case. The next write has to leave one.
        storeClass(lowerCase(guidText(kClassA)), "'/stored.so'");
        executeOnFile(m_file, "INSERT INTO interface_record VALUES ('" +
                                  lowerCase(guidText(kInterface)) + "', 'IStored')");
        switch (row.write) {
            case EWrite::eOnItsOwn:
                registerBoth("/new.so");
                break;
            case EWrite::eInTransaction:
                ASSERT_EQ(srvBeginRegistryTransaction(), S_OK) << srvGetLastRegistryError();
                registerBoth("/new.so");
                ASSERT_EQ(srvCommitRegistryTransaction(), S_OK) << srvGetLastRegistryError();
                break;
            case EWrite::eAfterRollback:
                ASSERT_EQ(srvBeginRegistryTransaction(), S_OK) << srvGetLastRegistryError();
                registerBoth("/dropped.so");
                // The first call inside the transaction already replaces the lower-case records,
                // so this second one writes to tables without any. The rollback then brings them
                // back, and the write of /new.so must not rely on what held inside the
                // transaction.
                registerBoth("/dropped.so");
                ASSERT_EQ(srvRollbackRegistryTransaction(), S_OK) << srvGetLastRegistryError();
                registerBoth("/new.so");
                break;
        }
        std::vector<srvClassRecord> classes;
        ASSERT_EQ(srvListClassRecords(classes), S_OK);
        EXPECT_EQ(
            classes,
            (std::vector<srvClassRecord>{{guidText(kClassA), "CLSID", "InprocServer", "/new.so"}}));
        std::vector<srvInterfaceRecord> interfaces;
        ASSERT_EQ(srvListInterfaceRecords(interfaces), S_OK);
        EXPECT_EQ(
            interfaces,
            (std::vector<srvInterfaceRecord>{{guidText(kInterface), "IZelObjectStoragePlugin"}}));
        srvResetRegistry();
    }
}

TEST_F(CZelRegistryStoredFormTest, ModulePathHoldingANulByteIsListedWholeAndRefusedForLoading) {
    // The bytes are given in hexadecimal because the text has a zero byte in the middle, and the
    // CAST stores them as text, not as a blob.
    storeClass(guidText(kClassA), "CAST(X'2F6C69622E736F002F6F746865722E736F' AS TEXT)");
    ASSERT_EQ(srvOpenRegistryReadOnly(m_file), S_OK) << srvGetLastRegistryError();
    std::vector<srvClassRecord> classes;
    ASSERT_EQ(srvListClassRecords(classes), S_OK);
    ASSERT_EQ(classes.size(), 1u);
    // The explicit length keeps the part behind the zero byte: 7 characters, the zero and 9 more
    // make 17. Built from the literal alone, the string would end after /lib.so.
    EXPECT_EQ(classes[0].modulePath, std::string("/lib.so\0/other.so", 17));

    // A value set beforehand shows that a refused lookup leaves the caller's string as it was.
    std::string path = "untouched";
    EXPECT_EQ(srvLookupModulePath(guidText(kClassA), path), SRV_E_RECORD_INVALID);
    EXPECT_EQ(path, "untouched");
    const std::string message = srvGetLastRegistryError();
    EXPECT_NE(message.find("NUL byte"), std::string::npos) << message;
    EXPECT_NE(message.find(guidText(kClassA)), std::string::npos) << message;
}

// What a file looks like on disk: its bytes and the journal files beside it.
struct CZelFileState {
    std::string bytes;
    bool walBeside = false;
    bool shmBeside = false;
    // Tells a missing file from an empty one, since bytes is empty for both.
    bool exists = false;
    friend bool operator==(const CZelFileState&, const CZelFileState&) = default;
};

CZelFileState fileState(const std::string& path) {
    CZelFileState state;
    state.exists = std::filesystem::exists(path);
    if (state.exists)
        state.bytes = readFile(path);
    // SQLite names the write-ahead log and its shared-memory index after the database file, with
    // these endings.
    state.walBeside = std::filesystem::exists(path + "-wal");
    state.shmBeside = std::filesystem::exists(path + "-shm");
    return state;
}

TEST_F(CZelRegistryStoredFormTest, ReadOnlyOpeningCreatesConvertsAndWritesNothing) {
    const std::string rollbackJournal = m_scratch.file("rollback-journal.db");
    ASSERT_EQ(srvOpenRegistry(rollbackJournal), S_OK);
    ASSERT_EQ(srvRegisterIIDName(kInterface, "IKept"), S_OK);
    srvResetRegistry();
    // Takes the file out of write-ahead-log mode, so that a conversion back on opening would
    // change its bytes.
    executeOnFile(rollbackJournal, "PRAGMA journal_mode = DELETE");
    const std::string empty = m_scratch.file("empty.db");
    writeFile(empty, "");
    const std::string missing = m_scratch.file("missing.db");

    const struct {
        const char* name;
        std::string path;
        nxRESULT opened;
        std::size_t interfaces;
    } rows[] = {
        {"registry in rollback-journal mode", rollbackJournal, S_OK, 1},
        {"registry in write-ahead-log mode", m_file, S_OK, 0},
        {"empty file", empty, S_OK, 0},
        {"missing file", missing, SRV_E_REGISTRY_OPEN, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const CZelFileState before = fileState(row.path);
        ASSERT_EQ(srvOpenRegistryReadOnly(row.path), row.opened) << srvGetLastRegistryError();
        // The missing file is expected to fail on opening, so only its unchanged state is checked:
        // it must still not exist.
        if (row.opened == S_OK) {
            std::vector<srvInterfaceRecord> interfaces;
            EXPECT_EQ(srvListInterfaceRecords(interfaces), S_OK) << srvGetLastRegistryError();
            EXPECT_EQ(interfaces.size(), row.interfaces);
            std::string path;
            // No row holds a class record, so even the registry with one interface answers that
            // the class is not registered.
            EXPECT_EQ(srvLookupModulePath(guidText(kClassA), path), SRV_E_NOT_REGISTERED);
            EXPECT_EQ(srvRegisterIIDName(kInterface, "IWritten"), SRV_E_REGISTRY_READ_ONLY);
            EXPECT_NE(srvGetLastRegistryError().find("reading only"), std::string::npos)
                << srvGetLastRegistryError();
            srvHKEY key = openRootKey();
            EXPECT_EQ(srvRegisterCLSID(key, SRV_CLSID_REGISTRY_PATH, SRV_INPROC_SERVER, "/x.so",
                                       guidText(kClassA)),
                      SRV_E_REGISTRY_READ_ONLY);
            EXPECT_EQ(srvUnregisterIIDName(kInterface), SRV_E_REGISTRY_READ_ONLY);
        }
        // Closing comes before the comparison, so that anything written or left beside the file on
        // closing counts too.
        srvResetRegistry();
        EXPECT_EQ(fileState(row.path), before);
    }
    EXPECT_EQ(queryFile(rollbackJournal, "PRAGMA journal_mode"),
              std::vector<std::string>{"delete"});
}

// Opens the file at path both ways and checks that it reads and refuses
// writes as such. Returns 0, or the number of the first step that failed.
int readAndRefuseWrites(const std::string& path) {
    // Counts on across both ways of opening, four steps each: 1 to 4 belong to srvOpenRegistry and
    // 5 to 8 to srvOpenRegistryReadOnly. A result of 6, for example, means that listing failed
    // after the read-only opening.
    int step = 0;
    for (auto open : {&srvOpenRegistry, &srvOpenRegistryReadOnly}) {
        std::vector<srvInterfaceRecord> interfaces;
        // The comma operator raises the number before the check runs, so the returned value names
        // the step that failed. A plain number is used because a forked child can hand it over as
        // its exit status, while a test failure recorded there would not reach the parent.
        if (++step, open(path) != S_OK)
            return step;
        // The file must hold exactly one interface record, which the caller stores beforehand.
        if (++step, srvListInterfaceRecords(interfaces) != S_OK || interfaces.size() != 1)
            return step;
        if (++step, srvUnregisterIIDName(kInterface) != SRV_E_REGISTRY_READ_ONLY)
            return step;
        if (++step, srvBeginRegistryTransaction() != SRV_E_REGISTRY_READ_ONLY)
            return step;
        srvResetRegistry();
    }
    return 0;
}

// A file of another owner that this process may only read: opening it for
// writing falls back to reading, and writes are refused as such. File modes
// do not stop root, so as root the check runs in a child process that sees
// the folder mounted read-only, or has become an unprivileged user.
TEST_F(CZelRegistryStoredFormTest, FileThatMayNotBeWrittenIsReadAndItsWritesRefused) {
    ASSERT_EQ(srvOpenRegistry(m_file), S_OK);
    ASSERT_EQ(srvRegisterIIDName(kInterface, "IKept"), S_OK);
    srvResetRegistry();
    ASSERT_EQ(::chmod(m_file.c_str(), 0444), 0);
    // The folder loses its write permission as well, since SQLite creates its journal files beside
    // the database.
    ASSERT_EQ(::chmod(m_scratch.path().c_str(), 0555), 0);
    const CZelFileState before = fileState(m_file);
    if (::geteuid() != 0) {
        EXPECT_EQ(readAndRefuseWrites(m_file), 0);
    } else {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The scratch folder mounted read-only in a mount namespace of
            // the child's own, or else the child become an unprivileged user.
            const char* folder = m_scratch.path().c_str();
            // The order matters: the child first gets its own mount namespace, then stops mounts
            // from spreading back to the parent's. The folder is bound onto itself to become a
            // mount point, and only the remount makes that bind read-only.
            const bool readOnlyMount =
                ::unshare(CLONE_NEWNS) == 0 &&
                ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                ::mount(folder, folder, nullptr, MS_BIND, nullptr) == 0 &&
                ::mount(nullptr, folder, nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) == 0;
            constexpr uid_t kNobody = 65534;
            // Runs only when the mount could not be had. Groups are given up before the user,
            // because after setuid the process no longer has the right to change them.
            if (!readOnlyMount &&
                (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0))
                ::_exit(100);
            ::_exit(readAndRefuseWrites(m_file));
        }
        // The child leaves through _exit, so it runs none of the parent's cleanup, and its exit
        // status is all that comes back.
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        // 100 lies outside the step numbers 1 to 8, so it cannot be mistaken for a failed check.
        if (WEXITSTATUS(status) == 100) {
            ::chmod(m_scratch.path().c_str(), 0700);
            // The skip returns from the test at once, which is why the folder's permissions are
            // given back just before it.
            GTEST_SKIP() << "as root, neither a read-only mount in a mount namespace of its own "
                            "nor the unprivileged user nobody could be had";
        }
        EXPECT_EQ(WEXITSTATUS(status), 0) << "number of the failed step";
    }
    ::chmod(m_scratch.path().c_str(), 0700);
    // Compares content and journal files only; the file's mode is not part of the state.
    EXPECT_EQ(fileState(m_file), before);
}

}  // namespace
}  // namespace zeltest
