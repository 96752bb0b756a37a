// Reference counts of the object roots in both thread models.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <iterator>

#include "nxsrvis/nxGUIDString.h"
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

// The members are inline where they are used, yet the component-services
// library keeps exporting an out-of-line copy of each, for callers built
// against a declaration without the definitions.
TEST(nxatlCComObjectRootExportsTest, LibraryExportsEveryMemberOutOfLine) {
    Dl_info info{};
    ASSERT_NE(::dladdr(reinterpret_cast<void*>(&nxStringFromGUID2), &info), 0);
    void* library = ::dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(library, nullptr) << info.dli_fname;
    const struct {
        const char* symbol;
        bool counts;  // an InternalAddRef (true) to call, with its InternalRelease next
    } rows[] = {
        {"_ZN21nxatlCComObjectRootExI26nxatlCComSingleThreadModelEC1Ev", false},
        {"_ZN21nxatlCComObjectRootExI26nxatlCComSingleThreadModelED1Ev", false},
        {"_ZN21nxatlCComObjectRootExI26nxatlCComSingleThreadModelE14InternalAddRefEv", true},
        {"_ZN21nxatlCComObjectRootExI26nxatlCComSingleThreadModelE15InternalReleaseEv", false},
        {"_ZN21nxatlCComObjectRootExI25nxatlCComMultiThreadModelEC1Ev", false},
        {"_ZN21nxatlCComObjectRootExI25nxatlCComMultiThreadModelED1Ev", false},
        {"_ZN21nxatlCComObjectRootExI25nxatlCComMultiThreadModelE14InternalAddRefEv", true},
        {"_ZN21nxatlCComObjectRootExI25nxatlCComMultiThreadModelE15InternalReleaseEv", false},
    };
    using CountFunction = unsigned long (*)(void*);
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(rows[i].symbol);
        void* address = ::dlsym(library, rows[i].symbol);
        ASSERT_NE(address, nullptr);
        if (!rows[i].counts)
            continue;
        // Both thread models keep the count in the one field of the root.
        nxatlCComObjectRootEx<nxatlCComMultiThreadModel> root;
        root.m_dwRef = 6;
        EXPECT_EQ(reinterpret_cast<CountFunction>(address)(&root), 7u);
        void* release = ::dlsym(library, rows[i + 1].symbol);
        ASSERT_NE(release, nullptr);
        EXPECT_EQ(reinterpret_cast<CountFunction>(release)(&root), 6u);
    }
    ::dlclose(library);
}

}  // namespace
