// Map container and iterator copies that run out of memory part-way: references given back, maps
// left as documented.
#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <string>
#include <vector>

#include "CZelMapObjectContainer.h"
#include "ZelFrameworkFakes.h"
#include "support/ZelFailingAllocator.h"

namespace {

using nxzel::CZelMapObjContainerIter;
using nxzel::CZelMapObjectContainer;
using nxzel::CZelString;
using nxzel::IZelVectObjectContainer;
using zelframeworktest::CLiveInstancesTest;
using zelframeworktest::refCount;

using ContainerRef = nxatlCComPtr<IZelVectObjectContainer>;

// A source of three entries and a target of two others; each operation is
// run with its first, second, ... allocation failing until it needs no more.
class CZelMapObjectContainerAllocationTest : public CLiveInstancesTest {
  protected:
    void SetUp() override {
        CLiveInstancesTest::SetUp();
        for (const char* name : {"a", "b", "c"}) {
            m_sourceEntries.push_back(newContainerInterface());
            CZelString key(name);
            m_source.addContainer(m_sourceEntries.back(), key);
        }
        for (const char* name : {"x", "y"}) {
            m_targetEntries.push_back(newContainerInterface());
            CZelString key(name);
            m_target.addContainer(m_targetEntries.back(), key);
        }
    }
    void TearDown() override {
        zeltest::stopFailingAllocations();
        m_source = CZelMapObjectContainer();
        m_target = CZelMapObjectContainer();
        m_sourceEntries.clear();
        m_targetEntries.clear();
        CLiveInstancesTest::TearDown();
    }

    // The counts of the entries: ours, and one for each map holding them.
    std::vector<long> counts() const {
        std::vector<long> result;
        for (const auto* entries : {&m_sourceEntries, &m_targetEntries})
            for (const ContainerRef& entry : *entries)
                result.push_back(refCount(entry.get()));
        return result;
    }

    static std::vector<std::string> names(CZelMapObjContainerIter& it) {
        std::vector<std::string> result;
        for (it.begin(); !it.end(); it.next())
            result.push_back(it.getFirst().str());
        return result;
    }

