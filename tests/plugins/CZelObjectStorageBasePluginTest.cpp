// Copy construction and copy assignment of the storage-plugin base class and the references they
// take.
#include <gtest/gtest.h>

#include "nxzelserverhandlers/CZelObjectStorageBasePlugin.h"
#include "support/ZelFrameworkMocks.h"

namespace {

using zeltest::CZelCounted;

// Checks how copying the storage-plugin base class treats its three interface references:
// framework, context and store. The counted classes stand in for the interfaces and do nothing
// beyond keeping a reference count, while a bare plugin gives the tests access to the protected
// references. A test puts interfaces into a plugin, copies or assigns it, and compares both the
// pointers and the counts. Each plugin holding an interface accounts for one reference, so the
// counts show a missing or an extra one at once.
class CCountedFramework : public CZelCounted<nxzel::IZelFramework> {
  public:
    // The base is told which interface identifier it answers for.
    CCountedFramework() : CZelCounted(nxzel::IID_IZelFramework) {}
    // The methods return null references, so no further objects come into play and the counts
    // change through copying alone.
    nxatlCComPtr<nxzel::IZelObject> createObject(const nxzel::CZelString&) override { return {}; }
    nxatlCComPtr<nxIUnknown> getContext() override { return {}; }
    nxatlCComPtr<nxzel::IZelObjectStoreRef> getStoreRef() override { return {}; }
};

class CCountedUnknown : public CZelCounted<nxIUnknown> {
  public:
    CCountedUnknown() : CZelCounted(IID_nxIUnknown) {}
};

class CCountedStoreRef : public CZelCounted<nxzel::IZelObjectStoreRef> {
  public:
    CCountedStoreRef() : CZelCounted(nxzel::IID_IZelObjectStoreRef) {}
    nxatlCComPtr<nxzel::IZelObjectStore> getStore() override { return {}; }
};

// The smallest concrete plugin, so the base class's members can be run on
// their own; it lets the test set the three references.
class CBarePlugin : public nxzel::CZelObjectStorageBasePlugin {
  public:
    // The plugins in these tests live on the stack, so their own lifetime is not counted: AddRef
    // and Release give a constant, and Release never destroys anything.
    nxRESULT QueryInterface(const tag_nxGUID&, void**) override { return E_NOINTERFACE; }
    unsigned long AddRef() override { return 1; }
    unsigned long Release() override { return 1; }
    int getObject(const veskx::CObj&, nxzel::CZelVirtualObjectInfo*&,
                  nxatlCComPtr<nxzel::IZelObject>&, unsigned long&, nxzel::CZelString&,
                  nxzel::CZelString&, nxzel::CZelString&) override {
        return 0;
    }
    int updateObject(const nxatlCComPtr<nxzel::IZelObject>&, unsigned long&, nxzel::CZelString&,
                     nxzel::CZelString&, nxzel::CZelString&) override {
        return 0;
    }
    int deleteObject(const veskx::CObj&, unsigned long&, nxzel::CZelString&, nxzel::CZelString&,
                     nxzel::CZelString&) override {
        return 0;
    }

    // Assigning a raw pointer to a smart pointer takes a reference, so a counted object that was
    // at 0 is at 1 afterwards. Whatever the plugin held before is released.
    void hold(nxzel::IZelFramework* framework, nxIUnknown* context,
              nxzel::IZelObjectStoreRef* storeRef) {
        m_pZelFramework = framework;
        m_pZelContext = context;
        m_pZelStoreRef = storeRef;
    }
    // Compares the raw pointers, which takes no reference and so leaves the counts as they are.
    bool holds(nxzel::IZelFramework* framework, nxIUnknown* context,
               nxzel::IZelObjectStoreRef* storeRef) const {
        return m_pZelFramework.get() == framework && m_pZelContext.get() == context &&
               m_pZelStoreRef.get() == storeRef;
    }
};

class CZelObjectStorageBasePluginTest : public ::testing::Test {
  protected:
    // Covers the first set of interfaces; a test that uses the other set checks those counts
    // itself.
    void expectRefs(long framework, long context, long storeRef) {
        EXPECT_EQ(m_framework.refs(), framework);
        EXPECT_EQ(m_context.refs(), context);
        EXPECT_EQ(m_storeRef.refs(), storeRef);
    }

