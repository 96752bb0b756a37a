// Tests of a file's layout (what a file holds, its first lay-out) and of its journal forms.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/CZelScratchFolder.h"
#include "zelsqlite/CZelSqliteLayout.h"
#include "zelsqlite/CZelSqliteOpen.h"

namespace {

using zelsqlite::CZelSqliteLayout;
using zelsqlite::CZelSqliteOpened;
using zelsqlite::CZelSqliteOpenError;
using zelsqlite::EZelSqliteFileKind;

CZelSqliteOpened openFile(const std::string& path) {
    CZelSqliteOpened opened;
    CZelSqliteOpenError error;
    EXPECT_TRUE(zelsqlite::zelSqliteOpen(path, {}, opened, error)) << error.m_detail;
    return opened;
}

const CZelSqliteLayout kLayout{
    0x5A454C54, 2, {"a", "b"}, "CREATE TABLE a (v); CREATE TABLE b (v)", false};

// Each file is laid out by the layout, then changed as a program other than
// its own might; the kind tells the change.
TEST(CZelSqliteLayoutTest, ClassifyTellsWhatAFileHolds) {
    const struct {
        const char* m_name;
        const char* m_change;
        bool m_onlyOwnTables;
        EZelSqliteFileKind m_kind;
        const char* m_other;
    } cases[] = {
        {"own", "", false, EZelSqliteFileKind::eOwn, ""},
        {"another program's", "PRAGMA application_id = 7", false, EZelSqliteFileKind::eForeign, ""},
        {"newer version", "PRAGMA user_version = 3", false, EZelSqliteFileKind::eNewerVersion, ""},
        {"older version", "PRAGMA user_version = 1", false, EZelSqliteFileKind::eOlderVersion, ""},
        {"table missing", "DROP TABLE b", false, EZelSqliteFileKind::eTablesMissing, ""},
        {"a trigger added", "CREATE TRIGGER keep BEFORE DELETE ON a BEGIN SELECT 1; END", true,
         EZelSqliteFileKind::eAltered, "trigger \"keep\""},
        {"a trigger allowed", "CREATE TRIGGER keep BEFORE DELETE ON a BEGIN SELECT 1; END", false,
         EZelSqliteFileKind::eOwn, ""},
        {"a table named like one bound", "CREATE TABLE \"a', 'b\" (v)", true,
         EZelSqliteFileKind::eAltered, "table \"a', 'b\""},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.m_name);
        const zeltest::CZelScratchFolder folder;
        const CZelSqliteOpened opened = openFile(folder.file("kind.db"));
        CZelSqliteLayout layout = kLayout;
        layout.m_onlyOwnTables = row.m_onlyOwnTables;
        EZelSqliteFileKind kind{};
        ASSERT_EQ(zelsqlite::zelSqliteClassify(opened.m_db, layout, kind), SQLITE_OK);
        EXPECT_EQ(kind, EZelSqliteFileKind::eEmpty);
        std::string message;
        ASSERT_EQ(zelsqlite::zelSqliteLayOut(opened.m_db, layout, kind, message), SQLITE_OK)
            << message;
        ASSERT_EQ(kind, EZelSqliteFileKind::eOwn);
        ASSERT_EQ(opened.m_db.execute(row.m_change), SQLITE_OK);
        std::string other;
        ASSERT_EQ(zelsqlite::zelSqliteClassify(opened.m_db, layout, kind, &other), SQLITE_OK);
        EXPECT_EQ(kind, row.m_kind);
        EXPECT_EQ(other, row.m_other);
    }
}

// A file that another connection has laid out meanwhile, or changed, is not
// laid out over.
TEST(CZelSqliteLayoutTest, LayOutWritesOnlyAnEmptyFile) {
    const zeltest::CZelScratchFolder folder;
    const CZelSqliteOpened opened = openFile(folder.file("foreign.db"));
    ASSERT_EQ(opened.m_db.execute("CREATE TABLE theirs (v)"), SQLITE_OK);
    EZelSqliteFileKind kind{};
    std::string message;
    ASSERT_EQ(zelsqlite::zelSqliteLayOut(opened.m_db, kLayout, kind, message), SQLITE_OK);
    EXPECT_EQ(kind, EZelSqliteFileKind::eForeign);
    const CZelSqliteOpened again = openFile(folder.file("foreign.db"));
    ASSERT_EQ(zelsqlite::zelSqliteClassify(again.m_db, kLayout, kind), SQLITE_OK);
    EXPECT_EQ(kind, EZelSqliteFileKind::eForeign);
}

// A file is in write-ahead-log form only while a writer has it open: the
// last writer to close it puts it back at rest, the others leave it to that
// one.
TEST(CZelSqliteLayoutTest, TheLastWriterPutsTheFileAtRest) {
    const zeltest::CZelScratchFolder folder;
    const std::string path = folder.file("rest.db");
    {
        CZelSqliteOpened first = openFile(path);
        ASSERT_EQ(zelsqlite::zelSqliteUseWriteAheadLog(first.m_db), SQLITE_OK);
        ASSERT_EQ(first.m_db.execute("CREATE TABLE t (v); INSERT INTO t VALUES (1)"), SQLITE_OK);
        EXPECT_TRUE(zelsqlite::zelSqliteIsWriteAheadLogForm(path));
        EXPECT_TRUE(zelsqlite::zelSqliteExists(path + "-wal"));
        // A copy of the file in this form, without its log files, is one no
        // reader that may not write can read.
        const std::string copy = folder.file("copy.db");
        std::filesystem::copy_file(path, copy);
        EXPECT_TRUE(zelsqlite::zelSqliteLacksLogFiles(copy, SQLITE_CANTOPEN));
        EXPECT_TRUE(zelsqlite::zelSqliteLacksLogFiles(copy, SQLITE_READONLY_CANTINIT));
        EXPECT_FALSE(zelsqlite::zelSqliteLacksLogFiles(copy, SQLITE_CORRUPT));
        CZelSqliteOpened second = openFile(path);
        ASSERT_EQ(zelsqlite::zelSqliteUseWriteAheadLog(second.m_db), SQLITE_OK);

        zelsqlite::zelSqlitePutAtRest(first.m_db);
        first = CZelSqliteOpened();
        EXPECT_TRUE(zelsqlite::zelSqliteIsWriteAheadLogForm(path));
        EXPECT_TRUE(zelsqlite::zelSqliteExists(path + "-wal"));

        zelsqlite::zelSqlitePutAtRest(second.m_db);
    }
    EXPECT_FALSE(zelsqlite::zelSqliteIsWriteAheadLogForm(path));
    EXPECT_FALSE(zelsqlite::zelSqliteExists(path + "-wal"));
    EXPECT_FALSE(zelsqlite::zelSqliteExists(path + "-shm"));
    // A reader finds the rows that were committed in the log.
    CZelSqliteOpened reader;
    CZelSqliteOpenError error;
    zelsqlite::CZelSqliteOpenRequest request;
    request.m_open = zelsqlite::EZelSqliteOpen::eReadOnly;
    ASSERT_TRUE(zelsqlite::zelSqliteOpen(path, request, reader, error)) << error.m_detail;
    EXPECT_TRUE(reader.m_readOnly);
    EXPECT_FALSE(zelsqlite::zelSqliteLacksLogFiles(path, SQLITE_CANTOPEN));
    ASSERT_EQ(reader.m_db.execute("SELECT v FROM t"), SQLITE_OK);
}

}  // namespace
