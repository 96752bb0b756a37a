// zelhost create: a storage plugin made from its class identifier alone, through the registry.
#include <optional>
#include <ostream>
#include <string>

#include "CZelHostCommands.h"
#include "CZelHostSettings.h"
#include "CZelHostUsageError.h"
#include "host/CZelHostedModule.h"
#include "host/CZelPluginCalls.h"
#include "host/CZelPluginRound.h"
#include "host/CZelRegistrySession.h"
#include "host/CZelResultText.h"
#include "host/CZelSafeText.h"
#include "nxsrvis/nxGUIDString.h"
#include "nxsrvis/nxIClassFactory.h"
#include "nxsrvis/nxatlCComPtr.h"
#include "nxsrvis/srvRegistry.h"
#include "zelStoragePlugin/ZelStoragePluginClassIds.h"

namespace nxzel::host {

namespace {

// A class identifier with or without its braces, hex digits in either case.
tag_nxGUID classArgument(const CZelHostInvocation& invocation) {
    const std::string& word = invocation.arguments().front();
    const bool bare = word.size() == 36 && word.find_first_of("{}") == std::string::npos;
    const std::optional<tag_nxGUID> clsid = nxGUIDFromString(bare ? "{" + word + "}" : word);
    if (!clsid) {
        throw CZelHostUsageError("'" + zelSafeEcho(word) +
                                 "' is not a class identifier; write one as "
                                 "{8568AEE8-B84B-42AA-8B98-57ECDB2DA133}");
    }
    return *clsid;
}

// The one object create writes, reads back and deletes.
const CZelRoundObject kRoundObjects[] = {
    {"Router", "edge-1", {{"hostname", "edge-1.lab"}, {"model", "ZR-200"}}},
};

void writeRoundStep(const CZelRoundStep& step, std::ostream& out) {
    const std::string result = zelResultText(step.m_result);
    switch (step.m_eKind) {
        case CZelRoundStep::EKind::eAttached:
            out << "setZelFramework(a framework around an empty memory store) -> " << result
                << '\n';
            break;
        case CZelRoundStep::EKind::eUpdated:
            out << "updateObject " << step.m_pObject->label() << " -> " << result << "; "
                << step.m_storeContents << '\n';
            break;
        case CZelRoundStep::EKind::eRead:
            out << "getObject " << step.m_pObject->label() << " -> " << result << ": "
                << zelSafeText(step.m_text) << '\n';
            break;
        case CZelRoundStep::EKind::eDeleted:
            out << "deleteObject " << step.m_pObject->label() << " -> " << result << "; "
                << step.m_storeContents << '\n';
            break;
        case CZelRoundStep::EKind::eRefused:
            break;  // create does not delete twice
    }
}

// From the class factory to the released plugin. Returns only when the
// module says it can be unloaded.
void driveClass(const CZelHostedModule& module, const tag_nxGUID& clsid, const std::string& what,
                std::ostream& out) {
    {
        nxRESULT found = S_OK;
        const nxatlCComPtr<nxIClassFactory> factory = module.classFactory(clsid, what, &found);
        out << kNxDllGetClassObject << " -> " << zelResultText(found) << '\n';

        CZelPluginInstance instance(*factory, CZelPluginInstance::EMode::eStandalone, what);
        out << "CreateInstance(no outer object, IZelObjectStoragePlugin) -> "
            << zelResultText(instance.created()) << '\n';
        runZelPluginRound(instance.plugin(), kRoundObjects, EZelRoundEnd::eDeleted,
                          [&out](const CZelRoundStep& step) { writeRoundStep(step, out); });
    }
    module.requireUnloadable("the plugin and its factory are released");
    out << "released the plugin and its factory; nxDllCanUnloadNow -> S_OK\n";
}

// Loads the module, drives the class and unloads the module. Loading and
// entry-point failures name the file and carry the loader's text; the class
// and origin (where the path came from) are added here.
int createFrom(const std::string& path, const tag_nxGUID& clsid, const std::string& what,
               std::ostream& out, std::ostream& result, bool quiet, const std::string& origin) {
    std::optional<CZelHostedModule> module;
    try {
        module.emplace(path);
    } catch (const CZelHostError& e) {
        throw CZelHostError("cannot create " + what + ": " + e.what() + origin);
    }
    out << "loaded " << zelSafeText(path) << '\n';
    driveClass(*module, clsid, what, out);
    module->unload();
    out << "unloaded the module\n";
    if (quiet)
        result << what << ": created, one object written, read and deleted, module unloaded\n";
    return kZelHostExitOk;
}

}  // namespace

int runZelCreateCommand(const CZelHostInvocation& invocation, std::ostream& result) {
    const tag_nxGUID clsid = classArgument(invocation);
    applyZelTraceLevel(invocation, 0);
    const bool quiet = zelQuiet(invocation);
    // With --quiet, the steps are left out and only the last line is shown.
    std::ostream nowhere(nullptr);
    std::ostream& out = quiet ? nowhere : result;
    const std::string clsidText = zelGuidText(clsid);
    const CZelModuleClass* known = findZelModuleClass(clsid);
    const std::string what =
        "class " + clsidText + (known ? std::string(" (") + known->m_szName + ")" : "");

    std::string path;
    if (invocation.has("--module")) {
        // The named module instead of the registered one; the registry is
        // not read.
        path = zelModulePath(invocation);
        out << what << ": the module " << zelSafeText(path) << " is given with --module\n";
    } else {
        CZelRegistrySession registry(zelRegistryOption(invocation),
                                     CZelRegistrySession::EOpen::eReadOnly,
                                     zelCommandNotice(invocation));
        const nxRESULT looked = srvLookupModulePath(clsidText, path);
        if (looked == SRV_E_NOT_REGISTERED) {
            throw CZelHostError("cannot create " + what +
                                ": it is not registered in the registry \"" +
                                zelSafeEcho(registry.location()) + "\"");
        }
        if (NX_FAILED(looked))
            throw CZelHostError("cannot create " + what + ": " + zelRegistryFailure(looked));
        out << what << " is registered with the module " << zelSafeText(path) << " in the registry "
            << zelSafeText(registry.location()) << '\n';
        // A path without a folder would be looked up along the loader's
        // search path and a relative one against the current folder: either
        // could load another file than the one that was registered.
        if (path.empty() || path.front() != '/') {
            throw CZelHostError(
                "cannot create " + what + ": its registered module path '" + zelSafeEcho(path) +
                "' is not absolute; register the module again with zelhost register");
        }
        return createFrom(path, clsid, what, out, result, quiet,
                          " (registered in \"" + zelSafeEcho(registry.location()) + "\")");
    }
    return createFrom(path, clsid, what, out, result, quiet, "");
}

}  // namespace nxzel::host
