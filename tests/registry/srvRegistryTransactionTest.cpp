// Registry transactions: writes that join one, what other connections and threads see, and calls
// out of turn.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/CZelRegistryTest.h"
#include "support/ZelRegistrySql.h"

namespace zeltest {
namespace {

class CZelRegistryTransactionTest : public CZelRegistryTest {
  protected:
    void SetUp() override { ASSERT_EQ(srvOpenRegistry(m_file), S_OK) << srvGetLastRegistryError(); }

    // Registers both classes and the interface name, as a module's walk does.
    void writeRegistration() {
        srvHKEY key = openRootKey();
        EXPECT_EQ(srvRegisterIIDName(kInterface, "IZelObjectStoragePlugin"), S_OK);
        EXPECT_EQ(srvRegisterCLSID(key, SRV_CLSID_REGISTRY_PATH, SRV_INPROC_SERVER, "/lib.so",
                                   guidText(kClassA)),
                  S_OK)
            << srvGetLastRegistryError();
        EXPECT_EQ(srvRegisterCLSID(key, SRV_CLSID_REGISTRY_PATH, SRV_INPROC_SERVER, "/lib.so",
                                   guidText(kClassB)),
                  S_OK);
    }

    // The records another connection sees in the file: class texts, then
    // interface texts.
    std::vector<std::string> recordsSeenByOthers() {
        std::vector<std::string> seen =
            queryFile(m_file, "SELECT clsid FROM class_record ORDER BY clsid");
        for (std::string& iid : queryFile(m_file, "SELECT iid FROM interface_record"))
            seen.push_back(iid);
        return seen;
    }

