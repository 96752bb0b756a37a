// Slot order of the tables of virtual operations that other framework modules call through.
#include <gtest/gtest.h>

#include <vector>

#include "CZelMapObjectContainer.h"
#include "CZelOrderedRulebase.h"
#include "CZelRulebaseData.h"
#include "support/ZelVtableSlot.h"

namespace {

using nxzel::CZelMapObjContainerIter;
using nxzel::CZelMapObjectContainer;
using nxzel::CZelOrderedRulebase;
using nxzel::CZelRulebaseData;

using zeltest::slotOf;

struct SlotRow {
    const char* member;
    long actual;
    long expected;
};

void expectSlots(const std::vector<SlotRow>& rows) {
    for (const SlotRow& row : rows) {
        SCOPED_TRACE(row.member);
        EXPECT_EQ(row.actual, row.expected);
    }
}

// The same for the map container: a virtual member added by a derived class
// shows where the container's table ends, so a member added at its end shows.
class CMapTableEnd : public CZelMapObjectContainer {
  public:
    virtual void afterTheTable() {}
};

// The destructor takes two slots (the destructor proper and the deleting
// form); it sits where the other slots leave a gap of two.
TEST(ZelVtableLayoutTest, MapContainerTableEndsWithDestructorAddContainerAndInitFromHvset) {
    using C = CZelMapObjectContainer;
    expectSlots({
        {"QueryInterface", slotOf(&C::QueryInterface), 0},
        {"AddRef", slotOf(&C::AddRef), 1},
        {"Release", slotOf(&C::Release), 2},
        {"getDereference", slotOf(&C::getDereference), 3},
        {"hasDereference", slotOf(&C::hasDereference), 4},
        {"getSize", slotOf(&C::getSize), 5},
        {"toHvset", slotOf(&C::toHvset), 6},
        {"getIter", slotOf(&C::getIter), 7},
        {"addContainer", slotOf(&C::addContainer), 10},
        {"initFromHvset", slotOf(&C::initFromHvset), 11},
        {"first slot after the table", slotOf(&CMapTableEnd::afterTheTable), 12},
    });
}

// A class derived from the iterator that adds one virtual member; that member
// takes the first slot after the iterator's own table.
class CIterTableEnd : public CZelMapObjContainerIter {
  public:
    virtual void afterTheTable() {}
};

TEST(ZelVtableLayoutTest, MapIteratorTableHasEndBeforeBeginAndTheDestructorLast) {
    using C = CZelMapObjContainerIter;
    expectSlots({
        {"QueryInterface", slotOf(&C::QueryInterface), 0},
        {"AddRef", slotOf(&C::AddRef), 1},
        {"Release", slotOf(&C::Release), 2},
        {"end", slotOf(&C::end), 3},
        {"begin", slotOf(&C::begin), 4},
        {"next", slotOf(&C::next), 5},
        {"prev", slotOf(&C::prev), 6},
        {"getFirst", slotOf(&C::getFirst), 7},
        {"getSecond", slotOf(&C::getSecond), 8},
        // Slots 9 and 10 are the destructor's, and the table ends there.
        {"first slot after the table", slotOf(&CIterTableEnd::afterTheTable), 11},
    });
}

TEST(ZelVtableLayoutTest, RulebaseTablesBeginAsTheirCallersExpect) {
    expectSlots({
        {"CZelRulebaseData::AddRef", slotOf(&CZelRulebaseData::AddRef), 0},
        {"CZelRulebaseData::Release", slotOf(&CZelRulebaseData::Release), 1},
        {"CZelRulebaseData::QueryInterface", slotOf(&CZelRulebaseData::QueryInterface), 2},
        {"CZelOrderedRulebase::QueryInterface", slotOf(&CZelOrderedRulebase::QueryInterface), 0},
        {"CZelOrderedRulebase::AddRef", slotOf(&CZelOrderedRulebase::AddRef), 1},
        {"CZelOrderedRulebase::Release", slotOf(&CZelOrderedRulebase::Release), 2},
        {"CZelOrderedRulebase::getDataObject", slotOf(&CZelOrderedRulebase::getDataObject), 3},
        {"CZelOrderedRulebase::toHvset", slotOf(&CZelOrderedRulebase::toHvset), 4},
    });
}

}  // namespace
