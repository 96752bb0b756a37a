// The create round: from a class identifier through the registry to a plugin, one object and an
// unloaded module.
#include "host/CZelCreateRound.h"

#include <optional>
#include <string>
#include <utility>

#include "CZelPluginSession.h"
#include "host/CZelHostFramework.h"
#include "host/CZelHostSchema.h"
#include "host/CZelHostedModule.h"
#include "host/CZelModuleEntryPoints.h"
#include "host/CZelObjectService.h"
#include "host/CZelPathTrust.h"
#include "host/CZelPluginCalls.h"
#include "host/CZelRegistrySession.h"
#include "host/CZelResultText.h"
#include "host/CZelSafeText.h"
#include "host/CZelServiceError.h"
#include "nxsrvis/nxIClassFactory.h"
#include "nxsrvis/nxatlCComPtr.h"
#include "nxsrvis/srvRegistry.h"
#include "zelStoragePlugin/ZelStoragePluginClassIds.h"

namespace nxzel::host {

namespace {

// The one object the round writes, reads back and deletes.
const CZelRoundObject kRoundObjects[] = {
    {"Router", "edge-1", {{"hostname", "edge-1.lab"}, {"model", "ZR-200"}}},
};

// Where the round keeps its objects: a store in memory, or the management
// database, on which the whole round is one transaction that is rolled back,
// so that the database keeps what it held, an object that has the round's
// identifier included.
class CZelRoundStore {
  public:
    CZelRoundStore(const CZelCreateSettings& settings, const CZelCreateReport& report) {
        if (!settings.m_database)
            return;
        CZelServiceSettings service;
        service.m_database = *settings.m_database;
        service.m_databaseOptions = settings.m_databaseOptions;
        m_pDatabase = zelOpenServiceDatabase(service, EZelDatabaseOpen::eExisting);
        CZelCreateEvent opened;
        opened.m_eKind = CZelCreateEvent::EKind::eDatabaseOpened;
        opened.m_location = m_pDatabase->location();
        report(opened);
        m_pFramework = CZelHostFramework::create(
            m_pDatabase,
            settings.m_schemaFile ? loadZelSchema(*settings.m_schemaFile) : zelDefaultSchema());
        // The round's transaction opens here, so that a database that cannot
        // be written is told before any module is loaded.
        m_pDatabase->begin();
    }
    CZelRoundStore(const CZelRoundStore&) = delete;
    CZelRoundStore& operator=(const CZelRoundStore&) = delete;
    ~CZelRoundStore() { rollback(); }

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
    void finish(const CZelCreateReport& report) {
        if (!m_pDatabase || !m_pDatabase->inTransaction())
            return;
        m_pDatabase->rollback();
        CZelCreateEvent event;
        event.m_eKind = CZelCreateEvent::EKind::eRolledBack;
        event.m_nObjects = m_pDatabase->listObjects().size();
        report(event);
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

void tell(const CZelCreateReport& report, CZelCreateEvent::EKind kind, std::string path = {},
          nxRESULT result = S_OK) {
    CZelCreateEvent event;
    event.m_eKind = kind;
    event.m_path = std::move(path);
    event.m_result = result;
    report(event);
}

// From the class factory to the released plugin. Returns only when the
// module says it can be unloaded.
void driveClass(const CZelHostedModule& module, const tag_nxGUID& clsid, const std::string& what,
                CZelRoundStore& store, const CZelCreateReport& report) {
    {
        nxRESULT found = S_OK;
        const nxatlCComPtr<nxIClassFactory> factory = module.classFactory(clsid, what, &found);
        tell(report, CZelCreateEvent::EKind::eFactory, {}, found);

        CZelPluginInstance instance(*factory, CZelPluginInstance::EMode::eStandalone, what);
        tell(report, CZelCreateEvent::EKind::eCreated, {}, instance.created());
        store.run(instance.plugin(), [&](const CZelRoundStep& step) {
            CZelCreateEvent event;
            event.m_eKind = CZelCreateEvent::EKind::eRoundStep;
            event.m_pStep = &step;
            report(event);
        });
    }
    store.finish(report);
    module.requireUnloadable("the plugin and its factory are released");
    tell(report, CZelCreateEvent::EKind::eReleased);
}

// Loads the module, drives the class and unloads the module. Loading and
// entry-point failures name the file and carry the loader's text; the class
// and origin (where the path came from) are added here.
void createFrom(const std::string& path, const tag_nxGUID& clsid, const std::string& what,
                CZelRoundStore& store, const CZelCreateReport& report, const std::string& origin) {
    std::optional<CZelHostedModule> module;
    try {
        module.emplace(path);
    } catch (const CZelHostError& e) {
        throw CZelServiceError(EZelServiceFailure::eModuleFailure,
                               "cannot create " + what + ": " + e.what() + origin);
    }
    tell(report, CZelCreateEvent::EKind::eLoaded, path);
    driveClass(*module, clsid, what, store, report);
    module->unload();
    tell(report, CZelCreateEvent::EKind::eUnloaded);
}

}  // namespace

std::string zelCreateClassText(const tag_nxGUID& clsid) {
    const CZelModuleClass* known = findZelModuleClass(clsid);
    return "class " + zelGuidText(clsid) + (known ? std::string(" (") + known->m_szName + ")" : "");
}

namespace {

void createRound(const CZelCreateSettings& settings, const CZelCreateReport& report) {
    const tag_nxGUID& clsid = settings.m_clsid;
    const std::string what = zelCreateClassText(clsid);
    // The database is set up before any module is loaded, so that one that
    // cannot be used is told first.
    CZelRoundStore store(settings, report);

    if (settings.m_module) {
        // The named module instead of the registered one; the registry is
        // not read.
        tell(report, CZelCreateEvent::EKind::eModuleGiven, *settings.m_module);
        createFrom(*settings.m_module, clsid, what, store, report, "");
        return;
    }
    std::string path;
    std::string origin;
    {
        CZelRegistrySession registry(settings.m_registry.m_registry,
                                     CZelRegistrySession::EOpen::eReadOnly,
                                     settings.m_registry.m_waitNotice);
        // The registry names the file that is loaded and run: one that
        // another user could change would let that user choose it.
        if (const std::optional<std::string> problem = zelOthersMayChange(registry.location())) {
            throw CZelServiceError(
                EZelServiceFailure::eBadInput,
                "cannot create " + what + " through the registry \"" +
                    zelSafeEcho(registry.location()) + "\": " + zelSafeEcho(*problem) +
                    ", so another user could choose the module it loads; make it "
                    "writable by its owner alone, or name the module with --module");
        }
        const nxRESULT looked = srvLookupModulePath(zelGuidText(clsid), path);
        if (looked == SRV_E_NOT_REGISTERED) {
            throw CZelServiceError(
                EZelServiceFailure::eNotFound,
                "cannot create " + what + ": it is not registered in the registry \"" +
                    zelSafeEcho(registry.location()) +
                    "\"; register its module first with zelhost register MODULE");
        }
        if (NX_FAILED(looked))
            throw CZelServiceError(zelRegistryFailureKind(looked),
                                   "cannot create " + what + ": " + zelRegistryFailure(looked));
        CZelCreateEvent event;
        event.m_eKind = CZelCreateEvent::EKind::eModuleRegistered;
        event.m_path = path;
        event.m_location = registry.location();
        report(event);
        // A path without a folder would be looked up along the loader's
        // search path and a relative one against the current folder: either
        // could load another file than the one that was registered.
        if (path.empty() || path.front() != '/') {
            throw CZelServiceError(
                EZelServiceFailure::eBadInput,
                "cannot create " + what + ": its registered module path '" + zelSafeEcho(path) +
                    "' is not absolute; register the module again with zelhost register");
        }
        origin = " (registered in \"" + zelSafeEcho(registry.location()) + "\")";
        // The module is loaded while the registry is still open, as it was
        // looked up.
        createFrom(path, clsid, what, store, report, origin);
    }
}

}  // namespace

void runZelCreateRound(const CZelCreateSettings& settings, const CZelCreateReport& report) {
    zelServiceCall([&] { createRound(settings, report); }, EZelServiceFailure::eModuleFailure);
}

}  // namespace nxzel::host
