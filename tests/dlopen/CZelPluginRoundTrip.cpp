// A write, read and delete through one plugin, with the store and the reporting arguments checked.
#include "dlopen/CZelPluginRoundTrip.h"

#include <gtest/gtest.h>

#include <optional>

#include "nxzelserver/CZelVirtualObjectInfo.h"
#include "nxzelserverhandlers/CZelFrameworkFactory.h"
#include "nxzelserverhandlers/CZelObjectStorageBasePlugin.h"
#include "veskx/CObj.h"

namespace zeltest {

using nxzel::CZelString;

// Drives one plugin through update, get, delete and a second delete, and looks into the memory
// store directly to confirm what the plugin reports. The store is created here and handed over
// inside a framework, so it starts empty and can be inspected from outside the plugin. Fatal
// checks return early, because later steps use the results of earlier ones.
void checkPluginRoundTrip(nxzel::IZelObjectStoragePlugin& plugin) {
    nxatlCComPtr<nxzel::IZelObjectStore> store = nxzel::CreateZelMemoryStore();
    ASSERT_EQ(plugin.setZelFramework(nxzel::CreateZelFramework(store)), S_OK);

    nxatlCComPtr<nxzel::IZelObject> written = nxzel::CreateZelFrameworkObject("Router");
    written->setMetaInfo("id", "edge-1");
    written->setField("hostname", "edge-1.lab");
    written->setField("model", "ZR-200");

    unsigned long errorCode = 0;
    CZelString params, details, errorText;
    // Results of zero or above count as success.
    ASSERT_GE(plugin.updateObject(written, errorCode, params, details, errorText), 0)
        << errorText.str();
    // The object is found by its class name and the id given as meta information, not by a field.
    const std::optional<veskx::CObj> stored = store->findObject("Router", "edge-1");
    ASSERT_TRUE(stored.has_value()) << "updateObject did not reach the store";
    EXPECT_EQ(stored->getAttribute("hostname"), "edge-1.lab");

    nxzel::CZelVirtualObjectInfo info("Router", "edge-1");
    nxzel::CZelVirtualObjectInfo* pInfo = &info;
    nxatlCComPtr<nxzel::IZelObject> read;
    ASSERT_GE(plugin.getObject(*stored, pInfo, read, errorCode, params, details, errorText), 0)
        << errorText.str();
    ASSERT_TRUE(read);
    EXPECT_EQ(read->getClassName(), "Router");
    EXPECT_EQ(read->getField("model"), "ZR-200");

    ASSERT_GE(plugin.deleteObject(*stored, errorCode, params, details, errorText), 0)
        << errorText.str();
    EXPECT_TRUE(store->listObjects().empty());

    // Cleared so that the values checked below must come from the failing call. The stored copy
    // still names the object, although the store no longer holds it.
    errorCode = 0;
    details = CZelString();
    errorText = CZelString();
    EXPECT_LT(plugin.deleteObject(*stored, errorCode, params, details, errorText), 0)
        << "deleting an object that is not stored must fail";
    EXPECT_EQ(errorCode, nxzel::kZelErrRemoval);
    EXPECT_FALSE(errorText.empty());
    EXPECT_EQ(details, "class=Router id=edge-1");
}

}  // namespace zeltest
