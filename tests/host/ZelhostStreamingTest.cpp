// zelhost get and list on a large store: a closed pipe ends the command with what it wrote
// flushed, memory stays far below the size of the store, and a read cut short is no document.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/CZelhostEngineTest.h"
#include "support/CZelhostTest.h"
#include "support/ZelDatabaseEngines.h"
#include "support/ZelRegistrySql.h"

extern char** environ;

namespace zeltest {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

constexpr int kObjects = 200000;
constexpr const char* kDocumentStart =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<objects>\n<object class=\"Router\"";

class ZelhostStreamingTest : public CZelhostEngineTest {
  protected:
    // A store of kObjects routers with four attributes each, laid out by
    // zelhost and filled by SQL, which takes a second or two where a put
    // would take a minute in a debug build.
    void SetUp() override {
        CZelhostEngineTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        m_database = zelDatabaseLocation(GetParam(), m_scratch, "objects.db");
        ASSERT_FALSE(m_database.empty());
        const std::string seed = m_scratch.file("seed.xml");
        {
            std::FILE* file = std::fopen(seed.c_str(), "w");
            ASSERT_NE(file, nullptr);
            std::fputs(
                "<objects><object class=\"Router\"><meta name=\"id\">seed</meta>"
                "</object></objects>\n",
                file);
            std::fclose(file);
        }
        ASSERT_EQ(zelhost({"put", seed, "--db", m_database}).m_nExitCode, 0);
        if (GetParam() == EZelDatabaseEngine::ePostgresql) {
            ASSERT_EQ(zelPostgresCluster().execute(
                          zelTestDatabaseName("objects.db"),
                          "DELETE FROM zel_object; DELETE FROM zel_attribute;"
                          "INSERT INTO zel_object SELECT convert_to('router-' || "
                          "lpad(i::text, 7, '0'), 'UTF8'), convert_to('Router', 'UTF8') "
                          "FROM generate_series(0, " +
                              std::to_string(kObjects - 1) +
                              ") i;"
                              "INSERT INTO zel_attribute SELECT o.id, p.position, "
                              "convert_to(p.name, 'UTF8'), convert_to(p.name || '-', 'UTF8') || "
                              "substring(o.id from 8) FROM zel_object o, (VALUES (0, 'name'), "
                              "(1, 'vendor'), (2, 'model'), (3, 'location')) p(position, name)"),
                      "");
            return;
        }
        executeOnFile(
            m_database,
            "DELETE FROM zel_object;"
            "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                std::to_string(kObjects - 1) +
                ") INSERT INTO zel_object SELECT printf('router-%07d', i), 'Router' FROM n;"
                "INSERT INTO zel_attribute SELECT o.id, p.position, p.name, "
                " p.name || '-' || substr(o.id, 8) FROM zel_object o, (SELECT 0 AS "
                "position, 'name' AS name UNION ALL SELECT 1, 'vendor' UNION ALL "
                "SELECT 2, 'model' UNION ALL SELECT 3, 'location') p");
    }

    // Runs zelhost with args, standard output to /dev/null; its exit code
    // and peak resident memory in KiB.
    std::pair<int, long> peakMemoryOf(const std::vector<std::string>& args) const {
        std::vector<std::string> words = {ZELHOST_PATH};
        words.insert(words.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& word : words)
            argv.push_back(word.data());
        argv.push_back(nullptr);
        std::vector<std::string> variables;
        for (char** variable = environ; *variable; ++variable)
            variables.emplace_back(*variable);
        for (const auto& [name, value] : zelhostEnvironment()) {
            std::erase_if(variables,
                          [&](const std::string& each) { return each.rfind(name + "=", 0) == 0; });
            if (value)
                variables.push_back(name + "=" + *value);
        }
        std::vector<char*> envp;
        for (std::string& variable : variables)
            envp.push_back(variable.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        pid_t pid = -1;
        const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0) {
            ADD_FAILURE() << "cannot start zelhost";
            return {-1, 0};
        }
        int status = 0;
        struct rusage usage {};
        if (::wait4(pid, &status, 0, &usage) != pid)
            return {-1, 0};
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, usage.ru_maxrss};
    }

    std::string m_database;
};

