// Cursors of the management database on every engine: order, class, position and limit, pages
// that walk the whole store, odd bytes, one snapshot against another connection's commits, and
// writes refused while a cursor reads.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/CZelObjectDatabaseOpen.h"
#include "host/CZelPostgresObjectDatabase.h"
#include "nxzelclient/CZelException.h"
#include "support/CZelScratchFolder.h"
#include "support/ZelDatabaseEngines.h"

namespace zeltest {
namespace {

using namespace std::string_literals;
using nxzel::CZelException;
using nxzel::host::CZelObjectQuery;
using nxzel::host::CZelObjectSummary;
using nxzel::host::EZelObjectOrder;
using nxzel::host::IZelObjectDatabase;
using nxzel::host::openZelObjectDatabase;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

// Identifiers whose byte order differs from a signed or text order: a NUL
// inside, bytes above 0x7F, a prefix before the longer text.
const std::vector<std::pair<std::string, std::string>> kObjects = {
    {"Router", "a"},        {"User", "a\0b"s},  {"Router", "a\0a"s}, {"User", "\xFF"},
    {"Router", "\x7F"},     {"Switch", "b"},    {"User", "ab"},      {"Router", "\xC3\xA9t\xE9"},
    {"Switch", "\x01\x02"}, {"Router", "zz\n"},
};

// Builds the same object from the same class and identifier on each call, so a test can rebuild
// what it stored from what it read instead of keeping copies. The names count down from f2, so
// attributes handed back sorted by name would not compare equal. An identifier of one byte such as
// "a" gets two attributes, f2 = "a/0" and f1 = "a/1"; "a\0a" has three bytes and gets f2 alone.
veskx::CObj objectOf(const std::string& className, const std::string& id) {
    veskx::CObj object(className, id);
    // The count of attributes differs per object, order kept.
    for (std::size_t i = 0; i < id.size() % 3 + 1; ++i)
        object.setAttribute("f" + std::to_string(2 - i), id + "/" + std::to_string(i));
    return object;
}

// Runs call and returns the message of the CZelException it must throw, for the caller to match
// further. A wrong code fails the test but still returns the message. When nothing is thrown the
// failure is recorded and the text is empty. An exception of another type is not caught here and
// leaves the function.
template <class TCall>
std::string failureOf(TCall&& call, nxzel::EZelExceptionCode expected) {
    try {
        call();
    } catch (const CZelException& e) {
        EXPECT_EQ(e.getCode(), expected) << e.getFullDataAsString();
        return e.getMessage();
    }
    ADD_FAILURE() << "no CZelException";
    return {};
}

std::vector<std::string> idsOf(const std::vector<veskx::CObj>& objects) {
    std::vector<std::string> ids;
    for (const veskx::CObj& object : objects)
        ids.push_back(object.getId());
    return ids;
}

std::vector<std::string> idsOf(const std::vector<CZelObjectSummary>& summaries) {
    std::vector<std::string> ids;
    for (const CZelObjectSummary& summary : summaries)
        ids.push_back(summary.m_id);
    return ids;
}

// Runs each test once per engine parameter against one location. The tests hold their databases
// and cursors as locals, so these are destroyed before the scratch folder, which is a member of
// the fixture.
class CZelObjectCursorTest : public ::testing::TestWithParam<EZelDatabaseEngine> {
  protected:
    void SetUp() override {
        if (GetParam() == EZelDatabaseEngine::ePostgresql) {
            ZEL_NEED_POSTGRES();
        }
        m_location = zelDatabaseLocation(GetParam(), m_scratch, "objects.db");
        // A fatal failure in SetUp keeps GoogleTest from running the test body, so no test opens
        // an empty location.
        ASSERT_FALSE(m_location.empty());
    }
    // Each call opens the same location anew, which is how a test gets a second connection to one
    // store.
    std::unique_ptr<IZelObjectDatabase> open() const { return openZelObjectDatabase(m_location); }
    // Puts the objects in the order of kObjects, which is sorted neither by identifier nor by
    // class, so a cursor that merely followed the order of insertion would fail.
    void store(IZelObjectDatabase& database) const {
        for (const auto& [className, id] : kObjects)
            database.putObject(objectOf(className, id));
    }

