// The in-memory store: replacement, removal, order and refused objects.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "nxzelclient/CZelException.h"
#include "nxzelserverhandlers/CZelFrameworkFactory.h"

namespace {

using veskx::CObj;

// Every object gets the single attribute "v", so two objects can share class and id, which the
// store uses as key, and still differ in content.
CObj object(const char* className, const char* id, const char* value) {
    CObj obj(className, id);
    obj.setAttribute("v", value);
    return obj;
}

// GoogleTest makes a new fixture for each test, so each one starts with its own empty store and
// the expected sizes and lists do not depend on test order.
class CZelMemoryStoreTest : public testing::Test {
  protected:
    nxatlCComPtr<nxzel::IZelObjectStore> m_store = nxzel::CreateZelMemoryStore();
};

TEST_F(CZelMemoryStoreTest, UpdateReplacesTheObjectWithTheSameClassAndId) {
    CObj first = object("Person", "1", "old");
    CObj second = object("Person", "1", "new");
    EXPECT_EQ(m_store->updateObject(first), S_OK);
    EXPECT_EQ(m_store->updateObject(second), S_OK);
    std::optional<CObj> found = m_store->findObject("Person", "1");
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(*found, second);
    EXPECT_EQ(m_store->listObjects().size(), 1u);

    // This changes only the caller's object. The store must still answer "new", as it would not if
    // it kept a reference to the argument.
    second.setAttribute("v", "changed after storing");
    EXPECT_EQ(m_store->findObject("Person", "1")->getAttribute("v"), "new") << "stored a copy";
}

TEST_F(CZelMemoryStoreTest, ListIsOrderedByClassThenId) {
    // The objects go in as B/2, A/9, B/10, A/1, so a list in insertion order could not pass.
    for (CObj obj :
         {object("B", "2", ""), object("A", "9", ""), object("B", "10", ""), object("A", "1", "")})
        m_store->updateObject(obj);
    std::vector<std::pair<std::string, std::string>> keys;
    for (const CObj& obj : m_store->listObjects())
        keys.emplace_back(obj.getClassName(), obj.getId());
    // Ids are ordered as text, not as numbers: "10" comes before "2" because '1' sorts before '2'.
    EXPECT_THAT(keys, testing::ElementsAre(std::pair<std::string, std::string>{"A", "1"},
                                           std::pair<std::string, std::string>{"A", "9"},
                                           std::pair<std::string, std::string>{"B", "10"},
                                           std::pair<std::string, std::string>{"B", "2"}));
}

TEST_F(CZelMemoryStoreTest, RemoveAnswersWhetherTheObjectWasStored) {
    CObj stored = object("Person", "1", "x");
    m_store->updateObject(stored);
    // The first miss shares only the class with the stored object and the second only the id, so
    // both parts of the key have to match.
    EXPECT_EQ(m_store->removeObject(CObj("Person", "2")), S_FALSE);
    EXPECT_EQ(m_store->removeObject(CObj("Host", "1")), S_FALSE);
    EXPECT_EQ(m_store->listObjects().size(), 1u);
    EXPECT_EQ(m_store->removeObject(CObj("Person", "1")), S_OK) << "attributes do not matter";
    // Removing the same object twice is no error: the second call answers S_FALSE. That is a
    // success code in COM, so a caller who needs to know must compare with S_OK.
    EXPECT_EQ(m_store->removeObject(CObj("Person", "1")), S_FALSE);
    EXPECT_FALSE(m_store->findObject("Person", "1").has_value());
}

TEST_F(CZelMemoryStoreTest, ObjectWithoutClassOrIdIsRefusedAndNothingStoredIsLost) {
    CObj stored = object("Person", "1", "x");
    m_store->updateObject(stored);
    // The three objects lack the id, the class or both in turn, so each part is shown to be
    // required by itself.
    for (CObj bad : {CObj("", "1"), CObj("Person", ""), CObj()}) {
        SCOPED_TRACE("class '" + bad.getClassName() + "' id '" + bad.getId() + "'");
        try {
            // A refusal comes as an exception, not as a failing return code, so a normal return
            // counts as a failure here.
            m_store->updateObject(bad);
            ADD_FAILURE() << "no exception";
        } catch (const nxzel::CZelException& e) {
            EXPECT_EQ(e.getCode(), nxzel::eZelInvalidArgument);
            EXPECT_THAT(e.getMessage(), testing::HasSubstr("without"));
        }
        // Checked after every refusal, so that a loss is reported with the trace of the object
        // that caused it.
        EXPECT_THAT(m_store->listObjects(), testing::ElementsAre(stored));
    }
}

}  // namespace
