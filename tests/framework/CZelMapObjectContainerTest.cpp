// Map object container and its iterator: copies, assignment, counts, walking and array deletion.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CZelMapObjectContainer.h"
#include "ZelFrameworkFakes.h"
#include "nxzelclient/CZelException.h"

namespace {

using nxzel::CZelException;
using nxzel::CZelMapObjContainerIter;
using nxzel::CZelMapObjectContainer;
using nxzel::CZelString;
using nxzel::IZelMapObjContainerIter;
using nxzel::IZelVectObjectContainer;
using zelframeworktest::CLiveInstancesTest;
using zelframeworktest::refCount;

using ContainerRef = nxatlCComPtr<IZelVectObjectContainer>;

// Counts live maps, so that tests can see whether the last Release really deleted one. Only the
// default constructor counts up while the destructor always counts down, so create these with the
// default constructor and do not copy them into another CCountedMap.
class CCountedMap final : public CZelMapObjectContainer {
  public:
    // Shared by every test in the process: a map that one test leaks also fails the check in the
    // TearDown of later ones.
    static inline int s_live = 0;
    CCountedMap() { ++s_live; }
    ~CCountedMap() override { --s_live; }
};

class CZelMapObjectContainerTest : public CLiveInstancesTest {
  protected:
    void TearDown() override {
        // An EXPECT rather than an ASSERT, so that the base class's TearDown still runs when the
        // count is wrong.
        EXPECT_EQ(CCountedMap::s_live, 0);
        CLiveInstancesTest::TearDown();
    }

    // The container is passed by value, which adds a reference only for the length of the call.
    // Afterwards the map's own reference is what remains on top of the caller's.
    static void add(CZelMapObjectContainer& map, const char* name, ContainerRef container) {
        CZelString key(name);
        map.addContainer(container, key);
    }

    // Names of the entries, walked with a fresh iterator.
    static std::vector<std::string> names(CZelMapObjectContainer& map) {
        std::vector<std::string> result;
        // The iterator holds a copy of the entries and with it a reference to each container. It
        // is gone when names returns, so calling this does not disturb later count checks.
        auto it = map.getIter();
        for (it->begin(); !it->end(); it->next())
            result.push_back(it->getFirst().str());
        return result;
    }

