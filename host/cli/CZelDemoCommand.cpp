// zelhost demo: loads the module, drives both plugins standalone and aggregated, and unloads it.
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "CZelHostCommands.h"
#include "CZelHostSettings.h"
#include "CZelHostUsageError.h"
#include "host/CZelHostedModule.h"
#include "host/CZelModuleLibrary.h"
#include "host/CZelPluginCalls.h"
#include "host/CZelPluginRound.h"
#include "host/CZelResultText.h"
#include "host/CZelSafeText.h"
#include "nxsrvis/nxIClassFactory.h"
#include "nxsrvis/nxatlCComPtr.h"
#include "tavo/MtMutex.h"
#include "zelStoragePlugin/ZelStoragePluginClassIds.h"

namespace nxzel::host {

namespace {

constexpr int kDemoTraceLevel = 4;

// Numbered steps with indented details, for a person reading along. Every
// line is flushed, so that it lands after the trace lines (standard error)
// of the call it reports when both streams go to one terminal or file. A
// quiet report writes none of them.
class CZelDemoReport {
  public:
    CZelDemoReport(std::ostream& out, bool quiet) : m_out(out), m_bQuiet(quiet) {}

    void step(const std::string& title) {
        ++m_nStep;
        if (m_bQuiet)
            return;
        if (m_nStep > 1)
            m_out << '\n';
        m_out << m_nStep << ". " << title << std::endl;
    }
    void detail(const std::string& text) {
        if (!m_bQuiet)
            m_out << "   " << text << std::endl;
    }
    void line(const std::string& text) {
        if (!m_bQuiet)
            m_out << text << std::endl;
    }
    int steps() const noexcept { return m_nStep; }