    CZelMapObjectContainer m_source;
    CZelMapObjectContainer m_target;
    std::vector<ContainerRef> m_sourceEntries;  // a, b, c
    std::vector<ContainerRef> m_targetEntries;  // x, y
};

// Runs operation with allocation n failing, for n = 0, 1, ... until it
// succeeds; after each failure check() sees the state it left.
void failEachAllocationInTurn(const std::function<void()>& operation,
                              const std::function<void()>& check) {
    long n = 0;
    for (;; ++n) {
        SCOPED_TRACE("allocation " + std::to_string(n) + " fails");
        zeltest::failAllocationNumber(n);
        bool failed = false;
        try {
            operation();
        } catch (const std::bad_alloc&) {
            failed = true;
        }
        zeltest::stopFailingAllocations();
        if (!failed)
            break;
        check();
        if (::testing::Test::HasFailure())
            return;
    }
    EXPECT_GT(n, 0) << "the operation never allocated, so no failure was tried";
}

TEST_F(CZelMapObjectContainerAllocationTest, FailedCopiesGiveBackEveryReferenceTheyTook) {
    const std::vector<long> before = counts();
    auto* sourceIter = new CZelMapObjContainerIter(nxzel::ContainerMap{});
    *sourceIter = *static_cast<CZelMapObjContainerIter*>(m_source.getIter().get());
    sourceIter->next();  // at "b"
    sourceIter->AddRef();
    const std::vector<long> withIterator = counts();

    const struct {
        const char* name;
        std::function<void()> copy;
    } rows[] = {
        {"container", [this] { CZelMapObjectContainer copy(m_source); }},
        {"iterator", [sourceIter] { CZelMapObjContainerIter copy(*sourceIter); }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        failEachAllocationInTurn(row.copy, [&] {
            EXPECT_EQ(counts(), withIterator) << "the partial copy gave its references back";
            EXPECT_EQ(m_source.getSize(), 3ul);
            EXPECT_EQ(sourceIter->getFirst().str(), "b") << "the source did not move";
        });
    }
    EXPECT_EQ(sourceIter->Release(), 0u);
    EXPECT_EQ(counts(), before);
}

// The map's entries as an iterator sees them, walked from the start.
std::vector<std::string> entriesOf(CZelMapObjectContainer& map) {
    std::vector<std::string> result;
    auto it = map.getIter();
    for (it->begin(); !it->end(); it->next())
        result.push_back(it->getFirst().str());
    return result;
}

TEST_F(CZelMapObjectContainerAllocationTest, FailedAssignmentsLeaveTheTargetEmpty) {
    CZelMapObjContainerIter sourceIter(
        *static_cast<CZelMapObjContainerIter*>(m_source.getIter().get()));
    sourceIter.next();  // at "b"
    const CZelMapObjContainerIter targetIter(
        *static_cast<CZelMapObjContainerIter*>(m_target.getIter().get()));

    // One round: a fresh target holding x and y, assigned with allocation n
    // failing; whether it failed, and the target's entries afterwards.
    struct Outcome {
        bool failed;
        std::vector<std::string> entries;
        long count;
        std::vector<long> countsBefore;
    };
    const struct {
        const char* name;
        std::function<Outcome(long)> assign;
    } rows[] = {
        {"container",
         [&](long n) {
             CZelMapObjectContainer target(m_target);
             target.AddRef();
             Outcome outcome{false, {}, 0, counts()};
             zeltest::failAllocationNumber(n);
             try {
                 target = m_source;
             } catch (const std::bad_alloc&) {
                 outcome.failed = true;
             }
             zeltest::stopFailingAllocations();
             outcome.entries = entriesOf(target);
             outcome.count = refCount(target);
             return outcome;
         }},
        {"iterator",
         [&](long n) {
             CZelMapObjContainerIter target(targetIter);
             target.AddRef();
             Outcome outcome{false, {}, 0, counts()};
             zeltest::failAllocationNumber(n);
             try {
                 target = sourceIter;
             } catch (const std::bad_alloc&) {
                 outcome.failed = true;
             }
             zeltest::stopFailingAllocations();
             outcome.count = refCount(target);
             if (outcome.failed) {
                 EXPECT_TRUE(target.end()) << "the walk stands past the end";
                 EXPECT_FALSE(target.prev());
                 EXPECT_FALSE(target.next());
             } else {
                 EXPECT_EQ(target.getFirst().str(), "b") << "the source's position";
             }
             outcome.entries = names(target);
             return outcome;
         }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        long n = 0;
        for (;; ++n) {
            SCOPED_TRACE("allocation " + std::to_string(n) + " fails");
            const Outcome outcome = row.assign(n);
            EXPECT_EQ(outcome.count, 1) << "the target keeps its own count";
            if (!outcome.failed) {
                EXPECT_EQ(outcome.entries, (std::vector<std::string>{"a", "b", "c"}));
                break;
            }
            EXPECT_TRUE(outcome.entries.empty()) << "a failed assignment leaves the map empty";
            if (HasFailure())
                break;
        }
        if (!HasFailure()) {
            EXPECT_GT(n, 0) << "the assignment never allocated, so no failure was tried";
        }
    }
}

// The entries a failed assignment dropped are released at once, not when
// the target goes: the counts right after the failure show it.
TEST_F(CZelMapObjectContainerAllocationTest, FailedAssignmentReleasesTheTargetsEntriesAtOnce) {
    CZelMapObjectContainer target(m_target);
    target.AddRef();
    std::vector<long> afterFailure = counts();
    afterFailure[3] -= 1;  // x and y lose the target's references
    afterFailure[4] -= 1;
    zeltest::failAllocationNumber(1);
    EXPECT_THROW(target = m_source, std::bad_alloc);
    zeltest::stopFailingAllocations();
    EXPECT_EQ(counts(), afterFailure);
    EXPECT_EQ(m_source.getSize(), 3ul);
}

}  // namespace