    static bool has(CZelMapObjectContainer& map, const char* name) {
        CZelString key(name);
        return map.hasDereference(key);
    }
};

TEST_F(CZelMapObjectContainerTest, CopyTakesOneReferencePerEntryKeepsOrderAndStartsAtCountZero) {
    const ContainerRef a = newContainerInterface();
    const ContainerRef b = newContainerInterface();
    nxatlCComPtr<CZelMapObjectContainer> source(new CCountedMap());
    add(*source, "b", b);
    add(*source, "a", a);
    // Raises the source's count to 2, so that a copy which took over the count would not show 0.
    // The Release at the end of the test undoes it and leaves the last reference to the smart
    // pointer.
    source->AddRef();
    EXPECT_EQ(refCount(a.get()), 2);
    {
        CZelMapObjectContainer copy(*source);
        EXPECT_EQ(refCount(copy), 0) << "a copy is a new object";
        // The three references are the test's, the source's and the copy's. When the block ends,
        // the copy's destructor must give its own back.
        EXPECT_EQ(refCount(a.get()), 3);
        EXPECT_EQ(refCount(b.get()), 3);
        EXPECT_EQ(names(copy), (std::vector<std::string>{"a", "b"}));
        EXPECT_EQ(copy.getSize(), 2ul);
    }
    EXPECT_EQ(refCount(a.get()), 2);
    EXPECT_EQ(refCount(b.get()), 2);
    source->Release();
}

TEST_F(CZelMapObjectContainerTest, AssignmentReplacesEntriesAndKeepsTheTargetsCount) {
    const ContainerRef kept = newContainerInterface();
    const ContainerRef dropped = newContainerInterface();
    CZelMapObjectContainer source;  // on the stack: counted, never released to 0
    add(source, "kept", kept);
    // Two references on the source against one on the target: an assignment that copied the count
    // along would show 2 on the target.
    source.AddRef();
    source.AddRef();
    nxatlCComPtr<CZelMapObjectContainer> target(new CCountedMap());
    add(*target, "dropped", dropped);

    *target = source;
    EXPECT_EQ(refCount(*target), 1);
    EXPECT_EQ(refCount(source), 2);
    EXPECT_EQ(refCount(dropped.get()), 1) << "the old entry was released";
    // Held by the test, the source and the target.
    EXPECT_EQ(refCount(kept.get()), 3);
    EXPECT_EQ(names(*target), (std::vector<std::string>{"kept"}));

    // Drops the target's only reference, which deletes it and brings the entry back down to two
    // holders, the test and the source.
    target.reset();
    EXPECT_EQ(refCount(kept.get()), 2);
}

TEST_F(CZelMapObjectContainerTest, SelfAssignmentKeepsEntriesAndCount) {
    const ContainerRef container = newContainerInterface();
    nxatlCComPtr<CZelMapObjectContainer> map(new CCountedMap());
    add(*map, "x", container);
    // An assignment that released the target's entries before reading the source would lose "x"
    // here, since both are the same map.
    CZelMapObjectContainer& alias = *map;
    *map = alias;
    EXPECT_EQ(refCount(*map), 1);
    // The test and the map: the entry was neither dropped nor counted twice.
    EXPECT_EQ(refCount(container.get()), 2);
    EXPECT_EQ(names(*map), (std::vector<std::string>{"x"}));
}

TEST_F(CZelMapObjectContainerTest, GetDereferenceHandsOutAReferenceOrNamesTheMissingEntry) {
    const ContainerRef container = newContainerInterface();
    CZelMapObjectContainer map;
    add(map, "owner", container);
    EXPECT_TRUE(has(map, "owner"));
    EXPECT_FALSE(has(map, "other"));
    {
        CZelString key("owner");
        // The result holds a reference of its own until the block ends, which is why the count is
        // 3 inside the block and 2 after it.
        const auto got = map.getDereference(key);
        EXPECT_EQ(got.get().get(), container.get());
        EXPECT_EQ(refCount(container.get()), 3);
    }
    EXPECT_EQ(refCount(container.get()), 2);

    CZelString missing("other");
    try {
        (void)map.getDereference(missing);
        FAIL() << "no exception";
    } catch (const CZelException& e) {
        EXPECT_EQ(e.getCode(), nxzel::eZelObjectNotFound);
        // The missing name must appear in quotes in the message.
        EXPECT_NE(e.getMessage().find("\"other\""), std::string::npos) << e.getMessage();
    }
}

TEST_F(CZelMapObjectContainerTest, RejectedAddsChangeNothing) {
    const ContainerRef first = newContainerInterface();
    const ContainerRef second = newContainerInterface();
    CZelMapObjectContainer map;
    add(map, "name", first);
    struct Row {
        const char* what;
        const char* name;
        ContainerRef container;
        nxzel::EZelExceptionCode code;
    };
    // The initializer list's copies of the pointers end with this statement. From then on only the
    // rows in the vector add to the count of second.
    const std::vector<Row> rows = {
        {"name in use", "name", second, nxzel::eZelInvalidArgument},
        {"empty name", "", second, nxzel::eZelInvalidArgument},
        {"null container", "fresh", nullptr, nxzel::eZelNullPointer},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        try {
            add(map, row.name, row.container);
            ADD_FAILURE() << "no exception";
        } catch (const CZelException& e) {
            // A null container has a code of its own. Its row uses a free, non-empty name, so the
            // name cannot be the reason for the refusal.
            EXPECT_EQ(e.getCode(), row.code);
        }
        EXPECT_EQ(map.getSize(), 1ul);
    }
    CZelString key("name");
    // "name" must still lead to the first container, so the refused add did not overwrite it.
    EXPECT_EQ(map.getDereference(key).get().get(), first.get());
    EXPECT_EQ(refCount(second.get()), 3) << "held by the test and two rows only";
}

TEST_F(CZelMapObjectContainerTest, ValueSetConversionsAreNotSupported) {
    CZelMapObjectContainer map;
    EXPECT_THROW((void)map.toHvset(), CZelException);
    try {
        // All arguments are null, yet the expected answer is "not supported" and not a complaint
        // about a null pointer.
        map.initFromHvset(nullptr, nullptr, nullptr, nullptr, nullptr);
        FAIL() << "no exception";
    } catch (const CZelException& e) {
        EXPECT_EQ(e.getCode(), nxzel::eZelNotSupported);
        EXPECT_NE(e.getMessage().find("not supported"), std::string::npos) << e.getMessage();
    }
    EXPECT_EQ(map.getSize(), 0ul);
}

TEST_F(CZelMapObjectContainerTest, QueryInterfaceAnswersNoInterfaceEvenForTheBaseInterface) {
    CZelMapObjectContainer map;
    CZelMapObjContainerIter iter;
    // The casts give both objects one common pointer type, so that the same checks run on the
    // container and on its iterator.
    for (nxIUnknown* object : {static_cast<nxIUnknown*>(&map), static_cast<nxIUnknown*>(&iter)}) {
        for (const tag_nxGUID& iid : {IID_nxIUnknown, nxzel::IID_IZelObjectContainer}) {
            // out starts as a non-null value, its own address, so finding null afterwards proves
            // that QueryInterface wrote to it.
            void* out = &out;
            EXPECT_EQ(object->QueryInterface(iid, &out), E_NOINTERFACE);
            EXPECT_EQ(out, nullptr);
        }
        // With nowhere to write the result, the answer must be E_POINTER even though the interface
        // would be refused anyway.
        EXPECT_EQ(object->QueryInterface(IID_nxIUnknown, nullptr), E_POINTER);
    }
    // Both objects are on the stack and start at 0. A refused query must not leave a reference
    // behind.
    EXPECT_EQ(refCount(map), 0);
    EXPECT_EQ(refCount(iter), 0);
}

TEST_F(CZelMapObjectContainerTest, ReleaseToZeroDeletesTheContainerAndItsEntries) {
    // A raw pointer, because the test drives the count by hand from 0. The Release that returns 0
    // deletes the map, so after it only the static counter may be read.
    auto* map = new CCountedMap();
    // The map is the only holder of this container, so deleting the map has to free it as well.
    add(*map, "x", newContainerInterface());
    EXPECT_EQ(map->AddRef(), 1u);
    EXPECT_EQ(map->AddRef(), 2u);
    EXPECT_EQ(map->Release(), 1u);
    EXPECT_EQ(map->Release(), 0u);
    EXPECT_EQ(CCountedMap::s_live, 0);
}

TEST_F(CZelMapObjectContainerTest, ArrayDeletionDestroysEveryElementAndReleasesItsEntries) {
    const ContainerRef shared = newContainerInterface();
    // The elements stay at count 0 and are never released one by one: a Release down to 0 would
    // try to delete a single element of the array.
    auto* maps = new CZelMapObjectContainer[3];
    for (int i = 0; i < 3; ++i)
        add(maps[i], "shared", shared);
    add(maps[1], "own", newContainerInterface());
    // One reference from the test and one from each of the three maps.
    EXPECT_EQ(refCount(shared.get()), 4);
    delete[] maps;
    EXPECT_EQ(refCount(shared.get()), 1);

    auto* iters = new CZelMapObjContainerIter[2];
    CZelMapObjectContainer source;
    add(source, "shared", shared);
    // The temporary map and iterator are gone after this statement, which leaves three holders:
    // the test, source and iters[0].
    iters[0] = CZelMapObjContainerIter(nxzel::ContainerMap{{"a", shared}});
    EXPECT_EQ(refCount(shared.get()), 3);
    delete[] iters;
    EXPECT_EQ(refCount(shared.get()), 2);
}

// Adds a filled map to the container fixture for the iterator tests below.
class CZelMapObjContainerIterTest : public CZelMapObjectContainerTest {
  protected:
    void SetUp() override {
        CZelMapObjectContainerTest::SetUp();
        // Added out of name order, so a position in m_containers is not a position in the walk:
        // index 0 is "b", 1 is "c" and 2 is "a", the first entry an iterator shows.
        for (const char* name : {"b", "c", "a"}) {
            m_containers.push_back(newContainerInterface());
            add(m_map, name, m_containers.back());
        }
    }
    void TearDown() override {
        // Members live on until after TearDown, so the map and then the test's pointers are
        // emptied here, before the base class's TearDown runs.
        m_map = CZelMapObjectContainer();
        m_containers.clear();
        CZelMapObjectContainerTest::TearDown();
    }

