// zelhost demo: loads the module, drives both plugins standalone and aggregated, and unloads it.
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "host/CZelHostCommands.h"
#include "host/CZelHostError.h"
#include "host/CZelHostOuterObject.h"
#include "host/CZelHostSettings.h"
#include "host/CZelModuleEntryPoints.h"
#include "host/CZelModuleLibrary.h"
#include "host/CZelPluginCalls.h"
#include "host/CZelResultText.h"
#include "host/CZelSafeText.h"
#include "nxsrvis/nxIClassFactory.h"
#include "nxsrvis/nxatlCComPtr.h"
#include "nxzelclient/CZelString.h"
#include "nxzelserver/CZelVirtualObjectInfo.h"
#include "nxzelserverhandlers/CZelFrameworkFactory.h"
#include "nxzelserverhandlers/IZelObjectStoragePlugin.h"
#include "tavo/MtMutex.h"
#include "veskx/CObj.h"
#include "zelStoragePlugin/ZelStoragePluginClassIds.h"

namespace nxzel::host {

namespace {

// Walks a reader through the life of the plugin module and stops with an exception at the first
// check that does not hold. runZelDemoCommand loads the module and resolves its entry points,
// driveModule fetches a factory for each known class, and runPluginSession drives each class
// twice, standalone and aggregated, over a store of its own. The functions share one
// CZelDemoReport, which keeps the step numbers continuous. Plugins are released within their
// session, the factories after the last session, and the library is closed at the end. Mutex
// counts taken before loading and after closing show whether the module cleaned up.
constexpr int kDemoTraceLevel = 4;

// Numbered steps with indented details, for a person reading along. Every
// line is flushed, so that it lands after the trace lines (standard error)
// of the call it reports when both streams go to one terminal or file.
class CZelDemoReport {
  public:
    explicit CZelDemoReport(std::ostream& out) : m_out(out) {}

    void step(const std::string& title) {
        // The blank line separates steps, so the first one, with m_nStep still 0, gets none.
        if (m_nStep > 0)
            m_out << '\n';
        ++m_nStep;
        m_out << m_nStep << ". " << title << std::endl;
    }
    void detail(const std::string& text) { m_out << "   " << text << std::endl; }
    void line(const std::string& text) { m_out << text << std::endl; }

  private:
    // Borrowed, so the stream has to outlive the report.
    std::ostream& m_out;
    int m_nStep = 0;
};

// A management object that the demo writes, reads back and deletes.
struct CZelDemoObject {
    // The C strings here and in m_fields are borrowed. demoObjects fills them with literals, which
    // live as long as the program.
    const char* m_szClass;
    const char* m_szId;
    std::vector<std::pair<const char*, const char*>> m_fields;

