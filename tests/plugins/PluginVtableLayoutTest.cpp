// Slot order of the storage-plugin interface's table and of the tables of the base class and both
// plugin classes, through which the framework calls a plugin.
#include <gtest/gtest.h>

#include <vector>

#include "nxzelserverhandlers/CZelObjectStorageBasePlugin.h"
#include "nxzelserverhandlers/IZelObjectStoragePlugin.h"
#include "plugins/CZelFastPass.h"
#include "plugins/CZelSubsetDBObject.h"
#include "support/ZelVtableSlot.h"

namespace {

using nxzel::CZelFastPass;
using nxzel::CZelObjectStorageBasePlugin;
using nxzel::CZelSubsetDBObject;
using nxzel::IZelObjectStoragePlugin;

using zeltest::slotOf;

// Classes that add one virtual member; it takes the first slot after the
// table of the class they derive from.
class CInterfaceTableEnd : public IZelObjectStoragePlugin {
  public:
    virtual void afterTheTable() {}
};
class CBaseTableEnd : public CZelObjectStorageBasePlugin {
  public:
    virtual void afterTheTable() {}
};
class CFastPassTableEnd : public CZelFastPass {
  public:
    virtual void afterTheTable() {}
};
class CSubsetTableEnd : public CZelSubsetDBObject {
  public:
    virtual void afterTheTable() {}
};

// The seven operations of the interface, read through class C.
template <class C>
std::vector<long> operationSlots() {
    return {slotOf(&C::QueryInterface),  slotOf(&C::AddRef),    slotOf(&C::Release),
            slotOf(&C::setZelFramework), slotOf(&C::getObject), slotOf(&C::updateObject),
            slotOf(&C::deleteObject)};
}

// The interface has the seven slots and no destructor; the base class and
// both plugins keep them in place and add the destructor's two slots (the
// destructor proper and the deleting form), and their tables end there.
TEST(PluginVtableLayoutTest, InterfaceAndPluginTablesHoldTheOperationsInOrderThenTheDestructor) {
    const std::vector<long> inOrder = {0, 1, 2, 3, 4, 5, 6};
    struct Row {
        const char* table;
        std::vector<long> operations;
        long firstAfterTheTable;
        long expectedEnd;
    };
    const Row rows[] = {
        {"IZelObjectStoragePlugin", operationSlots<IZelObjectStoragePlugin>(),
         slotOf(&CInterfaceTableEnd::afterTheTable), 7},
        {"CZelObjectStorageBasePlugin", operationSlots<CZelObjectStorageBasePlugin>(),
         slotOf(&CBaseTableEnd::afterTheTable), 9},
        {"CZelFastPass", operationSlots<CZelFastPass>(), slotOf(&CFastPassTableEnd::afterTheTable),
         9},
        {"CZelSubsetDBObject", operationSlots<CZelSubsetDBObject>(),
         slotOf(&CSubsetTableEnd::afterTheTable), 9},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.table);
        EXPECT_EQ(row.operations, inOrder)
            << "QueryInterface, AddRef, Release, setZelFramework, getObject, updateObject, "
               "deleteObject";
        EXPECT_EQ(row.firstAfterTheTable, row.expectedEnd);
    }
}

}  // namespace