// The reader of the output stops after 100 bytes: zelhost ends (by the closed
// pipe, whatever status it gives then) instead of reading the store to its
// end first, and the bytes it wrote before are whole.
TEST_P(ZelhostStreamingTest, GetAndListIntoAPipeClosedEarlyEndAndFlushWhatTheyWrote) {
    const struct {
        const char* name;
        std::vector<std::string> command;
        std::string start;
    } rows[] = {
        {"get", {"get"}, kDocumentStart},
        {"get as JSON",
         {"get", "--format", "json"},
         "[{\"class\":\"Router\",\"id\":\"router-0000000\",\"attributes\":["},
        {"get as TSV",
         {"get", "--format", "tsv"},
         "id\tclass\tname\tvalue\nrouter-0000000\tRouter\t"},
        {"list", {"list"}, "router-0000000  Router  4 attributes\nrouter-0000001  Router"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The time limit only bounds a faulty run; it measures nothing.
        std::vector<std::string> args = {
            "-c",
            "{ timeout -s KILL 300 \"$0\" \"$@\"; echo \"zelhost ended: $?\" >&2; } | head -c 100",
            ZELHOST_PATH};
        args.insert(args.end(), row.command.begin(), row.command.end());
        args.insert(args.end(), {"--db", m_database});
        const CZelProcessResult run = runProcess("/bin/sh", args, zelhostEnvironment());
        EXPECT_EQ(run.m_stdout.size(), 100u);
        EXPECT_THAT(run.m_stdout, StartsWith(row.start.substr(0, 100)));
        EXPECT_THAT(run.m_stderr, HasSubstr("zelhost ended: "));
        EXPECT_THAT(run.m_stderr, Not(HasSubstr("zelhost ended: 137")))
            << "zelhost was still running when the time limit ended it";
    }
}

// Memory that grows with the store would hold about a kilobyte per object
// (some 200 MB here); a read through a cursor holds one object.
TEST_P(ZelhostStreamingTest, GetAndListOfTheWholeStoreStayFarBelowItsSize) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's own memory (shadow, quarantine) says nothing of zelhost's";
#endif
    constexpr long kLimitKiB = 64 * 1024;
    for (const std::vector<std::string>& command :
         {std::vector<std::string>{"get"}, std::vector<std::string>{"get", "--format", "json"},
          std::vector<std::string>{"get", "--format", "tsv"}, std::vector<std::string>{"list"}}) {
        SCOPED_TRACE(::testing::PrintToString(command));
        std::vector<std::string> args = command;
        args.insert(args.end(), {"--db", m_database});
        const auto [exitCode, peakKiB] = peakMemoryOf(args);
        EXPECT_EQ(exitCode, 0);
        EXPECT_LT(peakKiB, kLimitKiB) << "peak resident memory " << peakKiB << " KiB";
    }
}

// A read that fails after the first object has written the objects before
// it, and leaves the document without its end, so that put refuses it.
class ZelhostCutShortTest : public CZelhostTest {
  protected:
    std::string fileOf(const std::string& name, const std::string& text) const {
        const std::string path = m_scratch.file(name);
        std::FILE* file = std::fopen(path.c_str(), "w");
        EXPECT_NE(file, nullptr);
        if (file) {
            std::fputs(text.c_str(), file);
            std::fclose(file);
        }
        return path;
    }
};

TEST_F(ZelhostCutShortTest, GetThatFailsPartWayLeavesADocumentThatPutRefuses) {
    const std::string database = m_scratch.file("objects.db");
    // A schema that knows one class more than the default one.
    const std::string schema =
        fileOf("wide.xml", "<schema><class name=\"Router\"/><class name=\"Widget\"/></schema>\n");
    const std::string objects =
        fileOf("objects.xml",
               "<objects><object class=\"Router\"><meta name=\"id\">r1</meta></object>"
               "<object class=\"Widget\"><meta name=\"id\">w1</meta></object></objects>\n");
    ASSERT_EQ(zelhost({"put", objects, "--db", database, "--schema", schema}).m_nExitCode, 0);
    // The subset plugin creates each object by class: Widget, after Router
    // in the listing's order, is unknown to the default schema.
    const CZelProcessResult get = zelhost({"get", "--db", database, "--plugin", "subset"});
    EXPECT_EQ(get.m_nExitCode, 1);
    EXPECT_THAT(get.m_stderr, HasSubstr("getObject of Widget \"w1\" failed"));
    EXPECT_THAT(get.m_stdout, StartsWith(kDocumentStart));
    EXPECT_THAT(get.m_stdout, HasSubstr(">r1</meta>"));
    EXPECT_THAT(get.m_stdout, Not(HasSubstr("</objects>")));
    const std::string cut = fileOf("cut.xml", get.m_stdout);
    const CZelProcessResult put = zelhost({"put", cut, "--db", m_scratch.file("other.db")});
    EXPECT_EQ(put.m_nExitCode, 1);
    EXPECT_THAT(put.m_stdout, Not(HasSubstr("stored")));
}

ZEL_INSTANTIATE_FOR_EVERY_ENGINE(ZelhostStreamingTest);

}  // namespace
}  // namespace zeltest
