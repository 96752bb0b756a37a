// A library that a host written in C loads beside the module to write and read one object through
// a plugin: the framework, its store and the objects are C++ and live here, not in the C host.
#include <cstdio>
#include <exception>
#include <optional>

#include "nxsrvis/nxatlCComPtr.h"
#include "nxzelclient/CZelException.h"
#include "nxzelserver/CZelVirtualObjectInfo.h"
#include "nxzelserverhandlers/CZelFrameworkFactory.h"
#include "nxzelserverhandlers/IZelObjectStoragePlugin.h"
#include "veskx/CObj.h"

namespace {

using nxzel::CZelString;

// Gives the plugin a framework over a new memory store, writes one object
// through it, reads it back and deletes it. Writes what went wrong to
// standard error and returns false on the first fault.
bool roundTrip(nxzel::IZelObjectStoragePlugin& plugin) {
    nxatlCComPtr<nxzel::IZelObjectStore> store = nxzel::CreateZelMemoryStore();
    if (plugin.setZelFramework(nxzel::CreateZelFramework(store)) != S_OK) {
        std::fputs("setZelFramework failed\n", stderr);
        return false;
    }
    nxatlCComPtr<nxzel::IZelObject> written = nxzel::CreateZelFrameworkObject("Router");
    written->setMetaInfo("id", "c-host-1");
    written->setField("hostname", "c-host-1.lab");
    unsigned long errorCode = 0;
    CZelString params, details, errorText;
    if (plugin.updateObject(written, errorCode, params, details, errorText) != S_OK) {
        std::fprintf(stderr, "updateObject failed: %s\n", errorText.str().c_str());
        return false;
    }
    const std::optional<veskx::CObj> stored = store->findObject("Router", "c-host-1");
    if (!stored || stored->getAttribute("hostname") != "c-host-1.lab") {
        std::fputs("the written object is not in the store\n", stderr);
        return false;
    }
    nxzel::CZelVirtualObjectInfo info("Router", "c-host-1");
    nxzel::CZelVirtualObjectInfo* pInfo = &info;
    nxatlCComPtr<nxzel::IZelObject> read;
    if (plugin.getObject(*stored, pInfo, read, errorCode, params, details, errorText) != S_OK ||
        !read || read->getField("hostname") != "c-host-1.lab") {
        std::fprintf(stderr, "getObject failed: %s\n", errorText.str().c_str());
        return false;
    }
    if (plugin.deleteObject(*stored, errorCode, params, details, errorText) != S_OK ||
        !store->listObjects().empty()) {
        std::fprintf(stderr, "deleteObject failed: %s\n", errorText.str().c_str());
        return false;
    }
    return true;
}

}  // namespace

// The C host's view: plugin is an IZelObjectStoragePlugin of the loaded
// module, whose reference stays the caller's. Returns 0 when the object was
// written, read back and deleted, 1 otherwise (with the reason on standard
// error). Leaves no reference on the plugin and nothing of its own alive.
extern "C" __attribute__((visibility("default"))) int zelCHostRoundTrip(void* plugin) noexcept {
    try {
        return roundTrip(*static_cast<nxzel::IZelObjectStoragePlugin*>(plugin)) ? 0 : 1;
    } catch (const nxzel::CZelException& e) {
        std::fprintf(stderr, "round trip threw: %s\n", e.getMessage().c_str());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "round trip threw: %s\n", e.what());
    } catch (...) {
        std::fputs("round trip threw\n", stderr);
    }
    return 1;
}
