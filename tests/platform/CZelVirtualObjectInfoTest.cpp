// What the framework knows of a stored object before it is read.
#include <gtest/gtest.h>

#include "nxzelserver/CZelVirtualObjectInfo.h"

namespace {

using nxzel::CZelVirtualObjectInfo;

TEST(CZelVirtualObjectInfoTest, GivesClassAndIdentifierAndCopiesAreIndependent) {
    CZelVirtualObjectInfo info("Person", "42");
    EXPECT_EQ(info.getClassName(), "Person");
    EXPECT_EQ(info.getObjectId(), "42");

    CZelVirtualObjectInfo copy(info);
    CZelVirtualObjectInfo other("Host", "7");
    copy = other;
    EXPECT_EQ(copy.getClassName(), "Host");
    EXPECT_EQ(info.getClassName(), "Person");

    const CZelVirtualObjectInfo* base = &info;  // reached through the table of virtual operations
    EXPECT_EQ(base->getObjectId(), "42");
}

}  // namespace
