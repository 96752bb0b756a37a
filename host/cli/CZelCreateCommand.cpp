// zelhost create: a storage plugin made from its class identifier alone, through the registry.
#include <cstddef>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "CZelHostCommands.h"
#include "CZelHostSettings.h"
#include "CZelHostUsageError.h"
#include "host/CZelHostFramework.h"
#include "host/CZelHostSchema.h"
#include "host/CZelHostedModule.h"
#include "host/CZelPathTrust.h"
#include "host/CZelPluginCalls.h"
#include "host/CZelPluginRound.h"
#include "host/CZelRegistrySession.h"
#include "host/CZelResultText.h"
#include "host/CZelSafeText.h"
#include "host/IZelObjectDatabase.h"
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

// Where the round keeps its objects: a store in memory, or the management
// database that the invocation names (--db, ZEL_DB), on which the whole
// round is one transaction that is rolled back, so that the database keeps
// what it held, an object that has the round's identifier included.
class CZelRoundStore {
  public:
    explicit CZelRoundStore(const CZelHostInvocation& invocation) {
        if (!zelDatabaseGiven(invocation))
            return;
        m_pDatabase = zelOpenObjectDatabase(invocation);
        const std::optional<std::string> schemaFile = zelSchemaOption(invocation);
        m_pFramework = CZelHostFramework::create(
            m_pDatabase, schemaFile ? loadZelSchema(*schemaFile) : zelDefaultSchema());
        // The round's transaction opens here, so that a database that cannot
        // be written is told before any module is loaded.
        m_pDatabase->begin();
    }
    CZelRoundStore(const CZelRoundStore&) = delete;
    CZelRoundStore& operator=(const CZelRoundStore&) = delete;
    ~CZelRoundStore() { rollback(); }

    // What setZelFramework is given, for the step line.
    std::string frameworkText() const {
        return m_pDatabase ? "the host's framework on the database " +
                                 zelSafeText(m_pDatabase->location()) + ", in a transaction"
                           : "a framework around an empty memory store";
    }

    // Where the round ran, for the result line.
    std::string whereText() const {
        return m_pDatabase
                   ? " on the database " + zelSafeText(m_pDatabase->location()) + " (rolled back)"
                   : " in memory";
    }

    // Runs the round on this store.
    void run(IZelObjectStoragePlugin& plugin, const CZelRoundReport& report) {
        if (!m_pDatabase) {
            runZelPluginRound(plugin, kRoundObjects, EZelRoundEnd::eDeleted, report);
            return;
        }
        runZelPluginRound(plugin, nxatlCComPtr<IZelFramework>(m_pFramework.get()), kRoundObjects,
                          EZelRoundEnd::eDeleted, report);
    }

    // Drops the round's writes; tells so when there were any to drop.
    void finish(std::ostream& out) {
        if (!m_pDatabase || !m_pDatabase->inTransaction())
            return;
        m_pDatabase->rollback();
        const std::size_t count = m_pDatabase->listObjects().size();
        out << "rolled the round back; the database holds what it held before: " << count
            << (count == 1 ? " object" : " objects") << '\n';
    }

  private:
    void rollback() noexcept {
        try {
            if (m_pDatabase && m_pDatabase->inTransaction())
                m_pDatabase->rollback();
        } catch (...) {
            // Closing the database rolls the transaction back all the same.
        }
    }

    std::shared_ptr<IZelObjectDatabase> m_pDatabase;
    nxatlCComPtr<CZelHostFramework> m_pFramework;
};

void writeRoundStep(const CZelRoundStep& step, const CZelRoundStore& store, std::ostream& out) {
    const std::string result = zelResultText(step.m_result);
    switch (step.m_eKind) {
        case CZelRoundStep::EKind::eAttached:
            out << "setZelFramework(" << store.frameworkText() << ") -> " << result << '\n';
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
                CZelRoundStore& store, std::ostream& out) {
    {
        nxRESULT found = S_OK;
        const nxatlCComPtr<nxIClassFactory> factory = module.classFactory(clsid, what, &found);
        out << kNxDllGetClassObject << " -> " << zelResultText(found) << '\n';

        CZelPluginInstance instance(*factory, CZelPluginInstance::EMode::eStandalone, what);
        out << "CreateInstance(no outer object, IZelObjectStoragePlugin) -> "
            << zelResultText(instance.created()) << '\n';
        store.run(instance.plugin(),
                  [&](const CZelRoundStep& step) { writeRoundStep(step, store, out); });
    }
    store.finish(out);
    module.requireUnloadable("the plugin and its factory are released");
    out << "released the plugin and its factory; nxDllCanUnloadNow -> S_OK\n";
}

// Loads the module, drives the class and unloads the module. Loading and
// entry-point failures name the file and carry the loader's text; the class
// and origin (where the path came from) are added here.
int createFrom(const std::string& path, const tag_nxGUID& clsid, const std::string& what,
               CZelRoundStore& store, std::ostream& out, std::ostream& result, bool quiet,
               const std::string& origin) {
    std::optional<CZelHostedModule> module;
    try {
        module.emplace(path);
    } catch (const CZelHostError& e) {
        throw CZelHostError("cannot create " + what + ": " + e.what() + origin);
    }
    out << "loaded " << zelSafeText(path) << '\n';
    driveClass(*module, clsid, what, store, out);
    module->unload();
    out << "unloaded the module\n";
    if (quiet)
        result << what << ": created, one object written, read and deleted" << store.whereText()
               << ", module unloaded\n";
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
    // The database is opened before any module is loaded, so that one that
    // cannot be used is told first.
    CZelRoundStore store(invocation);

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
        // The registry names the file that is loaded and run: one that
        // another user could change would let that user choose it.
        if (const std::optional<std::string> problem = zelOthersMayChange(registry.location())) {
            throw CZelHostError("cannot create " + what + " through the registry \"" +
                                zelSafeEcho(registry.location()) + "\": " + zelSafeEcho(*problem) +
                                ", so another user could choose the module it loads; make it "
                                "writable by its owner alone, or name the module with --module");
        }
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
        return createFrom(path, clsid, what, store, out, result, quiet,
                          " (registered in \"" + zelSafeEcho(registry.location()) + "\")");
    }
    return createFrom(path, clsid, what, store, out, result, quiet, "");
}

}  // namespace nxzel::host