    // Used in reports and error texts, for example "Router edge-1".
    std::string label() const { return std::string(m_szClass) + " " + m_szId; }
};

const std::vector<CZelDemoObject>& demoObjects() {
    // Built once, on the first call, and handed out by reference, so the write, read and delete
    // loops go over the same objects in the same order.
    static const std::vector<CZelDemoObject> objects = {
        {"Router", "edge-1", {{"hostname", "edge-1.lab"}, {"model", "ZR-200"}}},
        {"Interface", "edge-1-eth0", {{"speed", "10G"}, {"mtu", "9000"}, {"state", "up"}}},
    };
    return objects;
}

nxatlCComPtr<IZelObject> makeFrameworkObject(const CZelDemoObject& object) {
    // The class goes in at creation and the id as meta information, not as a field.
    // runPluginSession later looks the object up in the store by these same two values.
    nxatlCComPtr<IZelObject> zelObject = CreateZelFrameworkObject(object.m_szClass);
    zelObject->setMetaInfo("id", object.m_szId);
    for (const auto& [name, value] : object.m_fields)
        zelObject->setField(name, value);
    return zelObject;
}

// The object read back must carry every field that was written.
void requireSameFields(const CZelDemoObject& object, IZelObject& read) {
    // Only the listed fields are compared, so extra fields in the object read back are accepted.
    // For Interface edge-1-eth0 the loop checks speed, mtu and state.
    for (const auto& [name, value] : object.m_fields) {
        if (!read.hasField(name) || !(read.getField(name) == value)) {
            throw CZelHostError("getObject of " + object.label() + " gave back field " + name +
                                " without its value \"" + value + "\"");
        }
    }
}

// Creates one plugin object of the class through its factory, standalone or
// aggregated, writes, reads and deletes the demo objects through it, makes
// one call that must fail, and releases it again.
void runPluginSession(CZelDemoReport& report, const CZelModuleEntryPoints& entryPoints,
                      const CZelModuleClass& moduleClass, nxIClassFactory& factory,
                      bool aggregated) {
    const std::string className = moduleClass.m_szName;
    report.step(className +
                (aggregated ? ", aggregated inside an outer object of the host" : ", standalone"));

    // Declared before plugin on purpose of order: when an exception unwinds the function, the
    // plugin reference goes first, while the outer object around it is still held.
    nxatlCComPtr<nxIUnknown> outer;
    nxatlCComPtr<IZelObjectStoragePlugin> plugin;
    if (!aggregated) {
        requireZelSuccess(
            factory.CreateInstance(nullptr, IID_IZelObjectStoragePlugin, outPointer(plugin)),
            "CreateInstance of " + className);
        if (!plugin)
            throw CZelHostError("CreateInstance of " + className + " gave no object");
        report.detail("CreateInstance(no outer object, IZelObjectStoragePlugin) -> S_OK");
    } else {
        // Aggregation begins with the outer object. The plugin interface is then requested from
        // outer and not from the factory, which also shows that outer passes the query on to the
        // object inside.
        requireZelSuccess(CZelHostOuterObject::create(factory, outer),
                          "CreateInstance of " + className + " inside an outer object");
        report.detail("CreateInstance(the host's outer object, nxIUnknown) -> S_OK");
        requireZelSuccess(outer->QueryInterface(IID_IZelObjectStoragePlugin, outPointer(plugin)),
                          "QueryInterface of the outer object for IZelObjectStoragePlugin");
        nxatlCComPtr<nxIUnknown> identity;
        requireZelSuccess(plugin->QueryInterface(IID_nxIUnknown, outPointer(identity)),
                          "QueryInterface of the aggregated plugin for nxIUnknown");
        // By the COM identity rule an aggregated object answers nxIUnknown with the pointer of its
        // outer object, so the raw pointers must be equal. With its own pointer the plugin would
        // look like a second, separate object to its callers.
        if (identity.get() != outer.get()) {
            throw CZelHostError("the aggregated " + className +
                                " does not answer nxIUnknown with its outer object");
        }
        report.detail(
            "the outer object hands out the plugin interface of the object inside it, and the "
            "plugin answers nxIUnknown with the outer object");
    }

    // Each session starts with an empty store, so nothing written by an earlier one can affect its
    // results. The host keeps this reference to look into the store directly.
    nxatlCComPtr<IZelObjectStore> store = CreateZelMemoryStore();
    nxatlCComPtr<IZelFramework> framework = CreateZelFramework(store);
    const nxRESULT attached = plugin->setZelFramework(framework);
    requireZelSuccess(attached, "setZelFramework");
    report.detail("setZelFramework(a framework with an empty store in memory) -> " +
                  zelResultText(attached));

    // Writing, reading and deleting are separate passes, so both objects are in the store together
    // before the first is read, and the plugin has to pick the right one of two.
    for (const CZelDemoObject& object : demoObjects()) {
        CZelPluginReporting reporting;
        const nxRESULT result = plugin->updateObject(
            makeFrameworkObject(object), reporting.m_nErrorCode, reporting.m_errorParams,
            reporting.m_details, reporting.m_errorText);
        requirePluginSuccess(result, "updateObject of " + object.label(), reporting);
        report.detail("updateObject " + object.label() + " (" +
                      std::to_string(object.m_fields.size()) + " fields) -> " +
                      zelResultText(result) + "; " + zelStoreContents(*store));
    }

    for (const CZelDemoObject& object : demoObjects()) {
        // The store is asked directly, which confirms the write independently of the plugin and
        // yields the object that getObject takes.
        const std::optional<veskx::CObj> stored =
            store->findObject(object.m_szClass, object.m_szId);
        if (!stored)
            throw CZelHostError("the store does not hold " + object.label());
        CZelVirtualObjectInfo info(object.m_szClass, object.m_szId);
        CZelVirtualObjectInfo* pInfo = &info;
        nxatlCComPtr<IZelObject> read;
        CZelPluginReporting reporting;
        const nxRESULT result =
            plugin->getObject(*stored, pInfo, read, reporting.m_nErrorCode, reporting.m_errorParams,
                              reporting.m_details, reporting.m_errorText);
        requirePluginSuccess(result, "getObject of " + object.label(), reporting);
        // Guards the dereference in the next check, as a success result does not guarantee a
        // filled pointer.
        if (!read)
            throw CZelHostError("getObject of " + object.label() + " gave no object");
        requireSameFields(object, *read);
        const CZelString xml = read->getXmlView()->getXmlText();
        report.detail("getObject " + object.label() + " -> " + zelResultText(result) + ":");
        report.detail("    " + zelSafeMessage(xml.str()));
    }

    for (const CZelDemoObject& object : demoObjects()) {
        // Looked up afresh in this pass. Once Router edge-1 is deleted, Interface edge-1-eth0 must
        // still be found, so a delete that removed both would stop the demo here.
        const std::optional<veskx::CObj> stored =
            store->findObject(object.m_szClass, object.m_szId);
        if (!stored)
            throw CZelHostError("the store does not hold " + object.label());
        CZelPluginReporting reporting;
        const nxRESULT result =
            plugin->deleteObject(*stored, reporting.m_nErrorCode, reporting.m_errorParams,
                                 reporting.m_details, reporting.m_errorText);
        requirePluginSuccess(result, "deleteObject of " + object.label(), reporting);
        report.detail("deleteObject " + object.label() + " -> " + zelResultText(result) + "; " +
                      zelStoreContents(*store));
    }

    // The loop above has deleted this object, so the call below names one that was stored and is
    // now gone.
    const CZelDemoObject& gone = demoObjects().front();
    CZelPluginReporting reporting;
    // The argument is built from class and id by hand, because the store no longer has an object
    // to return for them.
    const nxRESULT failed =
        plugin->deleteObject(veskx::CObj(gone.m_szClass, gone.m_szId), reporting.m_nErrorCode,
                             reporting.m_errorParams, reporting.m_details, reporting.m_errorText);
    // The test is reversed here: success is the error. Any failure code is accepted and shown
    // together with what the plugin reported about it.
    if (NX_SUCCEEDED(failed)) {
        throw CZelHostError(
            "deleteObject of " + gone.label() +
            ", which is no longer stored, reported success: " + zelResultText(failed));
    }
    report.detail("deleteObject " + gone.label() + " again, now that it is not stored -> " +
                  zelResultText(failed) + ", as it should:");
    report.detail("    " + zelSafeMessage(reporting.describe()));

    // Reset by hand, because the unload question below is asked before the locals go out of scope.
    // The plugin goes before the outer object that contains it; in a standalone session outer is
    // null already.
    plugin.reset();
    outer.reset();
    // Reported but not enforced: driveModule still holds the factories, so S_FALSE is the expected
    // answer at this point.
    const nxRESULT canUnload = entryPoints.m_pfnCanUnloadNow();
    report.detail(std::string("released the plugin") + (aggregated ? " and the outer object" : "") +
                  "; nxDllCanUnloadNow -> " + zelResultText(canUnload) +
                  (canUnload == S_FALSE ? " (the host still holds the class factories)" : ""));
}

// Steps 2 to the release of the factories: everything the demo does with the
// loaded module. Returns only when the module says it can be unloaded.
void driveModule(CZelDemoReport& report, const CZelModuleEntryPoints& entryPoints) {
    {
        report.step("Get the class factories");
        // Filled in the order of kZelModuleClasses, because the session loop pairs a factory with
        // its class by index. The enclosing block ends the vector's life before the final unload
        // check.
        std::vector<nxatlCComPtr<nxIClassFactory>> factories;
        for (const CZelModuleClass& moduleClass : kZelModuleClasses) {
            nxatlCComPtr<nxIClassFactory> factory;
            const nxRESULT result = entryPoints.m_pfnGetClassObject(
                moduleClass.m_clsid, IID_nxIClassFactory, outPointer(factory));
            requireZelSuccess(result,
                              std::string("nxDllGetClassObject for ") + moduleClass.m_szName);
            if (!factory) {
                throw CZelHostError(std::string("nxDllGetClassObject for ") + moduleClass.m_szName +
                                    " gave no factory");
            }
            report.detail(std::string(moduleClass.m_szName) + " " +
                          zelGuidText(moduleClass.m_clsid) + ": nxDllGetClassObject -> " +
                          zelResultText(result));
            // Moving hands the reference over to the vector instead of adding a second one.
            factories.push_back(std::move(factory));
        }
        nxatlCComPtr<nxIClassFactory> again;
        requireZelSuccess(entryPoints.m_pfnGetClassObject(kZelFastPassClass.m_clsid,
                                                          IID_nxIClassFactory, outPointer(again)),
                          "the second nxDllGetClassObject for CZelFastPass");
        // Compares with the first factory, which is right only as long as CZelFastPass is the
        // first entry of kZelModuleClasses. Reordering that table means changing this check.
        if (again.get() != factories.front().get()) {
            throw CZelHostError(
                "a second nxDllGetClassObject for CZelFastPass gave another factory");
        }
        // From here on the vector alone holds the factories.
        again.reset();
        report.detail("asking again for CZelFastPass gives the same factory: one per class");
        const nxRESULT canUnload = entryPoints.m_pfnCanUnloadNow();
        report.detail("nxDllCanUnloadNow -> " + zelResultText(canUnload) +
                      (canUnload == S_FALSE ? " while the host holds factories" : ""));

        // The same factory serves both runs of a class, so the aggregated session also shows that
        // the factory still works after a standalone plugin has come and gone.
        for (std::size_t i = 0; i < factories.size(); ++i) {
            runPluginSession(report, entryPoints, kZelModuleClasses[i], *factories[i], false);
            runPluginSession(report, entryPoints, kZelModuleClasses[i], *factories[i], true);
        }

        // The heading is printed while the factories are still held. They are released at the
        // closing brace, so trace lines from that release appear under this step.
        report.step("Release the class factories");
    }
    // Unlike the earlier answers, this one decides: anything but S_OK throws, and
    // runZelDemoCommand then does not reach its close() call.
    const nxRESULT canUnload = entryPoints.m_pfnCanUnloadNow();
    if (canUnload != S_OK) {
        throw CZelHostError("nxDllCanUnloadNow answers " + zelResultText(canUnload) +
                            " although the host released everything; the module is not unloaded");
    }
    report.detail("nxDllCanUnloadNow -> S_OK: no object, factory or server lock is left");
}

}  // namespace

int runZelDemoCommand(const CZelHostInvocation& invocation, std::ostream& out) {
    const std::string path = zelModulePath(invocation);
    // Set before the module is loaded, so that it already applies during the load. The returned
    // level selects the text below: 4 prints "levels 1 to 4", and 0 prints that the trace is off.
    const int traceLevel = applyZelTraceLevel(invocation, kDemoTraceLevel);

    CZelDemoReport report(out);
    report.line("zelhost demo: the storage-plugin module, step by step.");
    report.line(traceLevel > 0 ? "The module's trace goes to standard error, levels 1 to " +
                                     std::to_string(traceLevel) + ".\n"
                               : "The module's trace is off.\n");

    // The baseline has to be read before the load. With 3 mutexes alive before it and 8 after,
    // mutexesOfModule is 5, and after the unload the count must be back at 3.
    const long mutexesBeforeLoad = MtMutexLiveCount();
    report.step("Load the module");
    CZelModuleLibrary library(path);
    const long mutexesOfModule = MtMutexLiveCount() - mutexesBeforeLoad;
    report.detail(zelSafeText(path) + ": loaded");
    const CZelModuleEntryPoints entryPoints = CZelModuleEntryPoints::resolve(library);
    std::string found = "entry points found: nxDllGetClassObject, nxDllCanUnloadNow";
    // The two registration entry points are optional. A null pointer only leaves the name out of
    // the list, and the demo calls neither of them.
    if (entryPoints.m_pfnRegisterServer)
        found += ", nxDllRegisterServer";
    if (entryPoints.m_pfnUnregisterServer)
        found += ", nxDllUnregisterServer";
    report.detail(found);
    // Nothing has been requested from the module yet, so S_OK is expected. Another answer is
    // printed without the remark and does not stop the demo.
    const nxRESULT canUnloadAfterLoad = entryPoints.m_pfnCanUnloadNow();
    report.detail("nxDllCanUnloadNow -> " + zelResultText(canUnloadAfterLoad) +
                  (canUnloadAfterLoad == S_OK ? ": nothing of the module is in use yet" : ""));

    // On a failure the library's owner keeps a module that still reports
    // something in use mapped under it.
    driveModule(report, entryPoints);

    report.step("Unload the module");
    if (!library.close()) {
        throw CZelHostError("the module " + zelSafeEcho(path) +
                            " was not unloaded: " + library.lastError());
    }
    // A successful dlclose does not have to unmap a library, for instance when another handle to
    // it is open. Its stop may then not have run, so the mutex check is skipped and the demo still
    // ends well.
    if (CZelModuleLibrary::isLoaded(path)) {
        report.detail("dlclose -> done, but the system keeps the module mapped in this process");
        return kZelHostExitOk;
    }
    // Measured against the baseline and not against zero, since mutexes that were alive before the
    // load do not belong to the module. With 3 before and 4 now, one was left behind.
    const long mutexesLeft = MtMutexLiveCount() - mutexesBeforeLoad;
    if (mutexesLeft != 0) {
        throw CZelHostError("the module was unmapped but left " + std::to_string(mutexesLeft) +
                            " of its mutexes alive: its stop did not run to the end");
    }
    report.detail("dlclose -> done: the module is no longer mapped, and its stop destroyed the " +
                  std::to_string(mutexesOfModule) + " mutexes its start made");
    return kZelHostExitOk;
}

}  // namespace nxzel::host
