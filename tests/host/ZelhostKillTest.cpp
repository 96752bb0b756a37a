// zelhost killed with SIGKILL at random points during registrations and during large puts: the
// registry and the database stay sound, registrations whole, acknowledged objects stored.
//
// The kill delays come from one seed, printed at the start of each test;
// ZEL_KILL_SEED=N repeats them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <map>
#include <memory>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/CZelhostTest.h"
#include "support/ZelFileBytes.h"
#include "support/ZelRegistrySql.h"

namespace zeltest {
namespace {

constexpr int kRegistrationKills = 200;
constexpr int kPutKillsPerMode = 100;
constexpr int kPutObjects = 2000;

// The seed of a test's kill points: ZEL_KILL_SEED when set, else a fresh one.
// Printed, so that a failing run can be repeated.
unsigned killSeed() {
    unsigned seed = std::random_device{}();
    if (const char* given = std::getenv("ZEL_KILL_SEED"); given && *given)
        seed = static_cast<unsigned>(std::strtoul(given, nullptr, 10));
    std::cout << "kill points from ZEL_KILL_SEED=" << seed << std::endl;
    return seed;
}

std::chrono::microseconds since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() -
                                                                 start);
}

class CZelhostKillTest : public CZelhostTest {
  protected:
    // Starts zelhost with the fixture's settings; its output streams go to
    // the files stdoutFile and stderrFile.
    std::unique_ptr<CZelChildProcess> start(const std::vector<std::string>& args,
                                            const std::string& stdoutFile,
                                            const std::string& stderrFile) const {
        return std::make_unique<CZelChildProcess>(ZELHOST_PATH, args, zelhostEnvironment(),
                                                  stdoutFile, stderrFile);
    }

    // Every stored row of the module's classes and interface names, in one
    // order.
    std::vector<std::string> registrationRows() const {
        std::vector<std::string> rows = queryFile(
            defaultRegistry(),
            "SELECT 'class ' || clsid || ' ' || class_path || ' ' || server_entry || ' ' || "
            "module_path FROM class_record ORDER BY 1");
        for (const std::string& row :
             queryFile(defaultRegistry(),
                       "SELECT 'interface ' || iid || ' ' || name FROM interface_record "
                       "ORDER BY 1"))
            rows.push_back(row);
        return rows;
    }
};

void expectSound(const std::string& file) {
    EXPECT_EQ(queryFile(file, "PRAGMA integrity_check"), std::vector<std::string>{"ok"}) << file;
}

TEST_F(CZelhostKillTest, RegistrationsKilledAtRandomPointsAreWholeOrAbsent) {
    const auto timed = std::chrono::steady_clock::now();
    {
        const CZelProcessResult run = zelhost({"register", ZEL_MODULE_PATH});
        ASSERT_EQ(run.m_nExitCode, 0) << run.m_stderr;
    }
    const std::chrono::microseconds runTime = since(timed);
    const std::vector<std::string> whole = registrationRows();
    ASSERT_FALSE(whole.empty());

    const unsigned seed = killSeed();
    SCOPED_TRACE("ZEL_KILL_SEED=" + std::to_string(seed));
    std::mt19937 random(seed);
    // Spread over a whole run and a little past it.
    std::uniform_int_distribution<long> killAfter(0, runTime.count() * 6 / 5);
    int interrupted = 0;
    std::set<std::size_t> sizesSeen;
    for (int round = 0; round < kRegistrationKills; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const char* command = round % 2 == 0 ? "unregister" : "register";
        const auto child = start({command, ZEL_MODULE_PATH}, "/dev/null", "/dev/null");
        std::this_thread::sleep_for(std::chrono::microseconds(killAfter(random)));
        child->kill();
        interrupted += child->wait() == -1 ? 1 : 0;
        expectSound(defaultRegistry());
        const std::vector<std::string> rows = registrationRows();
        if (!rows.empty()) {
            EXPECT_EQ(rows, whole) << "a registration left in part";
        }
        sizesSeen.insert(rows.size());
        if (::testing::Test::HasFailure())
            return;
    }
    std::cout << interrupted << " of " << kRegistrationKills
              << " kills ended a running register or unregister" << std::endl;
    EXPECT_GT(interrupted, 0) << "every kill came after the command's end";
    EXPECT_EQ(sizesSeen.size(), 2u) << "the kills left the registry in one state only";
}

