// zelhost on a full file system: clear errors naming the full disk, exit 1, and nothing already
// stored is lost.
//
// The registry and the database live on a small tmpfs mounted in a mount
// namespace of the test's own (which needs root); elsewhere the test is
// skipped with the reason.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "support/CZelhostTest.h"
#include "support/ZelFileBytes.h"
#include "support/ZelRegistrySql.h"

namespace zeltest {
namespace {

const char* const kDiskFull = "database or disk is full";

class CZelhostFullDiskTest : public CZelhostTest {
  protected:
    void SetUp() override {
        if (::geteuid() != 0)
            GTEST_SKIP() << "mounting a small file system needs root";
        // The process's own mount namespace, so that the mount is seen by
        // this test and its children only and goes with them.
        if (::unshare(CLONE_NEWNS) != 0)
            GTEST_SKIP() << "no mount namespace of its own: " << std::strerror(errno);
        // Inside a chroot whose root is no mount point of its own, this
        // gives EINVAL: the machine cannot keep the mount to this test.
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            GTEST_SKIP() << "cannot make the mounts of its own namespace private (as inside a "
                            "chroot): "
                         << std::strerror(errno);
        std::filesystem::create_directory(m_small);
        if (::mount("tmpfs", m_small.c_str(), "tmpfs", 0, "size=512k") != 0)
            GTEST_SKIP() << "cannot mount a tmpfs: " << std::strerror(errno);
        m_bMounted = true;
    }
    void TearDown() override {
        if (m_bMounted)
            ::umount2(m_small.c_str(), MNT_DETACH);
    }

    // Makes the small file system larger, so that the files on it can be
    // opened and checked.
    void grow() const {
        ASSERT_EQ(::mount("tmpfs", m_small.c_str(), "tmpfs", MS_REMOUNT, "size=16m"), 0)
            << std::strerror(errno);
    }

    CZelProcessResult run(const std::vector<std::string>& args) const {
        return zelhost(args, {{"ZEL_REGISTRY", m_registry}, {"ZEL_DB", m_database}});
    }

    std::vector<std::string> storedRows() const {
        return queryFile(m_database,
                         "SELECT o.class || ' ' || o.id || ' ' || a.name || '=' || a.value FROM "
                         "zel_object o JOIN zel_attribute a ON a.object_id = o.id "
                         "ORDER BY o.id, a.position");
    }
    std::vector<std::string> registrationRows() const {
        std::vector<std::string> rows = queryFile(
            m_registry, "SELECT clsid || ' ' || module_path FROM class_record ORDER BY 1");
        for (const std::string& row : queryFile(m_registry, "SELECT iid FROM interface_record"))
            rows.push_back(row);
        return rows;
    }

