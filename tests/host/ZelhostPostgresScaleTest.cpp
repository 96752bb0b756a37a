// Eight zelhost processes on one PostgreSQL database at once, each with objects of its own and
// objects that all of them write: every acknowledged write is there, and each shared object is
// one writer's whole; and a host killed during a put, which leaves nothing of its file.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "support/CZelPostgresCluster.h"
#include "support/CZelhostTest.h"
#include "support/ZelDatabaseEngines.h"
#include "support/ZelFileBytes.h"

namespace zeltest {
namespace {

// Files and expected results are both built from these constants, so a changed count carries
// through to both. kOwn has to stay a multiple of kShared: the file loop adds a shared object
// whenever n is a multiple of kOwn / kShared, here 10, which gives exactly 1000 shared objects per
// file and the summary "stored 11000 objects".
constexpr int kHosts = 8;
constexpr int kOwn = 10000;
constexpr int kShared = 1000;
const char* const kSharedFields[] = {"name", "vendor", "model", "location"};

// The dash between host and number keeps the ids of different hosts distinct: host 1 with object
// 11 gives "p1-11", host 11 with object 1 gives "p11-1".
std::string ownId(int host, int n) {
    return "p" + std::to_string(host) + "-" + std::to_string(n);
}

// Carries no host number, so every host's file names the same objects and the puts collide on
// them. The "s-" prefix keeps them apart from the own ids, which start with "p".
std::string sharedId(int n) {
    return "s-" + std::to_string(n);
}

// The line that get prints for the own object n of host.
std::string ownLine(int host, int n) {
    // The id doubles as the login value, and the name and role values hold the host and the
    // number, so a line holding another object's data cannot match. The class and attributes metas
    // are not in the input files; they are expected in the output only.
    const std::string id = ownId(host, n);
    return "<object class=\"User\"><meta name=\"class\">User</meta><meta name=\"id\">" + id +
           "</meta><meta name=\"attributes\">login,name,role</meta><field name=\"login\">" + id +
           "</field><field name=\"name\">owner " + std::to_string(host) +
           "</field><field name=\"role\">r " + std::to_string(n) + "</field></object>";
}

// The identifier of an <object> line of get's output, or "".
std::string idOf(const std::string& line) {
    const std::string open = "<meta name=\"id\">";
    // A line without an id gives "", which objectLinesById then uses as its key.
    const std::size_t start = line.find(open);
    if (start == std::string::npos)
        return "";
    // The search begins at the id's own opening tag because the class meta stands before it and
    // has a closing tag too; a search from the start of the line would find that one.
    const std::size_t end = line.find("</meta>", start);
    return line.substr(start + open.size(), end - start - open.size());
}

// The values of the <field> elements of a line.
std::vector<std::string> fieldValues(const std::string& line) {
    std::vector<std::string> values;
    // The space in "<field " belongs to the opening tag, so closing tags are not matched.
    // Searching on from at + 1 moves past the current match and ends the loop after the last
    // field.
    for (std::size_t at = line.find("<field "); at != std::string::npos;
         at = line.find("<field ", at + 1)) {
        const std::size_t start = line.find('>', at) + 1;
        values.push_back(line.substr(start, line.find("</field>", start) - start));
    }
    return values;
}

// Keyed by id, so the size of the map counts distinct objects: if an id is printed twice, the
// later line replaces the earlier one.
std::map<std::string, std::string> objectLinesById(const std::string& document) {
    std::map<std::string, std::string> lines;
    for (const std::string& line : linesOf(document)) {
        // rfind with position 0 can match only at the start of the line, so this is a prefix test
        // that skips the enclosing <objects> lines.
        if (line.rfind("<object ", 0) == 0)
            lines[idOf(line)] = line;
    }
    return lines;
}

class ZelhostPostgresScaleTest : public CZelhostTest {};

// The puts run at the same time and are judged by their summaries, then concurrent gets compare
// each own object with ownLine, and a last get checks the shared objects for mixed fields. The
// replaced total holds only if the database starts without these objects.
TEST_F(ZelhostPostgresScaleTest, EightHostsKeepEveryAcknowledgedWriteAndSharedObjectsWhole) {
    ZEL_NEED_POSTGRES();
    const std::string database = zelPostgresCluster().database("scale");
    ASSERT_FALSE(database.empty());
    // Each host's file: its own objects with the shared ones among them
    // (one after every tenth own object, in one order for all hosts), all
    // fields of a shared object naming the host.
    for (int host = 0; host < kHosts; ++host) {
        std::ofstream file(m_scratch.file("host" + std::to_string(host) + ".xml"));
        file << "<objects>\n";
        for (int n = 0; n < kOwn; ++n) {
            const std::string id = ownId(host, n);
            file << "<object class=\"User\"><meta name=\"id\">" << id
                 << "</meta><field name=\"login\">" << id << "</field><field name=\"name\">owner "
                 << host << "</field><field name=\"role\">r " << n << "</field></object>\n";
            // With a step of 10, n = 0 adds s-0, n = 10 adds s-1 and n = 9990 adds s-999. The
            // common order matters if rows are written in file order: transactions that lock the
            // same rows in different orders can deadlock in PostgreSQL.
            if (n % (kOwn / kShared) == 0) {
                file << "<object class=\"Router\"><meta name=\"id\">"
                     << sharedId(n / (kOwn / kShared)) << "</meta>";
                // Host 3 writes "w3" into all four fields, so an object put together from two
                // writers shows unequal values.
                for (const char* field : kSharedFields)
                    file << "<field name=\"" << field << "\">w" << host << "</field>";
                file << "</object>\n";
            }
        }
        file << "</objects>\n";
    }
    // All processes are started before the first wait, which lets them overlap; waiting inside
    // this loop would run the puts one after another. Each has its own output files, so the
    // summaries do not mix.
    std::vector<std::unique_ptr<CZelChildProcess>> puts;
    for (int host = 0; host < kHosts; ++host) {
        const std::string name = "host" + std::to_string(host);
        puts.push_back(std::make_unique<CZelChildProcess>(
            ZELHOST_PATH,
            std::vector<std::string>{"put", m_scratch.file(name + ".xml"), "--db", database},
            zelhostEnvironment(), m_scratch.file(name + ".put.out"),
            m_scratch.file(name + ".put.err")));
    }
    // Each shared object is inserted by the first put that commits it and
    // replaced by every later one: the replaced counts of all hosts add up.
    const std::string stored = "stored " + std::to_string(kOwn + kShared) + " objects";
    int replaced = 0;
    for (int host = 0; host < kHosts; ++host) {
        SCOPED_TRACE("put of host " + std::to_string(host));
        const std::string name = "host" + std::to_string(host);
        EXPECT_EQ(puts[host]->wait(), 0) << readFile(m_scratch.file(name + ".put.err"));
        const std::string summary = readFile(m_scratch.file(name + ".put.out"));
        int count = 0;
        // The summary has two accepted forms: without a replaced part the count stays 0, otherwise
        // it reads like "stored 11000 objects (1000 replaced)".
        if (summary != stored + "\n") {
            const std::string head = stored + " (";
            ASSERT_EQ(summary.compare(0, head.size(), head), 0) << summary;
            count = std::atoi(summary.c_str() + head.size());
            // atoi stops at the first character that is not a digit, so the whole line is rebuilt
            // from the count to catch anything unexpected after it.
            EXPECT_EQ(summary, head + std::to_string(count) + " replaced)\n");
        }
        replaced += count;
    }
    // Seven of the eight writers replace each shared object, 7 * 1000 = 7000 in all. Only the sum
    // is fixed, since the split between hosts depends on the order of the commits.
    EXPECT_EQ(replaced, (kHosts - 1) * kShared);
    // Every host reads its own objects back at once.
    std::vector<std::unique_ptr<CZelChildProcess>> gets;
    for (int host = 0; host < kHosts; ++host) {
        std::vector<std::string> args = {"get", "--db", database};
        for (int n = 0; n < kOwn; ++n)
            args.push_back(ownId(host, n));
        const std::string name = "host" + std::to_string(host);
        gets.push_back(std::make_unique<CZelChildProcess>(ZELHOST_PATH, args, zelhostEnvironment(),
                                                          m_scratch.file(name + ".get.out"),
                                                          m_scratch.file(name + ".get.err")));
    }
    for (int host = 0; host < kHosts; ++host) {
        SCOPED_TRACE("get of host " + std::to_string(host));
        const std::string name = "host" + std::to_string(host);
        ASSERT_EQ(gets[host]->wait(), 0) << readFile(m_scratch.file(name + ".get.err"));
        const std::map<std::string, std::string> lines =
            objectLinesById(readFile(m_scratch.file(name + ".get.out")));
        // Catches objects beyond the requested ones, which the loop below would not notice because
        // it looks up expected ids only.
        EXPECT_EQ(lines.size(), static_cast<std::size_t>(kOwn));
        int wrong = 0;
        for (int n = 0; n < kOwn; ++n) {
            const auto found = lines.find(ownId(host, n));
            if (found == lines.end() || found->second != ownLine(host, n)) {
                // Counts every mismatch but describes only the first three, so a large loss does
                // not flood the log.
                if (++wrong <= 3)
                    ADD_FAILURE() << "object " << ownId(host, n) << ": "
                                  << (found == lines.end() ? "missing" : found->second);
            }
        }
        EXPECT_EQ(wrong, 0);
    }
    const CZelProcessResult shared = zelhost({"get", "--db", database, "--class", "Router"});
    ASSERT_EQ(shared.m_nExitCode, 0) << shared.m_stderr;
    const std::map<std::string, std::string> lines = objectLinesById(shared.m_stdout);
    EXPECT_EQ(lines.size(), static_cast<std::size_t>(kShared));
    std::set<std::string> writers;
    int mixed = 0;
    for (const auto& [id, line] : lines) {
        const std::vector<std::string> values = fieldValues(line);
        // The size test also rejects an object that lost a field while the remaining ones agree.
        // With no values at all, front() is not reached, as all_of calls nothing on an empty
        // range.
        const bool whole = values.size() == std::size(kSharedFields) &&
                           std::all_of(values.begin(), values.end(),
                                       [&](const std::string& v) { return v == values.front(); });
        if (!whole && ++mixed <= 3)
            ADD_FAILURE() << "shared object " << id << " is not one writer's: " << line;
        if (!values.empty())
            writers.insert(values.front());
    }
    EXPECT_EQ(mixed, 0);
    // A put of a file is one transaction: every shared object is the last
    // committer's, so all of them name one writer.
    EXPECT_EQ(writers.size(), 1u);
}

// Compares the full get output from before the big put with the one after the kill. The seeded
// object has the id of the big file's first object, so both a replaced object and an added one
// would show.
TEST_F(ZelhostPostgresScaleTest, AHostKilledDuringAPutLeavesNothingOfItsFile) {
    ZEL_NEED_POSTGRES();
    const std::string name = zelTestDatabaseName("killed");
    const std::string database = zelPostgresCluster().database(name);
    ASSERT_FALSE(database.empty());
    const std::string seed = m_scratch.file("seed.xml");
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before put reads it.
    std::ofstream(seed) << "<objects><object class=\"User\"><meta name=\"id\">" << ownId(0, 0)
                        << "</meta><field name=\"login\">before</field></object></objects>\n";
    ASSERT_EQ(zelhost({"put", seed, "--db", database}).m_nExitCode, 0);
    const CZelProcessResult before = zelhost({"get", "--db", database});
    ASSERT_EQ(before.m_nExitCode, 0) << before.m_stderr;
    const std::string file = m_scratch.file("big.xml");
    {
        std::ofstream out(file);
        out << "<objects>\n";
        // 40000 objects keep the put busy long enough for the polling below to find its
        // transaction open.
        for (int n = 0; n < kOwn * 4; ++n)
            out << "<object class=\"User\"><meta name=\"id\">" << ownId(0, n)
                << "</meta><field name=\"login\">after</field></object>\n";
        out << "</objects>\n";
    }
    CZelChildProcess put(ZELHOST_PATH, {"put", file, "--db", database}, zelhostEnvironment(),
                         m_scratch.file("put.out"), m_scratch.file("put.err"));
    ASSERT_TRUE(put.started());
    // Killed once its transaction has written to the server.
    const std::string written =
        "DO $$ BEGIN IF NOT EXISTS (SELECT 1 FROM pg_stat_activity WHERE datname = "
        "current_database() AND pid <> pg_backend_pid() AND backend_xid IS NOT NULL) THEN "
        "RAISE EXCEPTION 'no transaction has written yet'; END IF; END $$";
    std::string waiting = "not polled";
    // Polls until the statement succeeds, shown by an empty result; the initial text only lets the
    // loop start. PostgreSQL gives a transaction its backend_xid when it first writes, and the
    // query leaves out the polling session itself. With 5 ms between tries, the limit of 2000
    // amounts to at least 10 seconds.
    for (int i = 0; i < 2000 && !waiting.empty(); ++i) {
        waiting = zelPostgresCluster().execute(name, written);
        if (!waiting.empty())
            usleep(5000);
    }
    // Stops the test if no writing transaction was seen, since killing the put at an unknown point
    // would prove nothing.
    ASSERT_EQ(waiting, "");
    put.kill();
    // Requires that the put ended by the kill: had it finished by itself with code 0, the
    // comparison below would be about a committed file.
    EXPECT_EQ(put.wait(), -1);
    const CZelProcessResult after = zelhost({"get", "--db", database});
    EXPECT_EQ(after.m_nExitCode, 0) << after.m_stderr;
    EXPECT_EQ(after.m_stdout, before.m_stdout);
}

}  // namespace
}  // namespace zeltest