  private:
    std::ostream& m_out;
    bool m_bQuiet;
    int m_nStep = 0;
};

// The management objects that the demo writes, reads back and deletes.
const CZelRoundObject kDemoObjects[] = {
    {"Router", "edge-1", {{"hostname", "edge-1.lab"}, {"model", "ZR-200"}}},
    {"Interface", "edge-1-eth0", {{"speed", "10G"}, {"mtu", "9000"}, {"state", "up"}}},
};

void reportRoundStep(CZelDemoReport& report, const CZelRoundStep& step) {
    const std::string result = zelResultText(step.m_result);
    switch (step.m_eKind) {
        case CZelRoundStep::EKind::eAttached:
            report.detail("setZelFramework(a framework with an empty store in memory) -> " +
                          result);
            break;
        case CZelRoundStep::EKind::eUpdated:
            report.detail("updateObject " + step.m_pObject->label() + " (" +
                          std::to_string(step.m_pObject->m_fields.size()) + " fields) -> " +
                          result + "; " + step.m_storeContents);
            break;
        case CZelRoundStep::EKind::eRead:
            report.detail("getObject " + step.m_pObject->label() + " -> " + result + ":");
            report.detail("    " + zelSafeMessage(step.m_text));
            break;
        case CZelRoundStep::EKind::eDeleted:
            report.detail("deleteObject " + step.m_pObject->label() + " -> " + result + "; " +
                          step.m_storeContents);
            break;
        case CZelRoundStep::EKind::eRefused:
            report.detail("deleteObject " + step.m_pObject->label() +
                          " again, now that it is not stored -> " + result + ", as it should:");
            report.detail("    " + zelSafeMessage(step.m_text));
            break;
    }
}

// Creates one plugin object of the class through its factory, standalone or
// aggregated, writes, reads and deletes the demo objects through it, makes
// one call that must fail, and releases it again.
void runPluginSession(CZelDemoReport& report, const CZelHostedModule& module,
                      const CZelModuleClass& moduleClass, nxIClassFactory& factory,
                      CZelPluginInstance::EMode mode) {
    const bool aggregated = mode == CZelPluginInstance::EMode::eAggregated;
    const std::string className = moduleClass.m_szName;
    report.step(className +
                (aggregated ? ", aggregated inside an outer object of the host" : ", standalone"));

    CZelPluginInstance instance(factory, mode, className);
    if (!aggregated) {
        report.detail("CreateInstance(no outer object, IZelObjectStoragePlugin) -> " +
                      zelResultText(instance.created()));
    } else {
        report.detail("CreateInstance(the host's outer object, nxIUnknown) -> " +
                      zelResultText(instance.created()));
        report.detail(
            "the outer object hands out the plugin interface of the object inside it, and the "
            "plugin answers nxIUnknown with the outer object");
    }

    runZelPluginRound(instance.plugin(), kDemoObjects, EZelRoundEnd::eDeleteAgain,
                      [&report](const CZelRoundStep& step) { reportRoundStep(report, step); });

    instance.release();
    const nxRESULT canUnload = module.entryPoints().m_pfnCanUnloadNow();
    report.detail(std::string("released the plugin") + (aggregated ? " and the outer object" : "") +
                  "; nxDllCanUnloadNow -> " + zelResultText(canUnload) +
                  (canUnload == S_FALSE ? " (the host still holds the class factories)" : ""));
}

// Steps 2 to the release of the factories: everything the demo does with the
// loaded module. Returns only when the module says it can be unloaded.
void driveModule(CZelDemoReport& report, const CZelHostedModule& module) {
    const CZelModuleEntryPoints& entryPoints = module.entryPoints();
    {
        report.step("Get the class factories");
        std::vector<nxatlCComPtr<nxIClassFactory>> factories;
        for (const CZelModuleClass& moduleClass : kZelModuleClasses) {
            nxRESULT result = S_OK;
            nxatlCComPtr<nxIClassFactory> factory =
                module.classFactory(moduleClass.m_clsid, moduleClass.m_szName, &result);
            report.detail(std::string(moduleClass.m_szName) + " " +
                          zelGuidText(moduleClass.m_clsid) + ": nxDllGetClassObject -> " +
                          zelResultText(result));
            factories.push_back(std::move(factory));
        }
        nxatlCComPtr<nxIClassFactory> again =
            module.classFactory(kZelFastPassClass.m_clsid, "CZelFastPass, asked again");
        if (again.get() != factories.front().get()) {
            throw CZelHostError(
                "a second nxDllGetClassObject for CZelFastPass gave another factory");
        }
        again.reset();
        report.detail("asking again for CZelFastPass gives the same factory: one per class");
        const nxRESULT canUnload = entryPoints.m_pfnCanUnloadNow();
        report.detail("nxDllCanUnloadNow -> " + zelResultText(canUnload) +
                      (canUnload == S_FALSE ? " while the host holds factories" : ""));

        for (std::size_t i = 0; i < factories.size(); ++i) {
            for (const auto mode :
                 {CZelPluginInstance::EMode::eStandalone, CZelPluginInstance::EMode::eAggregated})
                runPluginSession(report, module, kZelModuleClasses[i], *factories[i], mode);
        }

        report.step("Release the class factories");
    }
    module.requireUnloadable("the host released everything; the module is not unloaded");
    report.detail("nxDllCanUnloadNow -> S_OK: no object, factory or server lock is left");
}

}  // namespace

int runZelDemoCommand(const CZelHostInvocation& invocation, std::ostream& out) {
    const std::string path = zelModulePath(invocation);
    const int traceLevel = applyZelTraceLevel(invocation, kDemoTraceLevel);

    const bool quiet = zelQuiet(invocation);
    CZelDemoReport report(out, quiet);
    report.line("zelhost demo: the storage-plugin module, step by step.");
    report.line(traceLevel > 0 ? "The module's trace goes to standard error, levels 1 to " +
                                     std::to_string(traceLevel) + ".\n"
                               : "The module's trace is off.\n");

    const long mutexesBeforeLoad = MtMutexLiveCount();
    report.step("Load the module");
    CZelHostedModule module(path);
    const long mutexesOfModule = MtMutexLiveCount() - mutexesBeforeLoad;
    report.detail(zelSafeText(path) + ": loaded");
    const CZelModuleEntryPoints& entryPoints = module.entryPoints();
    std::string found = "entry points found: nxDllGetClassObject, nxDllCanUnloadNow";
    if (entryPoints.m_pfnRegisterServer)
        found += ", nxDllRegisterServer";
    if (entryPoints.m_pfnUnregisterServer)
        found += ", nxDllUnregisterServer";
    report.detail(found);
    const nxRESULT canUnloadAfterLoad = entryPoints.m_pfnCanUnloadNow();
    report.detail("nxDllCanUnloadNow -> " + zelResultText(canUnloadAfterLoad) +
                  (canUnloadAfterLoad == S_OK ? ": nothing of the module is in use yet" : ""));

    driveModule(report, module);

    report.step("Unload the module");
    module.unload();
    if (CZelModuleLibrary::isLoaded(path)) {
        report.detail("dlclose -> done, but the system keeps the module mapped in this process");
        if (quiet)
            out << "demo: all " << report.steps() << " steps as expected\n";
        return kZelHostExitOk;
    }
    const long mutexesLeft = MtMutexLiveCount() - mutexesBeforeLoad;
    if (mutexesLeft != 0) {
        throw CZelHostError("the module was unmapped but left " + std::to_string(mutexesLeft) +
                            " of its mutexes alive: its stop did not run to the end");
    }
    report.detail("dlclose -> done: the module is no longer mapped, and its stop destroyed the " +
                  std::to_string(mutexesOfModule) + " mutexes its start made");
    if (quiet)
        out << "demo: all " << report.steps() << " steps as expected\n";
    return kZelHostExitOk;
}

}  // namespace nxzel::host