    const std::string m_small = m_scratch.file("small");
    const std::string m_registry = m_small + "/registry.db";
    const std::string m_database = m_small + "/objects.db";
    bool m_bMounted = false;
};

// A document of count objects "fill-N" with a long attribute each, more than
// the small file system holds.
std::string fillingDocument(int count) {
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<objects>\n";
    const std::string padding(400, 'x');
    for (int i = 0; i < count; ++i) {
        xml +=
            "<object class=\"Router\"><meta name=\"class\">Router</meta><meta name=\"id\">fill-" +
            std::to_string(i) + "</meta><field name=\"name\">" + padding + "</field></object>\n";
    }
    return xml + "</objects>\n";
}

TEST_F(CZelhostFullDiskTest, FillingPutsAndRegisterNameTheFullDiskAndLoseNothingStored) {
    const std::string first = m_scratch.file("first.so");
    const std::string second = m_scratch.file("second.so");
    std::filesystem::copy_file(ZEL_MODULE_PATH, first);
    std::filesystem::copy_file(ZEL_MODULE_PATH, second);
    ASSERT_EQ(run({"register", first}).m_nExitCode, 0);
    const std::vector<std::string> registered = registrationRows();
    ASSERT_EQ(registered.size(), 3u);
    ASSERT_EQ(run({"put", std::string(ZEL_EXAMPLES_DIR) + "/objects.xml"}).m_nExitCode, 0);
    const std::vector<std::string> stored = storedRows();
    ASSERT_FALSE(stored.empty());
    // A second database, closed before the disk fills.
    const std::string other = m_small + "/other.db";
    ASSERT_EQ(zelhost({"put", std::string(ZEL_EXAMPLES_DIR) + "/objects.xml", "--db", other},
                      {{"ZEL_REGISTRY", m_registry}})
                  .m_nExitCode,
              0);
    const std::string filling = m_scratch.file("filling.xml");
    writeFile(filling, fillingDocument(3000));

    {
        SCOPED_TRACE("put of a file in one transaction that does not fit");
        const CZelProcessResult put = run({"put", filling});
        EXPECT_EQ(put.m_nExitCode, 1);
        EXPECT_THAT(put.m_stderr, ::testing::HasSubstr(kDiskFull));
        EXPECT_THAT(put.m_stdout, ::testing::IsEmpty());
        EXPECT_EQ(queryFile(m_database, "PRAGMA integrity_check"), std::vector<std::string>{"ok"});
        EXPECT_EQ(storedRows(), stored) << "the file is stored in part, or earlier objects lost";
    }
    std::size_t storedByKeepGoing = 0;
    {
        SCOPED_TRACE("put --keep-going that fills the file system");
        // A full disk ends the run; each object stored before it is named.
        const CZelProcessResult put = run({"put", filling, "--keep-going", "--verbose"});
        EXPECT_EQ(put.m_nExitCode, 1);
        EXPECT_THAT(put.m_stderr, ::testing::HasSubstr(kDiskFull));
        for (const std::string& line : linesOf(put.m_stderr))
            storedByKeepGoing += line.rfind("zelhost put: stored Router \"fill-", 0) == 0 ? 1 : 0;
        EXPECT_GT(storedByKeepGoing, 0u) << put.m_stderr;
    }
    {
        SCOPED_TRACE("register into the full file system");
        const CZelProcessResult reg = run({"register", second});
        EXPECT_EQ(reg.m_nExitCode, 1);
        EXPECT_THAT(reg.m_stderr, ::testing::HasSubstr(kDiskFull));
    }

    {
        SCOPED_TRACE("put into a new database on the full file system");
        const CZelProcessResult put = zelhost(
            {"put", std::string(ZEL_EXAMPLES_DIR) + "/objects.xml", "--db", m_small + "/new.db"},
            {{"ZEL_REGISTRY", m_registry}});
        EXPECT_EQ(put.m_nExitCode, 1);
        EXPECT_THAT(put.m_stderr, ::testing::HasSubstr(kDiskFull));
    }

    {
        // A database that no writer has open is at rest in rollback-journal
        // form: a read makes no file beside it.
        SCOPED_TRACE("list of a database at rest on the full file system");
        const CZelProcessResult list =
            zelhost({"list", "--db", other}, {{"ZEL_REGISTRY", m_registry}});
        EXPECT_EQ(list.m_nExitCode, 0) << list.m_stderr;
        EXPECT_THAT(list.m_stderr, ::testing::HasSubstr(" objects in "));
    }

    grow();
    EXPECT_EQ(queryFile(m_registry, "PRAGMA integrity_check"), std::vector<std::string>{"ok"});
    EXPECT_EQ(registrationRows(), registered);
    EXPECT_EQ(queryFile(m_database, "PRAGMA integrity_check"), std::vector<std::string>{"ok"});
    EXPECT_EQ(queryFile(other, "PRAGMA integrity_check"), std::vector<std::string>{"ok"});
    std::vector<std::string> earlier = storedRows();
    earlier.erase(
        std::remove_if(earlier.begin(), earlier.end(),
                       [](const std::string& row) { return row.rfind("Router fill-", 0) == 0; }),
        earlier.end());
    EXPECT_EQ(earlier, stored) << "objects stored before the disk was full are lost";
    EXPECT_EQ(queryFile(m_database, "SELECT count(*) FROM zel_object WHERE id GLOB 'fill-*'"),
              std::vector<std::string>{std::to_string(storedByKeepGoing)})
        << "the objects reported as stored are not all there";
    // Every object is still readable through the plugin.
    const CZelProcessResult get = run({"get"});
    EXPECT_EQ(get.m_nExitCode, 0) << get.m_stderr;
    EXPECT_THAT(get.m_stdout, ::testing::HasSubstr("router-01"));
}

}  // namespace
}  // namespace zeltest
