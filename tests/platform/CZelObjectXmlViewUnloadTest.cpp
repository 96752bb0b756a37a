// The framework library leaves the process at its last dlclose, also after XML views were read.
#include <gtest/gtest.h>

#include <string>

#include "nxsrvis/nxatlCComPtr.h"
#include "nxzelclient/CZelString.h"
#include "nxzelclient/IZelObject.h"
#include "support/CZelLoadedModule.h"

namespace {

using nxzel::CZelString;
using nxzel::IZelObject;

// This program does not link the library, so only the test's own load
// brings it into the process.
constexpr const char* kLibraryPath = ZEL_FRAMEWORK_LIBRARY_PATH;
// CreateZelFrameworkObject(const CZelString&), as the library exports it.
constexpr const char* kCreateSymbol = "_ZN5nxzel24CreateZelFrameworkObjectERKNS_10CZelStringE";
using CCreateFn = nxatlCComPtr<IZelObject> (*)(const CZelString&);

// Whatever the view keeps for later calls must not hold the library: a
// destructor registered per thread would keep it mapped for as long as the
// reading thread lives.
TEST(CZelObjectXmlViewUnloadTest, LibraryUnloadsAfterTheLivingThreadReadAView) {
    ASSERT_FALSE(zeltest::isModuleMapped(kLibraryPath)) << "linked into the test program";
    {
        zeltest::CZelLoadedModule library(kLibraryPath);
        ASSERT_TRUE(library.isLoaded()) << library.error();
        auto create = reinterpret_cast<CCreateFn>(library.symbol(kCreateSymbol));
        ASSERT_NE(create, nullptr) << library.error();
        {
            nxatlCComPtr<IZelObject> object = create(CZelString("Host"));
            object->setField("name", "a <b> & \"c\"");
            EXPECT_EQ(object->getXmlView()->getXmlText().str(),
                      "<object class=\"Host\"><meta name=\"class\">Host</meta><field "
                      "name=\"name\">a &lt;b&gt; &amp; \"c\"</field></object>");
        }
        ASSERT_TRUE(library.unload()) << library.error();
    }
    EXPECT_FALSE(zeltest::isModuleMapped(kLibraryPath));
}

}  // namespace
