// zelhost create: a storage plugin made from its class identifier alone, through the registry.
#include <optional>
#include <ostream>
#include <string>

#include "host/CZelHostCommands.h"
#include "host/CZelHostError.h"
#include "host/CZelHostSettings.h"
#include "host/CZelModuleEntryPoints.h"
#include "host/CZelModuleLibrary.h"
#include "host/CZelPluginCalls.h"
#include "host/CZelRegistrySession.h"
#include "host/CZelResultText.h"
#include "host/CZelSafeText.h"
#include "nxsrvis/nxGUIDString.h"
#include "nxsrvis/nxIClassFactory.h"
#include "nxsrvis/nxatlCComPtr.h"
#include "nxsrvis/srvRegistry.h"
#include "nxzelserver/CZelVirtualObjectInfo.h"
#include "nxzelserverhandlers/CZelFrameworkFactory.h"
#include "nxzelserverhandlers/IZelObjectStoragePlugin.h"
#include "veskx/CObj.h"
#include "zelStoragePlugin/ZelStoragePluginClassIds.h"

namespace nxzel::host {

namespace {

// Runs one registry-based plugin activation from end to end and reports each stage on the given
// stream. runZelCreateCommand turns its argument into a class identifier, looks up the module path
// registered for it, loads that file and hands its entry points to driveClass. That function
// obtains factory and plugin, lets runRound write, read and delete one object, and drops both
// references before it asks whether the module can be unloaded. The library is closed last,
// because the plugin's code lives inside it. Failures travel as exceptions, so a normal return
// means that the whole chain worked.
constexpr const char* kRoundClass = "Router";
constexpr const char* kRoundId = "edge-1";
constexpr const char* kRoundLabel = "Router edge-1";

// Runs first in the command, so a missing or malformed identifier ends as a usage error before the
// registry or a module is touched. Only the first argument is read.
tag_nxGUID classArgument(const CZelHostInvocation& invocation) {
    const std::string seeHelp = " (see 'zelhost help create')";
    if (invocation.arguments().empty())
        throw CZelHostUsageError("zelhost create: name the class identifier CLSID" + seeHelp);
    const std::string& word = invocation.arguments().front();
    // An empty optional marks text that does not parse, so no identifier value has to be reserved
    // as an error mark.
    const std::optional<tag_nxGUID> clsid = nxGUIDFromString(word);
    if (!clsid) {
        throw CZelHostUsageError("zelhost create: '" + zelSafeEcho(word) +
                                 "' is not a class identifier; write one as "
                                 "{8568AEE8-B84B-42AA-8B98-57ECDB2DA133}");
    }
    return *clsid;
}

// Writes one object through the plugin into a memory store, reads it back
// with its fields, and deletes it again.
void runRound(IZelObjectStoragePlugin& plugin, std::ostream& out) {
    // The host keeps its own reference to the store, so that it can inspect what the plugin did
    // without asking the plugin.
    nxatlCComPtr<IZelObjectStore> store = CreateZelMemoryStore();
    // Has to come before the first object call: the framework is the only way the plugin is given
    // to the store.
    const nxRESULT attached = plugin.setZelFramework(CreateZelFramework(store));
    requireZelSuccess(attached, "setZelFramework");
    out << "setZelFramework(a framework around an empty memory store) -> "
        << zelResultText(attached) << '\n';

    // One table serves both directions: its pairs are set on the written object and then expected
    // on the one read back, so a field added here is checked as well.
    const std::pair<const char*, const char*> fields[] = {{"hostname", "edge-1.lab"},
                                                          {"model", "ZR-200"}};
    nxatlCComPtr<IZelObject> written = CreateZelFrameworkObject(kRoundClass);
    // Class and id together are the key that findObject uses below. If they differed from it, a
    // successful update would be reported as a lost object.
    written->setMetaInfo("id", kRoundId);
    for (const auto& [name, value] : fields)
        written->setField(name, value);
    // Each plugin call gets a fresh reporting object, so no error text can be left over from an
    // earlier call.
    CZelPluginReporting writing;
    const nxRESULT updated =
        plugin.updateObject(written, writing.m_nErrorCode, writing.m_errorParams, writing.m_details,
                            writing.m_errorText);
    requirePluginSuccess(updated, std::string("updateObject of ") + kRoundLabel, writing);
    out << "updateObject " << kRoundLabel << " -> " << zelResultText(updated) << "; "
        << zelStoreContents(*store) << '\n';

    // The reported success is checked against the store itself. The object found is also what
    // getObject and deleteObject take as their argument.
    const std::optional<veskx::CObj> stored = store->findObject(kRoundClass, kRoundId);
    if (!stored) {
        throw CZelHostError(std::string("updateObject of ") + kRoundLabel +
                            " reported success, but the store does not hold it");
    }
    CZelVirtualObjectInfo info(kRoundClass, kRoundId);
    CZelVirtualObjectInfo* pInfo = &info;
    nxatlCComPtr<IZelObject> read;
    CZelPluginReporting reading;
    const nxRESULT got =
        plugin.getObject(*stored, pInfo, read, reading.m_nErrorCode, reading.m_errorParams,
                         reading.m_details, reading.m_errorText);
    requirePluginSuccess(got, std::string("getObject of ") + kRoundLabel, reading);
    // A success result alone does not prove that the out pointer was filled, and the field checks
    // below dereference it.
    if (!read)
        throw CZelHostError(std::string("getObject of ") + kRoundLabel + " gave no object");
    for (const auto& [name, value] : fields) {
        // hasField is asked first, so that an absent field and a differing value end in the same
        // error. For model, anything other than "ZR-200" stops the command here.
        if (!read->hasField(name) || !(read->getField(name) == value)) {
            throw CZelHostError(std::string("getObject of ") + kRoundLabel + " gave back field " +
                                name + " without its value \"" + value + "\"");
        }
    }
    out << "getObject " << kRoundLabel << " -> " << zelResultText(got) << ": "
        << zelSafeText(read->getXmlView()->getXmlText().str()) << '\n';

    CZelPluginReporting deleting;
    const nxRESULT deleted =
        plugin.deleteObject(*stored, deleting.m_nErrorCode, deleting.m_errorParams,
                            deleting.m_details, deleting.m_errorText);
    requirePluginSuccess(deleted, std::string("deleteObject of ") + kRoundLabel, deleting);
    out << "deleteObject " << kRoundLabel << " -> " << zelResultText(deleted) << "; "
        << zelStoreContents(*store) << '\n';
}

// From the class factory to the released plugin. Returns only when the
// module says it can be unloaded.
void driveClass(const CZelModuleEntryPoints& entryPoints, const tag_nxGUID& clsid,
                const std::string& what, std::ostream& out) {
    {
        // The enclosing block exists for its end: the pointers are destroyed in reverse order,
        // plugin before factory, and only then is the unload question put. Declared outside it,
        // they would still be held at that moment.
        nxatlCComPtr<nxIClassFactory> factory;
        const nxRESULT found =
            entryPoints.m_pfnGetClassObject(clsid, IID_nxIClassFactory, outPointer(factory));
        requireZelSuccess(found, std::string(kNxDllGetClassObject) + " for " + what);
        if (!factory)
            throw CZelHostError(std::string(kNxDllGetClassObject) + " for " + what +
                                " gave no factory");
        out << kNxDllGetClassObject << " -> " << zelResultText(found) << '\n';

        nxatlCComPtr<IZelObjectStoragePlugin> plugin;
        const nxRESULT created =
            factory->CreateInstance(nullptr, IID_IZelObjectStoragePlugin, outPointer(plugin));
        requireZelSuccess(created, "CreateInstance of " + what + " for IZelObjectStoragePlugin");
        if (!plugin)
            throw CZelHostError("CreateInstance of " + what + " gave no object");
        out << "CreateInstance(no outer object, IZelObjectStoragePlugin) -> "
            << zelResultText(created) << '\n';

        runRound(*plugin, out);
    }
    const nxRESULT canUnload = entryPoints.m_pfnCanUnloadNow();
    // Compared with S_OK exactly, because S_FALSE, the answer of a module still in use, is not a
    // failure code and would slip past an NX_FAILED test.
    if (canUnload != S_OK) {
        throw CZelHostError("nxDllCanUnloadNow answers " + zelResultText(canUnload) +
                            " although the plugin and its factory are released");
    }
    out << "released the plugin and its factory; nxDllCanUnloadNow -> S_OK\n";
}

}  // namespace

int runZelCreateCommand(const CZelHostInvocation& invocation, std::ostream& out) {
    const tag_nxGUID clsid = classArgument(invocation);
    applyZelTraceLevel(invocation, 0);
    const std::string clsidText = zelGuidText(clsid);
    // A class that is not in the table is accepted too: known is then null and the messages show
    // the identifier without a name in parentheses.
    const CZelModuleClass* known = findZelModuleClass(clsid);
    const std::string what =
        "class " + clsidText + (known ? std::string(" (") + known->m_szName + ")" : "");

    // Read-only is enough for a lookup. The session lives to the end of the command, since later
    // error texts still ask it for its location.
    CZelRegistrySession registry(invocation, CZelRegistrySession::EOpen::eReadOnly);
    std::string path;
    const nxRESULT looked = srvLookupModulePath(clsidText, path);
    // Tested ahead of the general failure check, so that an unregistered class gets its own
    // message, which names the registry that was searched.
    if (looked == SRV_E_NOT_REGISTERED) {
        throw CZelHostError("cannot create " + what + ": it is not registered in the registry \"" +
                            zelSafeEcho(registry.location()) + "\"");
    }
    if (NX_FAILED(looked))
        throw CZelHostError("cannot create " + what + ": " + zelRegistryFailure(looked));
    out << what << " is registered with the module " << zelSafeText(path) << " in the registry "
        << zelSafeText(registry.location()) << '\n';
    // A path without a folder would be looked up along the loader's search
    // path and a relative one against the current folder: either could load
    // another file than the one that was registered.
    if (path.empty() || path.front() != '/') {
        // The empty test has to precede front(), which is undefined on an empty string. Both ""
        // and "lib/x.so" end here, while "/lib/x.so" goes on to be loaded.
        throw CZelHostError("cannot create " + what + ": its registered module path '" +
                            zelSafeEcho(path) +
                            "' is not absolute; register the module again with zelhost register");
    }

    // Loading and entry-point failures name the file and carry the loader's
    // text; the class and the registry are added here.
    std::optional<CZelModuleLibrary> library;
    // Holds function pointers into the library, so its members may be called only while the
    // library stays loaded.
    CZelModuleEntryPoints entryPoints;
    try {
        // The optional lets the library be constructed inside the try block, where a failure can
        // be caught and extended, and still be used after it.
        library.emplace(path);
        entryPoints = CZelModuleEntryPoints::resolve(*library);
    } catch (const CZelHostError& e) {
        throw CZelHostError("cannot create " + what + ": " + e.what() + " (registered in \"" +
                            zelSafeEcho(registry.location()) + "\")");
    }
    out << "loaded " << zelSafeText(path) << '\n';
    // On a failure the library's owner keeps a module that still reports
    // something in use mapped under it.
    driveClass(entryPoints, clsid, what, out);
    // Reached only after driveClass has returned, when this command holds no interface pointer
    // into the module any more. A refused close is an error, not a warning.
    if (!library->close()) {
        throw CZelHostError("the module " + zelSafeEcho(path) +
                            " was not unloaded: " + library->lastError());
    }
    out << "unloaded the module\n";
    return kZelHostExitOk;
}

}  // namespace nxzel::host
