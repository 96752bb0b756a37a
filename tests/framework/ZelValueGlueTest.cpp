// The small value classes: interface holder, XML helpers' assignment, default exception.
#include <gtest/gtest.h>

#include "CZelCast.h"
#include "CZelException.h"
#include "CZelVectObjectContainer.h"
#include "CZelXerces.h"
#include "ZelFrameworkFakes.h"

namespace {

using nxzel::CZelCast;
using nxzel::CZelException;
using zelframeworktest::CLiveInstancesTest;
using zelframeworktest::refCount;

// Pins down how small value types behave when default-constructed, copied and assigned. The
// exception and XML holder checks stand alone, while the cast checks use a fixture that also fails
// if a counted container outlives the test. The cast holder keeps a plain pointer, and only the
// result of a query adds a reference, which the container's count makes visible.
TEST(CZelExceptionTest, DefaultConstructionHasCodeZeroNoTextsAndLineZero) {
    const CZelException e;
    EXPECT_EQ(static_cast<int>(e.getCode()), 0);
    EXPECT_TRUE(e.getCodeText().empty());
    EXPECT_TRUE(e.getMessage().empty());
    EXPECT_TRUE(e.getSourceFile().empty());
    EXPECT_EQ(e.getLine(), 0u);
    EXPECT_EQ(e.getNested(), nullptr);

    const CZelException copy(e);
    EXPECT_EQ(copy.getFullDataAsString(), e.getFullDataAsString());
}

class CZelCastTest : public CLiveInstancesTest {};

TEST_F(CZelCastTest, AssignmentCopiesTheHeldPointerAndQueryOwnsItsReference) {
    auto container = newContainer();
    nxIUnknown* unknown = static_cast<nxzel::IZelObjectContainer*>(container.get());
    const CZelCast source(unknown);
    CZelCast target;
    EXPECT_EQ(target.get(), nullptr);
    target = source;
    EXPECT_EQ(target.get(), unknown);
    EXPECT_EQ(refCount(*container), 1) << "the holder owns no reference";
    {
        // The query's reference lives as long as itf, so the count is 2 inside this block and 1
        // again after it.
        const auto itf =
            target.query<nxzel::IZelVectObjectContainer>(nxzel::IID_IZelVectObjectContainer);
        EXPECT_EQ(itf.get(), static_cast<nxzel::IZelVectObjectContainer*>(container.get()));
        EXPECT_EQ(refCount(*container), 2);
        // An interface the container does not offer gives an empty pointer.
        EXPECT_FALSE(target.query<nxzel::IZelObject>(nxzel::IID_IZelObject));
    }
    EXPECT_EQ(refCount(*container), 1);
    // A holder without a pointer can be queried too and gives an empty result.
    EXPECT_FALSE(CZelCast().query<nxIUnknown>(IID_nxIUnknown));
}

TEST(CZelXercesHolderTest, AssignmentChangesNothingAndReturnsTheTarget) {
    nxzel::CZelXerces target;
    const nxzel::CZelXerces source;
    EXPECT_EQ(&(target = source), &target);
}

}  // namespace
