// What the framework knows of a stored object before it is read.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "nxzelserver/CZelVirtualObjectInfo.h"

namespace {

using nxzel::CZelVirtualObjectInfo;

// Builds the info from a class name and an identifier given as C strings and checks that both read
// back, first after construction, then after copying and assigning. One table of rows drives both
// tests, so a row added here covers all three. An empty class, an empty identifier and texts of
// 300 and 500 characters must be kept as given, neither refused nor cut.
struct CInfoRow {
    const char* name;
    std::string className;
    std::string objectId;
};

const CInfoRow kRows[] = {
    {"plain", "Person", "42"},
    {"empty identifier", "Host", ""},
    {"empty class", "", "7"},
    {"long values", std::string(300, 'c'), std::string(500, 'i')},
};

TEST(CZelVirtualObjectInfoTest, GivesClassAndIdentifierThroughTheTable) {
    for (const CInfoRow& row : kRows) {
        SCOPED_TRACE(row.name);
        const CZelVirtualObjectInfo info(row.className.c_str(), row.objectId.c_str());
        const CZelVirtualObjectInfo* base =
            &info;  // reached through the table of virtual operations
        EXPECT_EQ(base->getClassName(), row.className.c_str());
        EXPECT_EQ(base->getObjectId(), row.objectId.c_str());
    }
}

// Each copy is checked before anything else touches it, and after its source
// is gone.
TEST(CZelVirtualObjectInfoTest, CopyAndAssignmentHoldTheSourcesValuesAndOutliveIt) {
    for (const CInfoRow& row : kRows) {
        SCOPED_TRACE(row.name);
        // Held on the heap so that it can be destroyed before the checks: a copy that only pointed
        // into the source's storage would then be left without its texts.
        auto source =
            std::make_unique<CZelVirtualObjectInfo>(row.className.c_str(), row.objectId.c_str());
        const CZelVirtualObjectInfo copy(*source);
        // Starts with other values, so an assignment that changed nothing would be noticed.
        CZelVirtualObjectInfo assigned("Other", "other id");
        assigned = *source;
        source.reset();

        EXPECT_EQ(copy.getClassName(), row.className.c_str());
        EXPECT_EQ(copy.getObjectId(), row.objectId.c_str());
        EXPECT_EQ(assigned.getClassName(), row.className.c_str());
        EXPECT_EQ(assigned.getObjectId(), row.objectId.c_str());

        // Self-assignment must keep both texts; it would lose them if the old storage were given
        // up before the source was read.
        CZelVirtualObjectInfo& alias = assigned;
        assigned = alias;
        EXPECT_EQ(assigned.getClassName(), row.className.c_str());
        EXPECT_EQ(assigned.getObjectId(), row.objectId.c_str());
    }
}

}  // namespace