    const std::string m_file = m_scratch.file("registry.db");
};

TEST_F(CZelRegistryTransactionTest, WritesInsideLandTogetherWhenCommittedAndNotAtAllOtherwise) {
    const std::vector<std::string> all = {guidText(kClassB), guidText(kClassA),
                                          guidText(kInterface)};
    const struct {
        const char* name;
        nxRESULT (*end)();
        std::vector<std::string> after;
    } rows[] = {
        {"commit", &srvCommitRegistryTransaction, all},
        {"rollback", &srvRollbackRegistryTransaction, {}},
        {"reset while open",
         [] {
             srvResetRegistry();
             return S_OK;
         },
         {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        executeOnFile(m_file, "DELETE FROM class_record; DELETE FROM interface_record;");
        ASSERT_EQ(srvOpenRegistry(m_file), S_OK) << srvGetLastRegistryError();
        ASSERT_EQ(srvBeginRegistryTransaction(), S_OK) << srvGetLastRegistryError();
        writeRegistration();

        std::vector<srvClassRecord> ownView;
        EXPECT_EQ(srvListClassRecords(ownView), S_OK);
        EXPECT_EQ(ownView.size(), 2u) << "the transaction's own reads see its writes";
        EXPECT_TRUE(recordsSeenByOthers().empty()) << "nothing is visible before the end";

        EXPECT_EQ(row.end(), S_OK) << srvGetLastRegistryError();
        EXPECT_EQ(recordsSeenByOthers(), row.after);
    }
}

TEST_F(CZelRegistryTransactionTest, FailedWriteInsideUndoesItselfAndKeepsTheEarlierWrites) {
    // Another program's rule on the file refuses one class, of which it left
    // a record in lower case; replacing that record removes it first, so the
    // refusal must undo the removal too.
    const std::string storedB = "{4f8c78c5-99c6-4b0c-9116-d9396b84c2b2}";
    // The rule is added once the registry is open: a registry that holds one
    // when it is opened is refused.
    ASSERT_EQ(srvOpenRegistry(m_file), S_OK) << srvGetLastRegistryError();
    executeOnFile(m_file, "INSERT INTO class_record VALUES ('" + storedB +
                              "', 'CLSID', 'InprocServer', '/old-b.so');"
                              "CREATE TRIGGER refuse_b BEFORE INSERT ON class_record "
                              "WHEN NEW.clsid = '" +
                              guidText(kClassB) + "' BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    ASSERT_EQ(srvBeginRegistryTransaction(), S_OK) << srvGetLastRegistryError();
    srvHKEY key = openRootKey();
    EXPECT_EQ(srvRegisterCLSID(key, SRV_CLSID_REGISTRY_PATH, SRV_INPROC_SERVER, "/a.so",
                               guidText(kClassA)),
              S_OK);
    EXPECT_EQ(srvRegisterCLSID(key, SRV_CLSID_REGISTRY_PATH, SRV_INPROC_SERVER, "/b.so",
                               guidText(kClassB)),
              SRV_E_REGISTRY_IO);
    EXPECT_NE(srvGetLastRegistryError().find("refused"), std::string::npos)
        << srvGetLastRegistryError();
    ASSERT_EQ(srvCommitRegistryTransaction(), S_OK) << srvGetLastRegistryError();
    EXPECT_EQ(recordsSeenByOthers(), (std::vector<std::string>{storedB, guidText(kClassA)}));
}

// A write refused by the file after earlier writes of the same connection
// succeeded: it gives its error and keeps the stored record, on its own and
// inside a transaction whose earlier writes stay.
TEST_F(CZelRegistryTransactionTest, RefusedRewriteKeepsTheStoredRecord) {
    // The rules are added once the registry is open: a registry that holds
    // one when it is opened is refused.
    const std::string rules =
        "CREATE TRIGGER refuse_insert BEFORE INSERT ON class_record "
        "WHEN NEW.module_path = '/refused.so' BEGIN SELECT RAISE(ABORT, 'refused'); END;"
        "CREATE TRIGGER refuse_update BEFORE UPDATE ON class_record "
        "WHEN NEW.module_path = '/refused.so' BEGIN SELECT RAISE(ABORT, 'refused'); END;";
    const struct {
        const char* name;
        bool inTransaction;
    } rows[] = {{"on its own", false}, {"inside a transaction", true}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        executeOnFile(
            m_file,
            "DELETE FROM class_record; DELETE FROM interface_record;"
            "DROP TRIGGER IF EXISTS refuse_insert; DROP TRIGGER IF EXISTS refuse_update;");
        ASSERT_EQ(srvOpenRegistry(m_file), S_OK) << srvGetLastRegistryError();
        executeOnFile(m_file, rules);
        srvHKEY key = openRootKey();
        for (const char* modulePath : {"/first.so", "/kept.so"}) {
            ASSERT_EQ(srvRegisterCLSID(key, SRV_CLSID_REGISTRY_PATH, SRV_INPROC_SERVER, modulePath,
                                       guidText(kClassA)),
                      S_OK)
                << srvGetLastRegistryError();
        }
        if (row.inTransaction) {
            ASSERT_EQ(srvBeginRegistryTransaction(), S_OK) << srvGetLastRegistryError();
            ASSERT_EQ(srvRegisterIIDName(kInterface, "IZelObjectStoragePlugin"), S_OK);
        }
        EXPECT_EQ(srvRegisterCLSID(key, SRV_CLSID_REGISTRY_PATH, SRV_INPROC_SERVER, "/refused.so",
                                   guidText(kClassA)),
                  SRV_E_REGISTRY_IO);
        EXPECT_NE(srvGetLastRegistryError().find("refused"), std::string::npos)
            << srvGetLastRegistryError();
        if (row.inTransaction) {
            ASSERT_EQ(srvCommitRegistryTransaction(), S_OK) << srvGetLastRegistryError();
        }
        std::string path;
        EXPECT_EQ(srvLookupModulePath(guidText(kClassA), path), S_OK);
        EXPECT_EQ(path, "/kept.so");
        EXPECT_EQ(queryFile(m_file, "SELECT module_path FROM class_record"),
                  std::vector<std::string>{"/kept.so"});
        EXPECT_EQ(queryFile(m_file, "SELECT count(*) FROM interface_record"),
                  std::vector<std::string>{row.inTransaction ? "1" : "0"});
        srvResetRegistry();
    }
}

// The backend handed back by a replacement may live on with the caller; its
// transaction ends all the same, and with it the hold on the file.
TEST_F(CZelRegistryTransactionTest, ReplacingTheBackendEndsItsTransaction) {
    ASSERT_EQ(srvBeginRegistryTransaction(), S_OK);
    writeRegistration();
    const std::shared_ptr<IsrvRegistryBackend> previous = srvSetRegistryBackend(nullptr);
    ASSERT_NE(previous, nullptr);
    EXPECT_TRUE(recordsSeenByOthers().empty());
    ASSERT_EQ(srvOpenRegistry(m_file), S_OK) << srvGetLastRegistryError();
    EXPECT_EQ(srvRegisterIIDName(kInterface, "IAfterwards"), S_OK) << srvGetLastRegistryError();
    EXPECT_EQ(srvCommitRegistryTransaction(), SRV_E_TRANSACTION_STATE);
    EXPECT_EQ(recordsSeenByOthers(), std::vector<std::string>{guidText(kInterface)});
}

TEST_F(CZelRegistryTransactionTest, CallsOutOfTurnAreRefusedAndChangeNothing) {
    EXPECT_EQ(srvCommitRegistryTransaction(), SRV_E_TRANSACTION_STATE);
    EXPECT_NE(srvGetLastRegistryError().find("no registry transaction is open"), std::string::npos)
        << srvGetLastRegistryError();
    EXPECT_EQ(srvRollbackRegistryTransaction(), SRV_E_TRANSACTION_STATE);

    ASSERT_EQ(srvBeginRegistryTransaction(), S_OK);
    writeRegistration();
    EXPECT_EQ(srvBeginRegistryTransaction(), SRV_E_TRANSACTION_STATE);
    EXPECT_NE(srvGetLastRegistryError().find("already open"), std::string::npos);
    EXPECT_EQ(srvCommitRegistryTransaction(), S_OK) << "the refused begin left the first one open";
    EXPECT_EQ(recordsSeenByOthers().size(), 3u);
    EXPECT_EQ(srvCommitRegistryTransaction(), SRV_E_TRANSACTION_STATE);
}

TEST_F(CZelRegistryTransactionTest, ReadOnlyRegistryRefusesToBegin) {
    srvResetRegistry();
    ASSERT_EQ(srvOpenRegistryReadOnly(m_file), S_OK) << srvGetLastRegistryError();
    EXPECT_EQ(srvBeginRegistryTransaction(), SRV_E_REGISTRY_READ_ONLY);
    EXPECT_NE(srvGetLastRegistryError().find(m_file), std::string::npos);
    EXPECT_EQ(srvRollbackRegistryTransaction(), SRV_E_TRANSACTION_STATE);
}

// Another thread's write during the transaction waits for its end, so it is
// neither dropped by the rollback nor seen by the owner's reads.
TEST_F(CZelRegistryTransactionTest, OtherThreadsWaitUntilTheTransactionEnds) {
    ASSERT_EQ(srvBeginRegistryTransaction(), S_OK);
    std::atomic<bool> started{false};
    nxRESULT otherResult = E_FAIL;
    std::thread other([&] {
        started = true;
        otherResult = srvRegisterIIDName(kInterface, "IFromAnotherThread");
    });
    while (!started)
        std::this_thread::yield();
    // Gives the other thread time to reach the registry.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::vector<srvInterfaceRecord> ownView;
    EXPECT_EQ(srvListInterfaceRecords(ownView), S_OK);
    EXPECT_TRUE(ownView.empty());
    EXPECT_EQ(srvRollbackRegistryTransaction(), S_OK);
    other.join();
    EXPECT_EQ(otherResult, S_OK);
    EXPECT_EQ(recordsSeenByOthers(), std::vector<std::string>{guidText(kInterface)});
}

TEST_F(CZelRegistryTransactionTest, BeginWaitsForAnotherWriterAndTellsTheWaitOnce) {
    static std::vector<std::string> told;
    told.clear();
    const srvRegistryWaitHook previous =
        srvSetRegistryWaitHook([](const std::string& location) { told.push_back(location); });
    nxRESULT begun = E_FAIL;
    nxRESULT ended = E_FAIL;
    std::string failure;
    {
        CZelRegistryLockHolder otherWriter(m_file);
        // The transaction belongs to the thread that begins it, which ends it.
        std::thread beginner([&] {
            begun = srvBeginRegistryTransaction();
            failure = srvGetLastRegistryError();
            ended = srvRollbackRegistryTransaction();
        });
        // Held for more than the second after which a wait is told.
        std::this_thread::sleep_for(std::chrono::milliseconds(1600));
        otherWriter.release();
        beginner.join();
    }
    srvSetRegistryWaitHook(previous);
    EXPECT_EQ(begun, S_OK) << failure;
    EXPECT_EQ(ended, S_OK);
    EXPECT_EQ(told, std::vector<std::string>{m_file});
}

TEST_F(CZelRegistryTransactionTest, ResetClearsTheCallersLastError) {
    std::string path;
    ASSERT_EQ(srvLookupModulePath("not an identifier", path), E_INVALIDARG);
    ASSERT_FALSE(srvGetLastRegistryError().empty());
    srvResetRegistry();
    EXPECT_EQ(srvGetLastRegistryError(), "");
}

// The registry keeps its statements prepared from one call to the next. None
// may stay active after a call, whether its write landed or the file refused
// it: another connection could then never truncate the write-ahead log, and a
// later write would trip over what the refused one left.
TEST_F(CZelRegistryTransactionTest, WritesLeaveNoStatementActiveWhetherTheyLandOrAreRefused) {
    srvHKEY key = openRootKey();
    writeRegistration();
    executeOnFile(m_file,
                  "CREATE TRIGGER refuse BEFORE INSERT ON class_record "
                  "BEGIN SELECT RAISE(ABORT, 'refused by the test'); END");
    EXPECT_NE(srvRegisterCLSID(key, SRV_CLSID_REGISTRY_PATH, SRV_INPROC_SERVER, "/other.so",
                               guidText(kInterface)),
              S_OK);
    EXPECT_NE(srvGetLastRegistryError().find("refused by the test"), std::string::npos)
        << srvGetLastRegistryError();
    executeOnFile(m_file, "DROP TRIGGER refuse");
    EXPECT_EQ(srvRegisterCLSID(key, SRV_CLSID_REGISTRY_PATH, SRV_INPROC_SERVER, "/other.so",
                               guidText(kInterface)),
              S_OK)
        << srvGetLastRegistryError();
    EXPECT_EQ(srvRegisterIIDName(kInterface, "Renamed"), S_OK);

    auto other = openRawRegistry(m_file);
    ASSERT_TRUE(other);
    sqlite3_busy_timeout(other.get(), 200);
    // A connection learns that the file is in WAL mode from its first read.
    executeRaw(other.get(), "SELECT count(*) FROM class_record");
    int logFrames = -1;
    int copied = -1;
    EXPECT_EQ(sqlite3_wal_checkpoint_v2(other.get(), "main", SQLITE_CHECKPOINT_TRUNCATE, &logFrames,
                                        &copied),
              SQLITE_OK)
        << sqlite3_errmsg(other.get());
    EXPECT_EQ(logFrames, 0);
    EXPECT_EQ(queryFile(m_file, "SELECT name FROM interface_record"),
              std::vector<std::string>{"Renamed"});
}

}  // namespace
}  // namespace zeltest
