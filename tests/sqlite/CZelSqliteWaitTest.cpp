// Tests of the busy wait: a connection waits out another's lock, and tells of a long wait once.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <thread>

#include "support/CZelScratchFolder.h"
#include "zelsqlite/CZelSqliteLayout.h"
#include "zelsqlite/CZelSqliteOpen.h"

namespace {

using namespace std::chrono_literals;
using zelsqlite::CZelSqliteOpened;
using zelsqlite::CZelSqliteOpenError;
using zelsqlite::CZelSqliteOpenRequest;

CZelSqliteOpened openFile(const std::string& path, const CZelSqliteOpenRequest& request) {
    CZelSqliteOpened opened;
    CZelSqliteOpenError error;
    EXPECT_TRUE(zelsqlite::zelSqliteOpen(path, request, opened, error)) << error.m_detail;
    return opened;
}

struct CWaitCase {
    const char* m_name;
    // How long the other connection holds its write lock once the waiter
    // has started; nothing: until the waiter gives up.
    std::optional<std::chrono::milliseconds> m_hold;
    std::chrono::milliseconds m_noticeAfter;
    std::chrono::milliseconds m_timeout;
    bool m_throwingNotice;
    int m_rc;
    int m_notices;
};

// A second connection holds the file's write lock while the waiter asks for
// it. The notice comes once per wait that outlasts its threshold, never for
// a short one, and a notice that throws neither ends the wait nor comes again.
TEST(CZelSqliteWaitTest, WaitsOutAnotherConnectionsLockAndTellsOfALongWaitOnce) {
    const CWaitCase cases[] = {
        {"released before the notice", 100ms, 2000ms, 10000ms, false, SQLITE_OK, 0},
        {"released after the notice", 1500ms, 100ms, 10000ms, false, SQLITE_OK, 1},
        {"throwing notice", 1500ms, 100ms, 10000ms, true, SQLITE_OK, 1},
        {"held past the timeout", std::nullopt, 100ms, 400ms, false, SQLITE_BUSY, 1},
    };
    for (const CWaitCase& row : cases) {
        SCOPED_TRACE(row.m_name);
        const zeltest::CZelScratchFolder folder;
        const std::string path = folder.file("wait.db");
        const CZelSqliteOpened holder = openFile(path, {});
        ASSERT_EQ(zelsqlite::zelSqliteUseWriteAheadLog(holder.m_db), SQLITE_OK);

        std::atomic<int> notices{0};
        CZelSqliteOpenRequest request;
        request.m_open = zelsqlite::EZelSqliteOpen::eExisting;
        request.m_noticeAfter = row.m_noticeAfter;
        request.m_busyTimeout = row.m_timeout;
        request.m_notice = [&notices, &row] {
            ++notices;
            if (row.m_throwingNotice)
                throw std::runtime_error("notice failed");
        };
        const CZelSqliteOpened waiter = openFile(path, request);

        ASSERT_EQ(holder.m_db.execute("BEGIN IMMEDIATE"), SQLITE_OK);
        std::atomic<bool> started{false};
        std::atomic<int> rc{-1};
        std::thread waiting([&] {
            started = true;
            rc = waiter.m_db.execute("BEGIN IMMEDIATE");
            if (rc == SQLITE_OK)
                waiter.m_db.execute("ROLLBACK");
        });
        for (int i = 0; i < 1000 && !started; ++i)
            std::this_thread::sleep_for(1ms);
        if (row.m_hold) {
            std::this_thread::sleep_for(*row.m_hold);
            ASSERT_EQ(holder.m_db.execute("COMMIT"), SQLITE_OK);
            waiting.join();
        } else {
            waiting.join();
            holder.m_db.execute("ROLLBACK");
        }
        EXPECT_EQ(rc & 0xFF, row.m_rc) << waiter.m_db.message(rc);
        EXPECT_EQ(notices.load(), row.m_notices);
    }
}

// The reader's retries: a passing state within the busy timeout, a journal
// switch within its own short wait, nothing else.
TEST(CZelSqliteWaitTest, AReaderTriesAgainOnlyForPassingStates) {
    const struct {
        const char* m_name;
        int m_rc;
        std::chrono::milliseconds m_timeout;
        bool m_again;
    } cases[] = {
        {"success", SQLITE_OK, 10000ms, false},
        {"log recovery within the timeout", SQLITE_BUSY_RECOVERY, 10000ms, true},
        {"log recovery past the timeout", SQLITE_READONLY_RECOVERY, 0ms, false},
        {"journal switch", SQLITE_CANTOPEN, 0ms, true},
        {"read-only journal switch", SQLITE_READONLY, 0ms, true},
        {"damaged file", SQLITE_CORRUPT, 10000ms, false},
        {"plain busy", SQLITE_BUSY, 10000ms, false},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.m_name);
        const zelsqlite::CZelSqliteReaderRetry retry(row.m_timeout);
        EXPECT_EQ(retry.again(row.m_rc), row.m_again);
    }
}

}  // namespace