// One object of the kill rounds: its identifier's number and the round
// whose put wrote it last.
struct CZelRoundObject {
    int m_nRound = -1;
    bool m_bWhole = false;  // every attribute from one write
};

// A document of kPutObjects objects "k0".. "kN" whose attributes name the
// round: round="R" and name="R-i".
std::string roundDocument(int round) {
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<objects>\n";
    for (int i = 0; i < kPutObjects; ++i) {
        const std::string id = "k" + std::to_string(i);
        const std::string r = std::to_string(round);
        xml += "<object class=\"Router\"><meta name=\"class\">Router</meta><meta name=\"id\">" +
               id + "</meta><field name=\"round\">" + r + "</field><field name=\"name\">" + r +
               "-" + std::to_string(i) + "</field><field name=\"location\">rack " +
               std::to_string(i % 40) + "</field></object>\n";
    }
    return xml + "</objects>\n";
}

// The round objects as stored: for each, the round of its round attribute and
// whether its name attribute comes from the same write.
std::map<std::string, CZelRoundObject> storedRoundObjects(const std::string& database) {
    std::map<std::string, std::map<std::string, std::string>> attributes;
    for (const std::string& row :
         queryFile(database,
                   "SELECT object_id || char(9) || name || char(9) || value FROM "
                   "zel_attribute WHERE object_id GLOB 'k[0-9]*'")) {
        const std::size_t first = row.find('\t');
        const std::size_t second = row.find('\t', first + 1);
        attributes[row.substr(0, first)][row.substr(first + 1, second - first - 1)] =
            row.substr(second + 1);
    }
    std::map<std::string, CZelRoundObject> objects;
    for (const auto& [id, fields] : attributes) {
        CZelRoundObject& object = objects[id];
        const auto round = fields.find("round");
        const auto name = fields.find("name");
        if (round == fields.end() || name == fields.end())
            continue;
        object.m_nRound = std::stoi(round->second);
        object.m_bWhole = fields.size() == 3 && name->second == round->second + "-" + id.substr(1);
    }
    return objects;
}

// The identifiers that zelhost named as stored on its standard error, from
// whole lines only (a kill may cut the last one).
std::set<std::string> acknowledged(const std::string& stderrText) {
    static const std::regex kLine(R"re(^zelhost put: stored Router "(k[0-9]+)"$)re");
    std::set<std::string> ids;
    std::size_t begin = 0;
    for (std::size_t end; (end = stderrText.find('\n', begin)) != std::string::npos;
         begin = end + 1) {
        std::smatch match;
        const std::string line = stderrText.substr(begin, end - begin);
        if (std::regex_match(line, match, kLine))
            ids.insert(match[1]);
    }
    return ids;
}

// Kills during puts of the round documents, one database for all rounds, in
// one of two modes: the file in one transaction (all of it or none), or
// --keep-going (every object its own write).
class CZelhostPutKillTest : public CZelhostKillTest, public ::testing::WithParamInterface<bool> {};

