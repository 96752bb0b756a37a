// Where filters, counts, the description and the write counts of the management database on every
// engine: exact bytes matched, pages and counts that agree with the cursors, and inserted and
// replaced writes told apart inside and outside transactions.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "host/CZelPostgresObjectDatabase.h"
#include "nxzelclient/CZelException.h"
#include "support/CZelScratchFolder.h"
#include "support/ZelDatabaseEngines.h"
#include "support/ZelManagementObjects.h"

namespace nxzel::host {

// How a failed expectation shows the counts.
void PrintTo(const CZelWriteCounts& c, std::ostream* out) {
    *out << "{inserted " << c.m_nInserted << ", replaced " << c.m_nReplaced << ", removed "
         << c.m_nRemoved << "}";
}

}  // namespace nxzel::host

namespace zeltest {
namespace {

using namespace std::string_literals;
using nxzel::CZelException;
using nxzel::host::CZelObjectQuery;
using nxzel::host::CZelObjectSummary;
using nxzel::host::CZelWriteCounts;
using nxzel::host::EZelObjectOrder;
using nxzel::host::IZelObjectDatabase;
using nxzel::host::openZelObjectDatabase;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::Pair;

using CWhere = std::vector<std::pair<std::string, std::string>>;

// Values that a pattern match, a text comparison or a value spliced into
// SQL would confuse with "a".
const std::vector<veskx::CObj> kStored = {
    makeObject("Router", "r1", {{"host", "a"}, {"port", "1"}}),
    makeObject("Router", "r2", {{"host", "a\0b"s}, {"port", "1"}}),
    makeObject("Router", "r3", {{"host", "A"}}),
    makeObject("Router", "r4", {{"host", "a%"}, {"port", "2"}}),
    makeObject("Router", "r5", {{"host", "\xFF"}}),
    makeObject("Router", "r6", {{"host", "a' OR '1'='1"}}),
    makeObject("User", "u1", {{"port", "1"}, {"host", "a"}}),
    makeObject("User", "u2", {{"hostname", "a"}}),
    makeObject("User", "u3", {{"host", "a "}}),
    makeObject("User", "u4", {}),
};

// Whether object matches where as the query promises: every name given
// holds one of the values given for it.
bool matches(const veskx::CObj& object, const CWhere& where) {
    // Conditions on one name are alternatives, and different names must all hold. With host = "a"
    // and host = "A", the object r3 with host "A" passes, because either entry is met by the
    // second value. With host = "a" and port = "1" only r1 and u1 pass. No conditions at all match
    // every object.
    for (const std::pair<std::string, std::string>& given : where) {
        const std::string& name = given.first;
        const bool held = std::any_of(where.begin(), where.end(), [&](const auto& condition) {
            // hasAttribute is asked first, so an object without the name fails the condition
            // before its value is read; a missing attribute does not count as an empty value.
            return condition.first == name && object.hasAttribute(name) &&
                   object.getAttribute(name) == condition.second;
        });
        if (!held)
            return false;
    }
    return true;
}

std::vector<std::string> idsOf(const std::vector<CZelObjectSummary>& summaries) {
    std::vector<std::string> ids;
    for (const CZelObjectSummary& summary : summaries)
        ids.push_back(summary.m_id);
    return ids;
}

// The model the engines are held to: filters kStored in memory and sorts by identifier in byte
// order. No class given means objects of all classes.
std::vector<std::string> expectedIds(const std::optional<std::string>& className,
                                     const CWhere& where) {
    std::vector<std::string> ids;
    for (const veskx::CObj& object : kStored) {
        if ((!className || object.getClassName() == *className) && matches(object, where))
            ids.push_back(object.getId());
    }
    std::sort(ids.begin(), ids.end());
    return ids;
}

class CZelObjectQueryTest : public ::testing::TestWithParam<EZelDatabaseEngine> {
  protected:
    // Chooses the engine's location before each test. An empty location is a fatal failure, after
    // which GoogleTest does not run the test body.
    void SetUp() override {
        if (GetParam() == EZelDatabaseEngine::ePostgresql) {
            ZEL_NEED_POSTGRES();
        }
        m_location = zelDatabaseLocation(GetParam(), m_scratch, "objects.db");
        ASSERT_FALSE(m_location.empty());
    }
    std::unique_ptr<IZelObjectDatabase> open() const { return openZelObjectDatabase(m_location); }