    // The identifiers of kObjects that query selects, in its order, as the
    // test works them out.
    static std::vector<std::string> expected(const CZelObjectQuery& query) {
        // Works on (class, identifier) pairs. std::string compares its bytes as unsigned and by
        // full length, so "a" comes before "a\0a", and "\x7F" before "\xC3\xA9t\xE9" and "\xFF".
        // That is the byte order the engines are held to.
        std::vector<std::pair<std::string, std::string>> keys;
        for (const auto& [className, id] : kObjects) {
            if (query.m_className && className != *query.m_className)
                continue;
            // With the class left empty in identifier order, all pairs tie on their first part and
            // the identifier alone decides. The same sort and the same position test then serve
            // both orders.
            keys.emplace_back(query.m_order == EZelObjectOrder::eByClass ? className : "", id);
        }
        std::sort(keys.begin(), keys.end());
        std::vector<std::string> ids;
        for (const auto& [className, id] : keys) {
            // The class of a position in class order is the one given with it, else the class of
            // the filter, else empty. In identifier order it is empty, to match the keys built
            // above.
            if (query.m_afterId) {
                const std::pair<std::string, std::string> after(
                    query.m_order == EZelObjectOrder::eByClass
                        ? query.m_afterClassName.value_or(query.m_className.value_or(""))
                        : "",
                    *query.m_afterId);
                // Strictly greater: the object at the position is left out, and the position
                // itself need not be stored. After ("Router", "b") come the Router objects "zz\n",
                // "\x7F" and "\xC3\xA9t\xE9", then those of Switch and User.
                if (!(std::make_pair(className, id) > after))
                    continue;
            }
            // A limit of 0 means no limit. The check stands after the position test, so skipped
            // objects do not use up the limit.
            if (query.m_nLimit != 0 && ids.size() == query.m_nLimit)
                break;
            ids.push_back(id);
        }
        return ids;
    }