TEST_P(CZelhostPutKillTest, PutsKilledAtRandomPointsKeepEveryAcknowledgedObject) {
    const unsigned seed = killSeed();
    SCOPED_TRACE("ZEL_KILL_SEED=" + std::to_string(seed));
    std::mt19937 random(seed);
    struct Mode {
        const char* name;
        bool keepGoing;
    };
    const std::string keepers =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<objects>\n"
        "<object class=\"User\"><meta name=\"class\">User</meta><meta name=\"id\">keeper-1</meta>"
        "<field name=\"login\">ada</field><field name=\"role\">admin</field></object>\n"
        "<object class=\"Link\"><meta name=\"class\">Link</meta><meta name=\"id\">keeper-2</meta>"
        "<field name=\"from\">a</field><field name=\"to\">b</field></object>\n</objects>\n";
    const Mode mode =
        GetParam() ? Mode{"--keep-going", true} : Mode{"the file in one transaction", false};
    {
        SCOPED_TRACE(mode.name);
        const std::string database =
            m_scratch.file(std::string("objects-") + (mode.keepGoing ? "each" : "whole") + ".db");
        const std::string document = m_scratch.file("round.xml");
        const std::string out = m_scratch.file("put.out");
        const std::string err = m_scratch.file("put.err");
        std::vector<std::string> args = {"put", document, "--db", database, "--verbose"};
        if (mode.keepGoing)
            args.push_back("--keep-going");

        // Round 0 runs to its end: what is stored before the kills, and how
        // long one put takes here.
        writeFile(document, keepers);
        ASSERT_EQ(zelhost({"put", document, "--db", database}).m_nExitCode, 0);
        const std::vector<std::string> keeperRows =
            queryFile(database,
                      "SELECT object_id || ' ' || name || '=' || value FROM zel_attribute WHERE "
                      "object_id LIKE 'keeper-%' ORDER BY object_id, position");
        ASSERT_EQ(keeperRows.size(), 4u);
        // Twice: the second run replaces every object, as the killed rounds
        // do, and takes longer than the first, which only adds.
        writeFile(document, roundDocument(0));
        std::chrono::microseconds runTime{};
        for (int run = 0; run < 2; ++run) {
            const auto timed = std::chrono::steady_clock::now();
            const auto child = start(args, out, err);
            ASSERT_EQ(child->wait(), 0) << readFile(err);
            runTime = since(timed);
        }
        std::map<std::string, CZelRoundObject> before = storedRoundObjects(database);
        ASSERT_EQ(before.size(), static_cast<std::size_t>(kPutObjects));

        // With --keep-going every object is a write of its own that waits
        // for the disk, so a run is long and alike from start to end: the
        // kills fall into its first half, which keeps the test's time
        // bounded. A run in one transaction is short: the kills spread over
        // all of it and past its end, so that some fall before its commit
        // and some after.
        std::uniform_int_distribution<long> killAfter(
            0, mode.keepGoing ? runTime.count() / 2 : runTime.count() * 3 / 2);
        int interrupted = 0;
        int committed = 0;
        int acknowledgedInAll = 0;
        for (int round = 1; round <= kPutKillsPerMode; ++round) {
            SCOPED_TRACE("round " + std::to_string(round));
            writeFile(document, roundDocument(round));
            const auto child = start(args, out, err);
            std::this_thread::sleep_for(std::chrono::microseconds(killAfter(random)));
            child->kill();
            const int exitCode = child->wait();
            interrupted += exitCode == -1 ? 1 : 0;
            const std::set<std::string> acks = acknowledged(readFile(err));
            acknowledgedInAll += static_cast<int>(acks.size());

            expectSound(database);
            EXPECT_EQ(queryFile(database,
                                "SELECT object_id || ' ' || name || '=' || value FROM "
                                "zel_attribute WHERE object_id LIKE 'keeper-%' ORDER BY "
                                "object_id, position"),
                      keeperRows);
            const std::map<std::string, CZelRoundObject> after = storedRoundObjects(database);
            ASSERT_EQ(after.size(), static_cast<std::size_t>(kPutObjects)) << "objects lost";
            std::set<int> roundsStored;
            for (const auto& [id, object] : after) {
                EXPECT_TRUE(object.m_bWhole) << id << " holds attributes of two writes";
                // Either this round's write or the one before it.
                EXPECT_THAT(object.m_nRound, ::testing::AnyOf(round, before.at(id).m_nRound)) << id;
                if (acks.count(id)) {
                    EXPECT_EQ(object.m_nRound, round) << id << " was acknowledged, not stored";
                }
                roundsStored.insert(object.m_nRound);
            }
            if (!mode.keepGoing) {
                EXPECT_EQ(roundsStored.size(), 1u) << "part of one transaction's file is stored";
                committed += roundsStored == std::set<int>{round} ? 1 : 0;
            }
            if (exitCode == 0) {
                EXPECT_EQ(roundsStored, std::set<int>{round});
                EXPECT_EQ(acks.size(), static_cast<std::size_t>(kPutObjects));
            }
            before = after;
            if (::testing::Test::HasFailure())
                return;
        }
        std::cout << mode.name << ": " << interrupted << " of " << kPutKillsPerMode
                  << " kills ended a running put; " << acknowledgedInAll
                  << " objects acknowledged, each one stored";
        if (!mode.keepGoing) {
            std::cout << "; " << committed << " files stored whole, "
                      << kPutKillsPerMode - committed << " not at all";
            EXPECT_GT(committed, 0) << "every kill came before the commit";
        }
        std::cout << std::endl;
        EXPECT_GT(interrupted, 0) << "every kill came after the put's end";
    }
}

INSTANTIATE_TEST_SUITE_P(BothModes, CZelhostPutKillTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& param) {
                             return param.param ? "KeepGoing" : "OneTransaction";
                         });

}  // namespace
}  // namespace zeltest