    CZelScratchFolder m_scratch;
    std::string m_location;
};

TEST_P(CZelObjectQueryTest, WhereMatchesExactBytesInCursorsPagesAndCounts) {
    const auto database = open();
    for (const veskx::CObj& object : kStored)
        database->putObject(object);
    // Most values are near misses of "a", so a comparison that stops at a NUL, ignores case, trims
    // spaces or treats "%" as a wildcard would select too many objects. One condition on host =
    // "a" has to give r1 and u1 only.
    const struct {
        const char* name;
        std::optional<std::string> className;
        CWhere where;
    } rows[] = {
        {"one condition", {}, {{"host", "a"}}},
        {"two names, both held", {}, {{"host", "a"}, {"port", "1"}}},
        {"one name twice: either value", {}, {{"host", "a"}, {"host", "A"}}},
        {"a value with a NUL", {}, {{"host", "a\0b"s}}},
        {"a pattern character is a byte", {}, {{"host", "a%"}}},
        {"a quote is a byte", {}, {{"host", "a' OR '1'='1"}}},
        {"a byte that is not UTF-8", {}, {{"host", "\xFF"}}},
        {"a trailing space counts", {}, {{"host", "a "}}},
        {"a name nothing holds", {}, {{"nothing", "a"}}},
        {"a class and a condition", "User"s, {{"host", "a"}}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::vector<std::string> expected = expectedIds(row.className, row.where);
        CZelObjectQuery query;
        query.m_className = row.className;
        query.m_where = row.where;
        std::vector<std::string> read;
        for (const veskx::CObj& object : database->readObjectPage(query)) {
            read.push_back(object.getId());
            const auto stored = std::find_if(kStored.begin(), kStored.end(), [&](const auto& s) {
                return s.getId() == object.getId();
            });
            // The filter picks objects, not attributes: r1 found by its host must still come back
            // with its port.
            EXPECT_EQ(object, *stored);
        }
        EXPECT_THAT(read, ElementsAreArray(expected));
        // The count is compared with the same list as the page, so filter and count cannot
        // disagree about what matches.
        EXPECT_EQ(database->countObjects(query), expected.size());
        // Pages of one walk the same objects, and each count agrees with
        // its page.
        query.m_nLimit = 1;
        // Collects a walk in pages of one, the smallest page, where each object in turn becomes
        // the position of the next read.
        std::vector<std::string> walked;
        // Up to eleven reads: ten objects at most and the empty page that ends the walk. A
        // position that does not advance stops here as well and fails the comparison.
        for (std::size_t page = 0; page <= kStored.size(); ++page) {
            const std::vector<CZelObjectSummary> summaries = database->readSummaryPage(query);
            // The count honours the limit and the position, so it is 1 while an object is left and
            // 0 on the last, empty page, and never the full number of matches.
            EXPECT_EQ(database->countObjects(query), summaries.size());
            if (summaries.empty())
                break;
            walked.push_back(summaries.front().m_id);
            query.m_afterId = summaries.front().m_id;
        }
        EXPECT_THAT(walked, ElementsAreArray(expected));
        // In class order, after a position with its class.
        CZelObjectQuery byClass;
        // The position ("Router", "r9") is not stored but lies behind r1 to r6, so only User
        // objects can follow. The class filter of the row is not set here; the position alone has
        // to leave the Router objects out.
        byClass.m_order = EZelObjectOrder::eByClass;
        byClass.m_where = row.where;
        byClass.m_afterClassName = "Router";
        byClass.m_afterId = "r9";
        EXPECT_THAT(idsOf(database->readSummaryPage(byClass)),
                    ElementsAreArray(expectedIds("User"s, row.where)));
        EXPECT_EQ(database->countObjects(byClass), expectedIds("User"s, row.where).size());
    }
}

// An identifier prefix is bytes, never a pattern: '%' and '_' match only
// themselves, and a prefix ending in 0xFF bytes still has its range.
TEST_P(CZelObjectQueryTest, IdentifierPrefixMatchesLeadingBytesInPagesAndCounts) {
    // The expected list comes from starts_with on the raw bytes, and the engines must agree with
    // it in pages, in counts and after a position.
    const auto database = open();
    // The last of the longer texts is split before its "c" because a hex escape takes as many hex
    // digits as follow, and "c" is one. The set has neighbours on both sides of each range: "a_b"
    // beside "ab" and "a%b", and "b" just after the texts that begin with "a".
    const std::vector<std::string> ids = {"a",
                                          "a%",
                                          "a%b",
                                          "a_b",
                                          "ab",
                                          "a\xFF",
                                          "a\xFF\xFF",
                                          "a\xFF\xFF"
                                          "c",
                                          "b",
                                          "\xFF",
                                          "\xFF\xFFz",
                                          "B"};
    for (const std::string& id : ids)
        database->putObject(makeObject(id == "b" ? "User" : "Router", id, {{"host", "h"}}));
    // As a pattern, "a_" would also take "ab" and "a%"; as bytes it takes "a_b" alone. Prefix
    // "a\xFF" has three matches, although its last byte has no successor to serve as an upper
    // bound, and for "\xFF" there is no greater prefix at all. The empty prefix gives all twelve
    // identifiers, or just "b" with class User.
    const struct {
        const char* name;
        std::string prefix;
        std::optional<std::string> className;
    } rows[] = {
        {"a letter", "a", {}},           {"a pattern character", "a%", {}},
        {"an underscore", "a_", {}},     {"a trailing 0xFF", "a\xFF", {}},
        {"only 0xFF bytes", "\xFF", {}}, {"a whole identifier", "ab", {}},
        {"case counts", "A", {}},        {"nothing begins so", "zz", {}},
        {"with a class", "", "User"s},   {"empty: every one", "", {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<std::string> expected;
        for (const std::string& id : ids) {
            if (id.starts_with(row.prefix) &&
                (!row.className || *row.className == (id == "b" ? "User" : "Router")))
                expected.push_back(id);
        }
        std::sort(expected.begin(), expected.end());
        CZelObjectQuery query;
        query.m_idPrefix = row.prefix;
        query.m_className = row.className;
        EXPECT_THAT(idsOf(database->readSummaryPage(query)), ElementsAreArray(expected));
        EXPECT_EQ(database->countObjects(query), expected.size());
        // With a position: the rest of the same range.
        if (!expected.empty()) {
            // Starting after the first match must leave the others and stay inside the prefix. The
            // guard is needed because an empty list has no front element.
            query.m_afterId = expected.front();
            EXPECT_THAT(idsOf(database->readSummaryPage(query)),
                        ElementsAreArray(expected.begin() + 1, expected.end()));
        }
    }
}

TEST_P(CZelObjectQueryTest, CountsAndDescriptionSeeOneSnapshotOfTheStore) {
    const auto database = open();
    // A store without objects counts 0 and describes no classes, rather than failing.
    EXPECT_EQ(database->countObjects({}), 0u);
    EXPECT_TRUE(database->describe().m_objectsPerClass.empty());
    for (const veskx::CObj& object : kStored)
        database->putObject(object);
    CZelObjectQuery routers;
    routers.m_className = "Router";
    EXPECT_EQ(database->countObjects({}), kStored.size());
    EXPECT_EQ(database->countObjects(routers), 6u);
    // The limit caps the count: six Router objects match, and 4 is the answer.
    routers.m_nLimit = 4;
    EXPECT_EQ(database->countObjects(routers), 4u);
    // A limit of 0 lifts the cap again. After "r4" the objects r5 and r6 are left, which makes 2.
    routers.m_nLimit = 0;
    routers.m_afterId = "r4";
    EXPECT_EQ(database->countObjects(routers), 2u);

    const auto description = database->describe();
    EXPECT_EQ(description.m_engine,
              GetParam() == EZelDatabaseEngine::ePostgresql ? "postgresql" : "sqlite");
    EXPECT_EQ(description.m_nLayoutVersion, 1);
    // Classes come with their numbers in order of the class name, and the numbers add up to the
    // total checked next.
    EXPECT_THAT(description.m_objectsPerClass, ElementsAre(Pair("Router", 6u), Pair("User", 4u)));
    EXPECT_EQ(description.m_nObjects, kStored.size());

    // Inside a transaction they see its writes; another connection sees
    // them after the commit only.
    const auto other = open();
    database->begin();
    // The class begins with byte 0x01, so it must lead the list before Router. It also holds 0xFF,
    // which is not UTF-8, and has to come back unchanged.
    database->putObject(makeObject("\x01Odd\xFF", "x", {}));
    EXPECT_EQ(database->countObjects({}), kStored.size() + 1);
    EXPECT_THAT(database->describe().m_objectsPerClass,
                ElementsAre(Pair("\x01Odd\xFF", 1u), Pair("Router", 6u), Pair("User", 4u)));
    // Read between the write and the commit: the other connection still counts the old number,
    // while the writing one already counts one more.
    EXPECT_EQ(other->countObjects({}), kStored.size());
    database->commit();
    EXPECT_EQ(other->countObjects({}), kStored.size() + 1);
    // Description and count of the other connection both follow the commit without opening it
    // again.
    EXPECT_EQ(other->describe().m_nObjects, kStored.size() + 1);

    // Counting checks the position as opening a cursor does: in class order an identifier without
    // a class is refused, not counted as if it were complete.
    CZelObjectQuery incomplete;
    incomplete.m_order = EZelObjectOrder::eByClass;
    incomplete.m_afterId = "a";
    try {
        database->countObjects(incomplete);
        ADD_FAILURE() << "an incomplete position was counted";
    } catch (const CZelException& e) {
        EXPECT_EQ(e.getCode(), nxzel::eZelInvalidArgument);
    }
}

// Puts the numbers in the order inserted, replaced, removed, which is how the expectations below
// are to be read.
CZelWriteCounts counts(std::uint64_t inserted, std::uint64_t replaced, std::uint64_t removed) {
    CZelWriteCounts c;
    c.m_nInserted = inserted;
    c.m_nReplaced = replaced;
    c.m_nRemoved = removed;
    return c;
}

TEST_P(CZelObjectQueryTest, WritesAreCountedAsInsertedOrReplacedOnceCommitted) {
    const auto database = open();
    // Runs of new and stored objects, a class change, and a new object
    // right after a replacement (and the other way round).
    database->putObject(makeObject("Router", "a", {{"x", "1"}}));
    database->putObject(makeObject("Router", "a", {{"x", "2"}}));
    // The identifier alone names an object, so storing "a" under another class replaces the Router
    // object and does not add a second one.
    database->putObject(makeObject("User", "a", {}));
    database->putObject(makeObject("Router", "b", {}));
    database->putObject(makeObject("Router", "c", {}));
    database->putObject(makeObject("Router", "b", {{"y", "1"}}));
    database->putObject(makeObject("User", "d", {}));
    // The new objects are a, b, c and d, which makes 4 inserted. The second and third write of a
    // and the second of b make 3 replaced.
    EXPECT_EQ(database->writeCounts(), counts(4, 3, 0));
    EXPECT_TRUE(database->removeObject("d"));
    // Removing what is no longer there reports false and leaves the counts alone.
    EXPECT_FALSE(database->removeObject("d"));
    // With a class given, the removal applies only if the stored object has that class, and "a"
    // has become a User.
    EXPECT_FALSE(database->removeObject("a", "Router"s));
    EXPECT_EQ(database->writeCounts(), counts(4, 3, 1));
    // Writes made outside a transaction go straight to the totals, so the transaction's own counts
    // stay at zero.
    EXPECT_EQ(database->transactionWriteCounts(), counts(0, 0, 0));

    // A refused write counts nothing.
    EXPECT_THROW(database->putObject(makeObject("", "e", {})), CZelException);
    EXPECT_EQ(database->writeCounts(), counts(4, 3, 1));

    // A rolled-back transaction counts nothing; a committed one all.
    database->begin();
    database->putObject(makeObject("Router", "e", {}));
    database->putObject(makeObject("Router", "a", {}));
    // While the transaction is open its writes show here alone: e is new and a is replaced. The
    // rollback below sets these counts to zero and leaves the totals as they were.
    EXPECT_EQ(database->transactionWriteCounts(), counts(1, 1, 0));
    database->rollback();
    EXPECT_EQ(database->transactionWriteCounts(), counts(0, 0, 0));
    EXPECT_EQ(database->writeCounts(), counts(4, 3, 1));
    database->begin();
    database->putObject(makeObject("Router", "e", {}));
    // After the rollback e is unknown again, so its first write is an insert and this second one,
    // within the same transaction, a replacement.
    database->putObject(makeObject("Router", "e", {{"z", "1"}}));
    EXPECT_TRUE(database->removeObject("c"));
    // The totals do not move before the commit. Then one insert, one replacement and one removal
    // are added, taking (4, 3, 1) to (5, 4, 2).
    EXPECT_EQ(database->writeCounts(), counts(4, 3, 1));
    database->commit();
    EXPECT_EQ(database->writeCounts(), counts(5, 4, 2));
    // Another connection's writes are its own.
    const auto other = open();
    other->putObject(makeObject("Router", "a", {}));
    // The new connection starts its own counts at zero, and its write of the stored "a" is a
    // replacement.
    EXPECT_EQ(other->writeCounts(), counts(0, 1, 0));
    EXPECT_EQ(database->writeCounts(), counts(5, 4, 2));
}

// An all-or-nothing load of more objects than one batch sent ahead, with a
// stored object and one identifier twice, counts each write once its
// answer has come.
TEST_P(CZelObjectQueryTest, AllOrNothingLoadCountsEveryWriteSentAhead) {
    // Two objects are stored ahead of the load, so that replacements fall in the middle of a long
    // run of inserts.
    const auto database = open();
    database->putObject(makeObject("Router", "n0100", {}));
    database->putObject(makeObject("Router", "n0500", {}));
    // The totals already hold the two writes above, so the test compares differences and not the
    // totals themselves.
    const CZelWriteCounts before = database->writeCounts();
    database->beginAllOrNothing();
    for (int i = 0; i < 700; ++i) {
        // Adding 10000 and dropping the first digit pads the number to four places: 7 becomes
        // "10007" and then "n0007". So i = 100 and i = 500 meet the two stored identifiers.
        const std::string id = "n" + std::to_string(10000 + i).substr(1);
        database->putObject(makeObject("Router", id, {{"i", std::to_string(i)}}));
    }
    database->putObject(makeObject("User", "n0300", {}));
    // Of the 700 writes, 698 are new and 2 replace stored objects; n0300, written a second time in
    // the same load, makes the third replacement. Reading the counts here must include writes sent
    // but not yet answered.
    EXPECT_EQ(database->transactionWriteCounts(), counts(698, 3, 0));
    // Writes after the counts were read are counted too.
    database->putObject(makeObject("User", "n0301", {}));
    // n0301 before it is one more replacement and this object one more insert, so the commit
    // brings the load to 699 inserted and 4 replaced.
    database->putObject(makeObject("User", "new", {}));
    database->commit();
    const CZelWriteCounts after = database->writeCounts();
    EXPECT_EQ(after.m_nInserted - before.m_nInserted, 699u);
    EXPECT_EQ(after.m_nReplaced - before.m_nReplaced, 4u);
    // The 700 numbered objects and "new". The two stored earlier are among the numbered ones, so
    // they add nothing.
    EXPECT_EQ(database->countObjects({}), 701u);
}

ZEL_INSTANTIATE_FOR_EVERY_ENGINE(CZelObjectQueryTest);

}  // namespace
}  // namespace zeltest