    CZelScratchFolder m_scratch;
    std::string m_location;
};

// Runs each query through both the whole-object page and the summary page and holds both to
// expected(), so the two kinds of reading cannot drift apart in order, filter or limit.
TEST_P(CZelObjectCursorTest, CursorsGiveTheQuerysObjectsWholeInByteOrder) {
    const auto database = open();
    store(*database);
    const auto query = [](EZelObjectOrder order, std::optional<std::string> className,
                          std::optional<std::string> afterId, std::optional<std::string> afterClass,
                          std::size_t limit) {
        CZelObjectQuery q;
        q.m_order = order;
        q.m_className = std::move(className);
        q.m_afterId = std::move(afterId);
        q.m_afterClassName = std::move(afterClass);
        q.m_nLimit = limit;
        return q;
    };
    constexpr auto kById = EZelObjectOrder::eById;
    constexpr auto kByClass = EZelObjectOrder::eByClass;
    // An argument of {} leaves that part of the query unset, while ""s sets it to an empty text:
    // the position ("Switch", "") stands before the first Switch object, so all of Switch and User
    // follow. The s suffix keeps the bytes after a NUL. Class User after "a" with limit 1 gives
    // "a\0b", since the longer text sorts after its prefix.
    const struct {
        const char* name;
        CZelObjectQuery query;
    } rows[] = {
        {"every object by identifier", query(kById, {}, {}, {}, 0)},
        {"every object by class", query(kByClass, {}, {}, {}, 0)},
        {"one class", query(kById, "Router"s, {}, {}, 0)},
        {"a class that is not stored", query(kById, "Nothing"s, {}, {}, 0)},
        {"after an identifier with a NUL", query(kById, {}, "a\0a"s, {}, 0)},
        {"after an identifier that is not stored", query(kById, {}, "a\0"s, {}, 0)},
        {"after a byte above 0x7F", query(kById, {}, "\xC3"s, {}, 0)},
        {"after the last", query(kById, {}, "\xFF"s, {}, 0)},
        {"a limit", query(kById, {}, {}, {}, 3)},
        {"a class, after and a limit", query(kById, "User"s, "a"s, {}, 1)},
        {"by class after a class and identifier", query(kByClass, {}, "b"s, "Router"s, 0)},
        {"by class after the filter's class", query(kByClass, "Router"s, "a\0a"s, {}, 2)},
        {"by class after a class only in the position", query(kByClass, {}, ""s, "Switch"s, 0)},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::vector<veskx::CObj> objects = database->readObjectPage(row.query);
        EXPECT_THAT(idsOf(objects), ElementsAreArray(expected(row.query)));
        for (const veskx::CObj& object : objects) {
            // Matching identifiers do not show that attributes went to the right object, so the
            // object is built again from its own key and the attributes are compared, order
            // included.
            const veskx::CObj stored = objectOf(object.getClassName(), object.getId());
            EXPECT_EQ(object.getAttributes(), stored.getAttributes());
        }
        const std::vector<CZelObjectSummary> summaries = database->readSummaryPage(row.query);
        EXPECT_THAT(idsOf(summaries), ElementsAreArray(expected(row.query)));
        for (const CZelObjectSummary& summary : summaries)
            EXPECT_EQ(summary.m_nAttributes, summary.m_id.size() % 3 + 1);
    }
}

// Takes the last object of a page as the position of the next one. With ten objects and a limit of
// 3 the pages hold 3, 3, 3 and 1, and the fifth read comes back empty and ends the walk.
TEST_P(CZelObjectCursorTest, PagesAfterEachLastObjectWalkTheWholeStoreOnce) {
    const auto database = open();
    store(*database);
    for (const EZelObjectOrder order : {EZelObjectOrder::eById, EZelObjectOrder::eByClass}) {
        SCOPED_TRACE(order == EZelObjectOrder::eById ? "by identifier" : "by class");
        CZelObjectQuery query;
        query.m_order = order;
        query.m_nLimit = 3;
        std::vector<std::string> walked;
        // The bound of ten pages ends the test even if the position never moves on; the repeated
        // identifiers then fail the comparison below.
        for (int page = 0; page < 10; ++page) {
            const std::vector<CZelObjectSummary> summaries = database->readSummaryPage(query);
            if (summaries.empty())
                break;
            EXPECT_LE(summaries.size(), 3u);
            for (const CZelObjectSummary& summary : summaries)
                walked.push_back(summary.m_id);
            query.m_afterId = summaries.back().m_id;
            // Only class order carries a class in its position. Setting it in the other order
            // would make the query one that is refused, as the test of incomplete positions shows.
            if (order == EZelObjectOrder::eByClass)
                query.m_afterClassName = summaries.back().m_className;
        }
        CZelObjectQuery all;
        all.m_order = order;
        // Comparing the joined pages with the unlimited order catches an object skipped or
        // repeated at a page border.
        EXPECT_THAT(walked, ElementsAreArray(expected(all)));
    }
}

TEST_P(CZelObjectCursorTest, EmptyStoreGivesNothingAndIncompletePositionsAreRefused) {
    const auto database = open();
    EXPECT_TRUE(database->readObjectPage({}).empty());
    // The cursor is a temporary that ends with this statement, so none is open when the calls
    // below are made.
    EXPECT_FALSE(database->openSummaryCursor({})->next());
    // In class order an identifier alone does not fix a place, and this query has no class filter
    // to supply the missing class.
    CZelObjectQuery byClass;
    byClass.m_order = EZelObjectOrder::eByClass;
    byClass.m_afterId = "a";
    // The call only opens the cursor and never steps it, so the refusal has to come at opening and
    // not at the first read.
    EXPECT_THAT(failureOf([&] { database->openObjectCursor(byClass); }, nxzel::eZelInvalidArgument),
                HasSubstr("needs the class name"));
    // The opposite gap: a class to start after but no identifier within it.
    CZelObjectQuery classOnly;
    classOnly.m_order = EZelObjectOrder::eByClass;
    classOnly.m_afterClassName = "Router";
    failureOf([&] { database->openSummaryCursor(classOnly); }, nxzel::eZelInvalidArgument);
    // Here the order is left at its default and the position carries a class beside the
    // identifier, which is refused rather than ignored.
    CZelObjectQuery byId;
    byId.m_afterId = "a";
    byId.m_afterClassName = "Router";
    failureOf([&] { database->openObjectCursor(byId); }, nxzel::eZelInvalidArgument);
}

// Objects with more attribute rows than one batch of a server's cursor, and
// more objects than one batch, come out whole.
TEST_P(CZelObjectCursorTest, ObjectsLargerThanABatchComeOutWhole) {
    const auto database = open();
    database->begin();
    veskx::CObj big("Router", "big");
    // 2500 attributes on one object, whose names would come back in another order if sorted as
    // text: "f10" sorts before "f2".
    for (int i = 0; i < 2500; ++i)
        big.setAttribute("f" + std::to_string(i), std::to_string(i));
    database->putObject(big);
    // Starting at 10000 keeps the numbers five digits wide, from "u10000" to "u12099". Each
    // identifier has six bytes, so objectOf gives each of these objects one attribute.
    for (int i = 0; i < 2100; ++i)
        database->putObject(objectOf("User", "u" + std::to_string(10000 + i)));
    database->commit();
    std::size_t count = 0;
    const auto cursor = database->openObjectCursor({});
    while (const std::optional<veskx::CObj> object = cursor->next()) {
        ++count;
        const veskx::CObj stored =
            object->getId() == "big" ? big : objectOf("User", object->getId());
        EXPECT_EQ(object->getAttributes(), stored.getAttributes());
    }
    // The large object and the 2100 small ones. The count shows that none was lost or split in
    // two, which the comparison of each object alone would not.
    EXPECT_EQ(count, 2101u);
    // Asking again after the end gives nothing once more, without an error.
    EXPECT_FALSE(cursor->next());
}

// A cursor reads the store as it was when it was opened, and so do the other
// reads of its database meanwhile; another connection's commits show after.
TEST_P(CZelObjectCursorTest, CursorKeepsItsSnapshotWhileAnotherConnectionCommits) {
    const auto reader = open();
    const auto writer = open();
    store(*writer);
    // More rows than one batch of a server's cursor before the changed ones.
    writer->begin();
    // The identifiers "c10000" to "c11499" sort before "new", "zz\n" and "\xFF", so the cursor
    // still has these rows ahead of it when the changes to the later ones are committed.
    for (int i = 0; i < 1500; ++i)
        writer->putObject(objectOf("User", "c" + std::to_string(10000 + i)));
    writer->commit();
    // Read before the cursor opens and before the writer's three changes, this is the list the
    // cursor has to reproduce.
    const std::vector<std::string> before = idsOf(reader->readObjectPage({}));
    {
        const auto cursor = reader->openObjectCursor({});
        // One object is taken first, so the commits below fall in the middle of the reading.
        const std::optional<veskx::CObj> first = cursor->next();
        ASSERT_TRUE(first);
        veskx::CObj changed("Router", "zz\n");
        changed.setAttribute("new", "value");
        // The writer replaces one object, adds one and removes one, outside a transaction of its
        // own, while the cursor is open. All three lie after the cursor's place in the order.
        writer->putObject(changed);
        writer->putObject(objectOf("Router", "new"));
        ASSERT_TRUE(writer->removeObject("\xFF"));
        // The object changed later in the order is read as it was.
        const std::optional<veskx::CObj> seen = reader->findObject("zz\n");
        ASSERT_TRUE(seen);
        EXPECT_EQ(seen->getAttributes(), objectOf("Router", "zz\n").getAttributes());
        // The first object has already been taken from the cursor, so it opens the list; otherwise
        // the comparison with before would be one short.
        std::vector<std::string> read = {first->getId()};
        while (const std::optional<veskx::CObj> object = cursor->next()) {
            read.push_back(object->getId());
            // The identifier stays the same when an object is replaced, so only its attributes
            // tell whether the cursor read the old content or the new.
            if (object->getId() == "zz\n") {
                EXPECT_EQ(object->getAttributes(), objectOf("Router", "zz\n").getAttributes());
            }
        }
        EXPECT_EQ(read, before);
    }
    // The cursor ended with the block above, so this read sees the store as the writer left it:
    // "new" is there and "\xFF" is gone.
    const std::vector<std::string> after = idsOf(reader->readObjectPage({}));
    EXPECT_EQ(std::count(after.begin(), after.end(), "new"), 1);
    EXPECT_EQ(std::count(after.begin(), after.end(), "\xFF"), 0);
}

TEST_P(CZelObjectCursorTest, WritesAndTransactionsAreRefusedWhileACursorReads) {
    const auto database = open();
    store(*database);
    {
        const auto cursor = database->openSummaryCursor({});
        // Steps the cursor once, so that the writes below meet one that is partly read.
        ASSERT_TRUE(cursor->next());
        // Checks the code and also the message, because a store failure with another cause would
        // carry the same code.
        const auto refused = [&](const char* name, const std::function<void()>& call) {
            SCOPED_TRACE(name);
            EXPECT_THAT(failureOf(call, nxzel::eZelStoreFailure), HasSubstr("a cursor reads it"));
        };
        refused("put", [&] { database->putObject(objectOf("Router", "x")); });
        refused("remove", [&] { database->removeObject("a"); });
        refused("begin", [&] { database->begin(); });
        // Reads stay allowed beside the cursor, and finding "a" also shows that the refused
        // removal took nothing away.
        EXPECT_TRUE(database->findObject("a"));
    }
    EXPECT_FALSE(database->findObject("x"));
    // Inside a transaction the cursor sees its writes; the commit waits for it.
    database->begin();
    database->putObject(objectOf("Router", "x"));
    {
        const auto cursor = database->openObjectCursor({});
        std::vector<std::string> ids;
        while (const std::optional<veskx::CObj> object = cursor->next())
            ids.push_back(object->getId());
        EXPECT_EQ(std::count(ids.begin(), ids.end(), "x"), 1);
        // The refused commit must leave the transaction open with its write kept, so that the same
        // commit can succeed once the cursor is gone.
        failureOf([&] { database->commit(); }, nxzel::eZelStoreFailure);
        EXPECT_TRUE(database->inTransaction());
    }
    database->commit();
    // Looked up through a new connection, since the writing one would see "x" even without a
    // commit.
    EXPECT_TRUE(open()->findObject("x"));
}

ZEL_INSTANTIATE_FOR_EVERY_ENGINE(CZelObjectCursorTest);

}  // namespace
}  // namespace zeltest
