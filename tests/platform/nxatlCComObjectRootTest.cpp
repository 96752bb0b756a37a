// Reference counts of the object roots in both thread models.
#include <gtest/gtest.h>

#include "nxsrvis/nxatlCComObjectRoot.h"

namespace {

template <class ThreadModel>
class nxatlCComObjectRootTest : public testing::Test {};

using ThreadModels = testing::Types<nxatlCComSingleThreadModel, nxatlCComMultiThreadModel>;
TYPED_TEST_SUITE(nxatlCComObjectRootTest, ThreadModels);

TYPED_TEST(nxatlCComObjectRootTest, CountStartsAtZeroAndEachCallReturnsTheNewCount) {
    nxatlCComObjectRootEx<TypeParam> root;
    EXPECT_EQ(root.m_dwRef, 0);
    EXPECT_EQ(root.InternalAddRef(), 1u);
    EXPECT_EQ(root.InternalAddRef(), 2u);
    EXPECT_EQ(root.InternalAddRef(), 3u);
    EXPECT_EQ(root.m_dwRef, 3);
    EXPECT_EQ(root.InternalRelease(), 2u);
    EXPECT_EQ(root.InternalRelease(), 1u);
    EXPECT_EQ(root.InternalRelease(), 0u);
    EXPECT_EQ(root.m_dwRef, 0);
}

TYPED_TEST(nxatlCComObjectRootTest, CountWrittenDirectlyIsTheOneTheOperationsUse) {
    nxatlCComObjectRootEx<TypeParam> root;
    root.m_dwRef = 41;
    EXPECT_EQ(root.InternalAddRef(), 42u);
    EXPECT_EQ(root.InternalRelease(), 41u);
}

}  // namespace