    // As fixture members the interfaces outlive the plugins declared in the test bodies, so the
    // releases in the plugins' destructors reach live objects.
    CCountedFramework m_framework;
    CCountedUnknown m_context;
    CCountedStoreRef m_storeRef;
    CCountedFramework m_otherFramework;
    CCountedUnknown m_otherContext;
    CCountedStoreRef m_otherStoreRef;
};

TEST_F(CZelObjectStorageBasePluginTest, CopyOfNullReferencesHoldsNullAndTakesNothing) {
    CBarePlugin source;
    CBarePlugin copy(source);
    EXPECT_TRUE(copy.holds(nullptr, nullptr, nullptr));
}

TEST_F(CZelObjectStorageBasePluginTest, CopyTakesOneReferenceOnEachInterfaceUntilItGoes) {
    CBarePlugin source;
    source.hold(&m_framework, &m_context, &m_storeRef);
    expectRefs(1, 1, 1);
    {
        // The inner scope ends the copy's life before the final check: the counts go from 1 to 2
        // with the copy and back to 1 with its destruction, while the source keeps its own
        // references.
        CBarePlugin copy(source);
        EXPECT_TRUE(copy.holds(&m_framework, &m_context, &m_storeRef));
        expectRefs(2, 2, 2);
    }
    expectRefs(1, 1, 1);
}

TEST_F(CZelObjectStorageBasePluginTest, SelfAssignmentChangesNothing) {
    CBarePlugin plugin;
    plugin.hold(&m_framework, &m_context, &m_storeRef);
    // Assigning through a second name avoids the compiler warning that a plain self-assignment can
    // raise.
    CBarePlugin& same = plugin;
    // Releasing the old reference before taking the new one would end where
    // it began, but would destroy a real interface on the way.
    const auto neverReleasedToZero = [](long refs) {
        EXPECT_GT(refs, 0) << "an interface was released to zero during self-assignment";
    };
    // The final counts alone cannot tell the two orders apart. Taking first goes 1, 2, 1, whereas
    // releasing first goes 1, 0, 1 and trips the hook at 0.
    m_framework.onRelease(neverReleasedToZero);
    m_context.onRelease(neverReleasedToZero);
    m_storeRef.onRelease(neverReleasedToZero);

    plugin = same;

    // The hooks must go before the test ends, because the plugin's destructor rightly takes the
    // counts from 1 to 0.
    m_framework.onRelease(nullptr);
    m_context.onRelease(nullptr);
    m_storeRef.onRelease(nullptr);
    EXPECT_TRUE(plugin.holds(&m_framework, &m_context, &m_storeRef));
    expectRefs(1, 1, 1);
}

TEST_F(CZelObjectStorageBasePluginTest, AssignmentMovesEachReferenceFromTheOldToTheNewInterface) {
    CBarePlugin source;
    source.hold(&m_framework, &m_context, &m_storeRef);
    CBarePlugin target;
    target.hold(&m_otherFramework, &m_otherContext, &m_otherStoreRef);

    // The new interfaces go from 1 to 2, since source keeps its own references, and the old ones
    // lose the only reference they had.
    target = source;

    EXPECT_TRUE(target.holds(&m_framework, &m_context, &m_storeRef));
    expectRefs(2, 2, 2);
    EXPECT_EQ(m_otherFramework.refs(), 0);
    EXPECT_EQ(m_otherContext.refs(), 0);
    EXPECT_EQ(m_otherStoreRef.refs(), 0);

    // Assigning from an empty plugin has to release as well: the counts drop from 2 to 1, which is
    // what source still holds.
    CBarePlugin empty;
    target = empty;
    EXPECT_TRUE(target.holds(nullptr, nullptr, nullptr));
    expectRefs(1, 1, 1);
}

}  // namespace