    CZelMapObjectContainer m_map;
    std::vector<ContainerRef> m_containers;  // b, c, a
};

TEST_F(CZelMapObjContainerIterTest, WalksForwardAndBackInNameOrder) {
    auto it = m_map.getIter();
    EXPECT_FALSE(it->end());
    EXPECT_EQ(it->getFirst().str(), "a");
    EXPECT_EQ(it->getSecond().get().get(), m_containers[2].get());
    // A refused step back must not move the iterator: the next call to next() goes on to "b".
    EXPECT_FALSE(it->prev()) << "nothing before the first entry";
    EXPECT_TRUE(it->next());
    EXPECT_EQ(it->getFirst().str(), "b");
    EXPECT_TRUE(it->next());
    EXPECT_EQ(it->getFirst().str(), "c");
    // This step does move, from "c" to past the end. The result of next() therefore says whether
    // there is an entry to read now, not whether the iterator moved.
    EXPECT_FALSE(it->next());
    EXPECT_TRUE(it->end());
    EXPECT_FALSE(it->next()) << "past the end nothing moves";
    EXPECT_THROW((void)it->getFirst(), CZelException);
    EXPECT_THROW((void)it->getSecond(), CZelException);
    // From past the end, prev() goes back to the last entry, so a walk can be turned round after
    // it has run out.
    EXPECT_TRUE(it->prev());
    EXPECT_EQ(it->getFirst().str(), "c");
    it->begin();
    EXPECT_EQ(it->getFirst().str(), "a");
}

TEST_F(CZelMapObjContainerIterTest, IteratorHoldsItsOwnCopyOfTheEntries) {
    auto it = m_map.getIter();
    EXPECT_EQ(refCount(m_containers[0].get()), 3) << "test, map and iterator";
    // Emptying the map drops only the map's references. The iterator still stands on "a", as it
    // reads its own entries.
    m_map = CZelMapObjectContainer();
    EXPECT_EQ(refCount(m_containers[0].get()), 2);
    EXPECT_EQ(it->getFirst().str(), "a");
    // Gives back the iterator's only reference, which deletes it together with its entries, so the
    // test is the last holder.
    it.reset();
    EXPECT_EQ(refCount(m_containers[0].get()), 1);
}

TEST_F(CZelMapObjContainerIterTest, EmptyMapIteratorIsAtTheEndAtOnce) {
    CZelMapObjectContainer empty;
    auto it = empty.getIter();
    EXPECT_TRUE(it->end());
    EXPECT_FALSE(it->next());
    // With no last entry to go back to, prev() fails as well, unlike at the end of a filled map.
    EXPECT_FALSE(it->prev());
    EXPECT_THROW((void)it->getFirst(), CZelException);
}

TEST_F(CZelMapObjContainerIterTest, CopyStandsOnTheSameEntryOfItsOwnMapAndOutlivesTheSource) {
    // On the heap, so that Release can delete it before the copy is read. It starts empty and
    // takes over entries and position by the assignment below.
    auto* source = new CZelMapObjContainerIter(nxzel::ContainerMap{});
    {
        auto walked = m_map.getIter();
        walked->next();  // at "b"
        *source = *static_cast<CZelMapObjContainerIter*>(walked.get());
    }
    // The new iterator starts at count 0. This brings it to 1, so that the single Release below
    // ends its life.
    source->AddRef();
    // The copy must stand on the entry in its own map. If it kept a position in the source's map,
    // the reads after the Release would touch freed memory.
    CZelMapObjContainerIter copy(*source);
    EXPECT_EQ(refCount(copy), 0);
    EXPECT_EQ(source->Release(), 0u);  // the source and its map are gone

    EXPECT_EQ(copy.getFirst().str(), "b");
    // Index 0 is the container that was added under "b".
    EXPECT_EQ(copy.getSecond().get().get(), m_containers[0].get());
    EXPECT_TRUE(copy.next());
    EXPECT_EQ(copy.getFirst().str(), "c");
}

TEST_F(CZelMapObjContainerIterTest, AssignmentCopiesPositionAndEntriesButKeepsTheCount) {
    auto walked = m_map.getIter();
    walked->next();
    walked->next();  // at "c"
    auto* source = static_cast<CZelMapObjContainerIter*>(walked.get());

    CZelMapObjContainerIter target;
    target.AddRef();
    target = *source;
    EXPECT_EQ(refCount(target), 1);
    // The source's one reference is the one held by walked; assigning from it must not add
    // another.
    EXPECT_EQ(refCount(*source), 1);
    EXPECT_EQ(target.getFirst().str(), "c");
    EXPECT_EQ(refCount(m_containers[1].get()), 4) << "test, map, walked and target";

    CZelMapObjContainerIter& alias = target;
    // Self-assignment must keep the position too. Refilling the map without finding "c" again
    // would leave the iterator on an entry that no longer exists.
    target = alias;
    EXPECT_EQ(target.getFirst().str(), "c");
    EXPECT_EQ(refCount(m_containers[1].get()), 4);
}

}  // namespace
