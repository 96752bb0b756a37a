// Dereference requests and their manager: copying, the initiating object's count and ownership.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "CZelDereferenceRequest.h"
#include "CZelDereferenceRequestMgr.h"
#include "ZelFrameworkFakes.h"
#include "nxzelclient/CZelException.h"

namespace {

using nxzel::CZelDereferenceRequest;
using nxzel::CZelDereferenceRequestMgr;
using nxzel::CZelException;
using nxzel::CZelString;
using zelframeworktest::CCountingObject;
using zelframeworktest::CLiveInstancesTest;

// Fills the set, the list and the map, with two list entries, so that a copy or assignment that
// misses one container shows up when compared with the result.
CZelDereferenceRequest filledRequest(const char* name) {
    // Braces are needed here: with parentheses, request(CZelString(name)) would declare a function
    // taking a parameter called name.
    CZelDereferenceRequest request{CZelString(name)};
    request.addToSet("s1");
    request.appendToList("l1");
    request.appendToList("l2");
    request.setMapping("k", "v");
    return request;
}

TEST(CZelDereferenceRequestTest, NameAloneGivesEmptyContainers) {
    const CZelDereferenceRequest request{CZelString("req")};
    EXPECT_EQ(request.getName().str(), "req");
    EXPECT_TRUE(request.getStringSet().empty());
    EXPECT_TRUE(request.getStringList().empty());
    EXPECT_TRUE(request.getStringMap().empty());
}

TEST(CZelDereferenceRequestTest, MapIsCopiedAndLaterChangesToTheCallersMapDoNotReachIt) {
    // The map lives on the heap so that the test can destroy it before the request is read. A
    // request that kept a reference to it would then read freed memory.
    auto map = std::make_unique<CZelDereferenceRequest::StringMap>();
    (*map)["a"] = "1";
    (*map)["b"] = "2";
    const CZelDereferenceRequest request(CZelString("req"), *map);
    (*map)["a"] = "changed";
    // One value is overwritten and one key erased, so a shared map would differ from the expected
    // one in both ways: "a" would read "changed" and "b" would be gone.
    map->erase("b");
    map.reset();
    const CZelDereferenceRequest::StringMap expected = {{"a", "1"}, {"b", "2"}};
    EXPECT_EQ(request.getStringMap(), expected);
    EXPECT_TRUE(request.getStringSet().empty());
    EXPECT_TRUE(request.getStringList().empty());
}

TEST(CZelDereferenceRequestTest, AssignmentReplacesEveryMemberAndSelfAssignmentChangesNothing) {
    const CZelDereferenceRequest source = filledRequest("source");
    CZelDereferenceRequest target{CZelString("target")};
    // Each container of the target starts with an entry the source lacks. An assignment that added
    // to the old content instead of replacing it would leave "old" behind and fail the comparisons
    // below.
    target.addToSet("old");
    target.appendToList("old");
    target.setMapping("old", "x");
    target = source;
    EXPECT_EQ(target.getName().str(), "source");
    EXPECT_EQ(target.getStringSet(), source.getStringSet());
    EXPECT_EQ(target.getStringList(), source.getStringList());
    EXPECT_EQ(target.getStringMap(), source.getStringMap());

    // The reference makes this a self-assignment without writing target = target, which compilers
    // may warn about.
    CZelDereferenceRequest& alias = target;
    target = alias;
    // An assignment that cleared its own containers before copying from the other side would leave
    // no list entries here instead of two.
    EXPECT_EQ(target.getStringList().size(), 2u);
    EXPECT_EQ(target.getStringMap().at("k").str(), "v");
}

// The tests that need newObject() use this fixture. The empty subclass gives them a suite name of
// their own, as the suite of a TEST_F is named after its fixture class.
class CZelDereferenceRequestMgrTest : public CLiveInstancesTest {};

TEST_F(CZelDereferenceRequestMgrTest, NewManagerIsEmptyWithoutObjectAndWithEmptyPath) {
    CZelDereferenceRequestMgr manager;
    EXPECT_TRUE(manager.empty());
    EXPECT_EQ(manager.size(), 0ul);
    EXPECT_FALSE(manager.getInitiatingObject());
    EXPECT_TRUE(manager.getFieldPath().empty());
    EXPECT_TRUE(manager.begin() == manager.end());
}

// The count runs 1, 2, 4, 2, 1: the test's own pointer, then the manager, then two returned
// pointers, and back down as each holder goes.
TEST_F(CZelDereferenceRequestMgrTest,
       EachGetInitiatingObjectAddsOneReferenceThatItsPointerGivesBack) {
    auto object = newObject();
    {
        CZelDereferenceRequestMgr manager;
        manager.setInitiatingObject(object.get());
        EXPECT_EQ(object->count(), 2);
        {
            // Both pointers live until the inner block ends, so the check after the block sees
            // whether each of them gave back exactly the one reference it took.
            const auto first = manager.getInitiatingObject();
            const auto second = manager.getInitiatingObject();
            EXPECT_EQ(first.get(), object.get());
            EXPECT_EQ(object->count(), 4);
        }
        EXPECT_EQ(object->count(), 2);
    }
    EXPECT_EQ(object->count(), 1) << "the manager's destructor gives its reference back";
}

TEST_F(CZelDereferenceRequestMgrTest, SizeAndEmptyCountRequestsOnly) {
    CZelDereferenceRequestMgr manager;
    // Declared after the manager, so the test's pointer is destroyed first and the manager is left
    // to give back the last reference.
    auto object = newObject();
    manager.setInitiatingObject(object.get());
    manager.setFieldPath(nxzel::CZelFieldPath(CZelString("a/b")));
    EXPECT_TRUE(manager.empty());
    manager.addRequest("k1", std::make_unique<CZelDereferenceRequest>(CZelString("one")));
    manager.addRequest("k2", std::make_unique<CZelDereferenceRequest>(CZelString("two")));
    EXPECT_FALSE(manager.empty());
    EXPECT_EQ(manager.size(), 2ul);
    // Adding requests must leave a path that was set earlier untouched.
    EXPECT_EQ(manager.getFieldPath().serialize().str(), "a/b");
}

// Whatever the initiating object and the field path, empty and size answer
// for the requests alone.
TEST_F(CZelDereferenceRequestMgrTest, EmptinessDependsOnTheRequestsAlone) {
    // A null path means that setFieldPath is not called at all, so those rows keep the path of a
    // new manager.
    const struct {
        const char* name;
        bool withObject;
        const char* path;
        int requests;
    } rows[] = {
        {"nothing", false, nullptr, 0},
        {"an object only", true, nullptr, 0},
        {"a path only", false, "a/b", 0},
        {"an object and a path", true, "a/b", 0},
        {"one request, no object, no path", false, nullptr, 1},
        {"two requests and a path, no object", false, "a/b", 2},
        {"one request and an object", true, nullptr, 1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row gets a fresh object and a fresh manager, so nothing carries over. The object is
        // declared first and therefore outlives the manager's reference to it.
        auto object = newObject();
        CZelDereferenceRequestMgr manager;
        if (row.withObject)
            manager.setInitiatingObject(object.get());
        if (row.path != nullptr)
            manager.setFieldPath(nxzel::CZelFieldPath(CZelString(row.path)));
        // The keys k0, k1 and so on must differ within a row, because adding a key that is in use
        // throws.
        for (int n = 0; n < row.requests; ++n)
            manager.addRequest(CZelString(("k" + std::to_string(n)).c_str()),
                               std::make_unique<CZelDereferenceRequest>(CZelString("r")));
        EXPECT_EQ(manager.empty(), row.requests == 0);
        EXPECT_EQ(manager.size(), static_cast<unsigned long>(row.requests));
        // With no requests the two iterators are equal, so a loop over the manager does not run
        // even when an object or a path is set.
        EXPECT_EQ(manager.begin() == manager.end(), row.requests == 0);
    }
}

// Under the address sanitizer these show that every request is deleted
// exactly once: on removal, on a rejected add, or with the manager.
TEST_F(CZelDereferenceRequestMgrTest, ManagerOwnsItsRequestsAndDeletesEachOnce) {
    CZelDereferenceRequestMgr manager;
    // addRequest returns a reference to the stored request. The lookup below must give the same
    // address, which shows that neither call hands out a copy. The reference may be used only
    // while "b" stays in the manager.
    CZelDereferenceRequest& added =
        manager.addRequest("b", std::make_unique<CZelDereferenceRequest>(filledRequest("B")));
    manager.addRequest("a", std::make_unique<CZelDereferenceRequest>(CZelString("A")));
    manager.addRequest("c", std::make_unique<CZelDereferenceRequest>(CZelString("C")));
    EXPECT_EQ(manager.findRequest("b"), &added);
    EXPECT_EQ(manager.findRequest("missing"), nullptr);

    // Removing a key that is not there is no error: the second call answers false. "a" and "b"
    // stay behind for the manager's destructor to delete.
    EXPECT_TRUE(manager.removeRequest("c"));
    EXPECT_FALSE(manager.removeRequest("c"));
    EXPECT_EQ(manager.size(), 2ul);
}

TEST_F(CZelDereferenceRequestMgrTest, RejectedAddsChangeNothing) {
    CZelDereferenceRequestMgr manager;
    CZelDereferenceRequest& first =
        manager.addRequest("k", std::make_unique<CZelDereferenceRequest>(CZelString("first")));
    try {
        manager.addRequest("k", std::make_unique<CZelDereferenceRequest>(CZelString("second")));
        // FAIL records the failure and returns from the test without throwing, so the handler
        // below does not see it.
        FAIL() << "no exception";
    } catch (const CZelException& e) {
        EXPECT_EQ(e.getCode(), nxzel::eZelInvalidArgument);
        // The message has to carry the key in quotes, so that a caller can tell which add was
        // refused.
        EXPECT_NE(e.getMessage().find("\"k\""), std::string::npos) << e.getMessage();
    }
    // "n" is a free key, so it must be the null pointer that is refused here. The size check after
    // it shows that no empty slot was left under "n".
    EXPECT_THROW(manager.addRequest("n", nullptr), CZelException);
    EXPECT_EQ(manager.size(), 1ul);
    // The same address and the same name show that the refused request neither replaced the first
    // one nor was copied over it.
    EXPECT_EQ(manager.findRequest("k"), &first);
    EXPECT_EQ(first.getName().str(), "first");
}

TEST_F(CZelDereferenceRequestMgrTest, IteratorWalksRequestsInKeyOrder) {
    CZelDereferenceRequestMgr manager;
    // Added as b, c, a, so neither the order of adding nor its reverse gives the expected a, b, c.
    for (const char* key : {"b", "c", "a"})
        manager.addRequest(key, std::make_unique<CZelDereferenceRequest>(CZelString(key)));
    std::vector<std::string> keys;
    for (auto it = manager.begin(); !(it == manager.end()); ++it) {
        keys.push_back(it.getKey().str());
        // Each request is named after its key, so this fails if getKey and the dereference ever
        // speak of different entries.
        EXPECT_EQ((*it).getName().str(), it.getKey().str());
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"a", "b", "c"}));

    // Unlike a standard map iterator, for which these steps are undefined, this one must throw
    // when it is moved or read at the end.
    auto end = manager.end();
    EXPECT_THROW(++end, CZelException);
    EXPECT_THROW((void)end.getKey(), CZelException);
}

TEST_F(CZelDereferenceRequestMgrTest, DefaultIteratorHasNoPositionAndAssignmentCopiesBoth) {
    // An iterator made without a manager equals another such iterator and throws when
    // dereferenced.
    CZelDereferenceRequestMgr::iterator none;
    EXPECT_TRUE(none == CZelDereferenceRequestMgr::iterator());
    EXPECT_THROW(*none, CZelException);

    CZelDereferenceRequestMgr manager;
    manager.addRequest("k", std::make_unique<CZelDereferenceRequest>(CZelString("v")));
    CZelDereferenceRequestMgr::iterator assigned;
    assigned = manager.begin();
    EXPECT_TRUE(assigned == manager.begin());
    EXPECT_EQ(assigned->getName().str(), "v");
    // Assigning an iterator without a position must also clear the old one. If the old position
    // stayed, assigned would still stand on "k".
    assigned = none;
    EXPECT_TRUE(assigned == none);
}

}  // namespace
