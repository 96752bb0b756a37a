// The demo's scenario: registration, both plugins at work on example objects, two refusals,
// unregistration and unloading.
#include "host/CZelDemoScenario.h"

#include <sys/stat.h>

#include <cstddef>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/CZelCountText.h"
#include "host/CZelDatabaseContents.h"
#include "host/CZelFrameworkObjects.h"
#include "host/CZelHostError.h"
#include "host/CZelHostFramework.h"
#include "host/CZelHostSchema.h"
#include "host/CZelHostedModule.h"
#include "host/CZelModuleLibrary.h"
#include "host/CZelObjectXmlReader.h"
#include "host/CZelPluginCalls.h"
#include "host/CZelPluginRound.h"
#include "host/CZelPostgresObjectDatabase.h"
#include "host/CZelRegistrySession.h"
#include "host/CZelResultText.h"
#include "host/CZelSafeText.h"
#include "host/CZelServiceError.h"
#include "nxsrvis/nxGUIDString.h"
#include "nxsrvis/nxIClassFactory.h"
#include "nxsrvis/nxatlCComPtr.h"
#include "nxsrvis/srvRegistry.h"
#include "nxzelclient/CZelException.h"
#include "tavo/TdTrace.h"
#include "zelStoragePlugin/ZelStoragePluginClassIds.h"

namespace nxzel::host {

namespace {

// Lets the module's trace through for the first of many like calls only, so
// that one call's trace lines stand for all of them; the level in force
// before is put back on destruction, also when the calls fail.
class CZelTraceAfterFirstCall {
  public:
    CZelTraceAfterFirstCall() : m_nLevel(TdGetTraceLevel()) {}
    ~CZelTraceAfterFirstCall() { TdSetTraceLevel(m_nLevel); }
    CZelTraceAfterFirstCall(const CZelTraceAfterFirstCall&) = delete;
    CZelTraceAfterFirstCall& operator=(const CZelTraceAfterFirstCall&) = delete;

    // Calling it again changes nothing, so readObjects may do so after each read.
    void firstCallDone() { TdSetTraceLevel(0); }
    // Judged by the level saved at construction, so it still answers true after firstCallDone has
    // set the level in force to 0.
    bool traced() const { return m_nLevel > 0; }

  private:
    int m_nLevel;
};

// "290 objects: Interface 120, Link 80, Router 40, User 50".
std::string databaseContents(IZelObjectDatabase& database) {
    std::map<std::string, std::size_t> byClass;
    const std::vector<CZelObjectSummary> objects = database.listObjects();
    for (const CZelObjectSummary& object : objects)
        ++byClass[object.m_className];
    // The separator is written only in front of a class, so a database without objects gives the
    // bare count with no colon after it.
    std::string text = zelCountText(objects.size(), "object");
    const char* separator = ": ";
    for (const auto& [className, count] : byClass) {
        text += separator + zelSafeText(className) + " " + std::to_string(count);
        separator = ", ";
    }
    return text;
}

// A plugin made by its class factory and attached to the host's framework.
struct CZelDemoPlugin {
    // Must stay declared before m_instance: members are initialised in this order, and m_instance
    // is built from m_name after the constructor's argument has been moved into it.
    std::string m_name;
    CZelPluginInstance m_instance;

    CZelDemoPlugin(nxIClassFactory& factory, CZelPluginInstance::EMode mode, std::string name,
                   const nxatlCComPtr<CZelHostFramework>& framework)
        : m_name(std::move(name)), m_instance(factory, mode, m_name) {
        // A plugin that refuses the framework throws out of the constructor, so a CZelDemoPlugin
        // that exists is always attached.
        requireZelSuccess(m_instance.plugin().setZelFramework(framework),
                          "setZelFramework of " + m_name);
    }
    IZelObjectStoragePlugin& plugin() const noexcept { return m_instance.plugin(); }
};

// What a plugin call that must fail answered.
struct CZelRefusal {
    // Starts as success, which reportRefusal treats as an error, so a refusal that was never
    // filled in cannot pass for one.
    nxRESULT m_result = S_OK;
    CZelPluginReporting m_reporting;
};

}  // namespace

// Everything the scenario holds while it runs, released in reverse order.
class CZelDemoScenario::CImpl {
  public:
    CImpl(CZelDemoSettings settings, CZelDemoReport report)
        : m_settings(std::move(settings)), m_report(std::move(report)) {}
    CImpl(const CImpl&) = delete;
    CImpl& operator=(const CImpl&) = delete;
    // Takes the registration back when the run stopped between registerModule and
    // unregisterAndUnload. The members are still alive while this body runs, so the module's entry
    // point can be called. Failures are swallowed, because an exception must not leave a
    // destructor.
    ~CImpl() {
        if (!m_bRegistered || !m_pRegistry || !m_pModule)
            return;
        try {
            CZelRegistryTransaction transaction(*m_pRegistry);
            if (NX_SUCCEEDED(m_pModule->entryPoints().m_pfnUnregisterServer()))
                transaction.commit();
        } catch (...) {
        }
    }

    // Only checks, and run does not call it, so a caller that wants the protection calls it first.
    // An option that was left out passes at once, as run then takes a scratch file. The database
    // is judged before the registry.
    void requireNothingStored() const {
        const char* const advice =
            ": the demo stores, changes and deletes objects and registrations of its own, so it "
            "works only on a new or empty one (leave the option out for a scratch one)";
        if (m_settings.m_database) {
            const std::string& location = *m_settings.m_database;
            std::optional<std::string> held;
            try {
                held = zelStoredObjectsText(location);
            } catch (const CZelException& e) {
                // The store's own text is kept and joined with the option's name and the advice,
                // so that the user learns which argument to change.
                throw CZelServiceError(
                    EZelServiceFailure::eStoreFailure,
                    "will not use the database given with --db: " + e.getMessage() + advice);
            }
            if (held) {
                const std::string shown =
                    isZelPostgresLocation(location) ? zelPostgresLocationText(location) : location;
                throw CZelServiceError(EZelServiceFailure::eConflict,
                                       "the database " + zelSafeEcho(shown) +
                                           " (--db) already holds " + *held + advice);
            }
        }
        const std::optional<std::string>& registryFile = m_settings.m_registry;
        if (!registryFile)
            return;
        struct stat info {};
        // A path that does not exist yet holds nothing; registerModule opens it later with
        // eCreate.
        if (::stat(registryFile->c_str(), &info) != 0 || !S_ISREG(info.st_mode))
            return;
        if (const std::optional<std::string> companion = zelSqliteCompanionFile(*registryFile)) {
            throw CZelServiceError(EZelServiceFailure::eConflict,
                                   "will not use the registry " + zelSafeEcho(*registryFile) +
                                       " (--registry): it is in use or was not closed cleanly (" +
                                       zelSafeEcho(*companion) + " is beside it)" + advice);
        }
        // An empty file has no records to count, so no registry session is opened for it.
        if (info.st_size == 0)
            return;
        std::size_t classes = 0;
        std::size_t interfaces = 0;
        {
            // Read as it stands: no file is made or changed.
            const CZelRegistrySession registry(registryFile, CZelRegistrySession::EOpen::eReadOnly,
                                               m_settings.m_notice);
            classes = registry.classRecords().size();
            interfaces = registry.interfaceRecords().size();
        }
        // Either kind of record is enough to refuse: 0 class records and 2 interface names are a
        // conflict too.
        if (classes + interfaces != 0) {
            throw CZelServiceError(EZelServiceFailure::eConflict,
                                   "the registry " + zelSafeEcho(*registryFile) +
                                       " (--registry) already holds " +
                                       zelCountText(classes, "class record") + " and " +
                                       zelCountText(interfaces, "interface name") + advice);
        }
    }

    // The order is fixed, as each step uses what earlier ones left in the members: showClasses
    // makes the factories, putObjects the database, the plugins and m_sample, and deleteOne sets
    // m_deleted for deleteMissing. Both readObjects calls must come before deleteOne, because they
    // require each sample to be stored.
    void run() {
        registerModule();
        showClasses();
        putObjects();
        readObjects(*m_pFastPassAggregated, "CZelFastPass, aggregated",
                    "the plugin, wrapped inside an object of the host, reads them back");
        readObjects(*m_pSubset, "CZelSubsetDBObject",
                    "the other plugin reads the same objects from the same database");
        deleteOne();
        readUnknownClass();
        deleteMissing();
        unregisterAndUnload();
    }

  private:
    void step(const std::string& title, const std::string& shows) {
        CZelDemoEvent event;
        event.m_eKind = CZelDemoEvent::EKind::eStep;
        // The number is raised here alone; tell repeats it, so that details and excerpts belong to
        // the step announced last.
        event.m_nStep = ++m_nStep;
        event.m_title = title;
        event.m_text = shows;
        m_report(event);
    }
    void detail(const std::string& text) { tell(CZelDemoEvent::EKind::eDetail, text); }
    void excerpt(const std::string& text) { tell(CZelDemoEvent::EKind::eExcerpt, text); }
    void tell(CZelDemoEvent::EKind kind, const std::string& text) {
        CZelDemoEvent event;
        event.m_eKind = kind;
        event.m_nStep = m_nStep;
        event.m_text = text;
        m_report(event);
    }

    // 1. The registry records the module's classes, all or nothing.
    void registerModule() {
        step("Register the module",
             "the registry records which file serves each class of the module");
        // Loaded as given (a bare name means the file in the current folder);
        // registered under its absolute path.
        const std::string& given = m_settings.m_module;
        m_pModule = std::make_unique<CZelHostedModule>(given);
        // showClasses finds the module's records by comparing this very string, so the path that
        // is registered and the one kept here must be the same. In the folder /opt/demo,
        // "lib/../zel.so" becomes "/opt/demo/zel.so".
        m_modulePath = std::filesystem::absolute(given).lexically_normal().string();
        detail("module: " + zelSafeText(given));
        const CZelModuleEntryPoints& entry = m_pModule->entryPoints();
        // Both entry points are required before anything is registered, so that a module that
        // could not be unregistered leaves no records behind.
        if (!entry.m_pfnRegisterServer || !entry.m_pfnUnregisterServer) {
            throw CZelHostError("the module " + zelSafeEcho(m_modulePath) +
                                " has no nxDllRegisterServer or nxDllUnregisterServer");
        }
        std::optional<std::string> registryFile = m_settings.m_registry;
        if (!registryFile)
            registryFile = m_settings.m_scratchFile("registry.db");
        m_pRegistry = std::make_unique<CZelRegistrySession>(
            registryFile, CZelRegistrySession::EOpen::eCreate, m_settings.m_notice);
        detail("registry: " + zelSafeText(m_pRegistry->location()));
        CZelRegistryTransaction transaction(*m_pRegistry);
        const nxRESULT result = entry.m_pfnRegisterServer(m_modulePath.c_str());
        if (NX_FAILED(result)) {
            throw CZelHostError("nxDllRegisterServer of " + zelSafeEcho(m_modulePath) +
                                " failed: " + zelRegistryFailure(result));
        }
        transaction.commit();
        // Set only after the commit, because the destructor takes it as the sign that there is a
        // registration to remove. A failure code from the module throws before either line.
        m_bRegistered = true;
        detail("nxDllRegisterServer -> " + zelResultText(result));
    }

    // 2. The classes the registry now names, and the host's class factories.
    void showClasses() {
        step("Show its classes",
             "each class has an identifier; the host asks the module for a maker of it");
        std::size_t found = 0;
        for (const srvClassRecord& record : m_pRegistry->classRecords()) {
            // A registry may name other modules as well; their records are neither shown nor
            // counted.
            if (record.modulePath != m_modulePath)
                continue;
            ++found;
            const std::optional<tag_nxGUID> clsid = nxGUIDFromString(record.clsidText);
            // An identifier that cannot be parsed and one that is not in the module's table both
            // end as a null pointer here and are listed as "?".
            const CZelModuleClass* moduleClass = clsid ? findZelModuleClass(*clsid) : nullptr;
            detail((moduleClass ? std::string(moduleClass->m_szName) : "?") + "  " +
                   zelSafeText(record.clsidText));
        }
        // Too few records mean that the registration was incomplete, too many that the module
        // registered a class its table does not list; either ends the demo.
        if (found != std::size(kZelModuleClasses)) {
            throw CZelHostError("the registry names " + std::to_string(found) +
                                " classes of the module, not " +
                                std::to_string(std::size(kZelModuleClasses)));
        }
        // The factories are kept in members for the later steps, and they count as users of the
        // module until unregisterAndUnload lets them go.
        m_pFastPassFactory = m_pModule->classFactory(kZelFastPassClass.m_clsid, "CZelFastPass");
        m_pSubsetFactory =
            m_pModule->classFactory(kZelSubsetDBObjectClass.m_clsid, "CZelSubsetDBObject");
        detail("nxDllGetClassObject -> a class factory for each");
    }

    // 3. The example file through the fast-pass plugin, in one transaction.
    void putObjects() {
        const std::string& file = m_settings.m_objectsFile;
        step("Store the example objects through CZelFastPass",
             "the plugin writes each object of the file into the database");
        detail("file: " + zelSafeText(file));
        const std::string databasePath =
            m_settings.m_database ? *m_settings.m_database : m_settings.m_scratchFile("objects.db");
        // The scenario and the framework share this database, so what a plugin did through the
        // framework can be checked directly with findObject and listObjects.
        m_pDatabase = std::shared_ptr<IZelObjectDatabase>(
            openZelObjectDatabase(databasePath, {.m_notice = m_settings.m_notice}));
        detail("database: " + zelSafeText(m_pDatabase->location()));
        const std::optional<std::string>& schemaFile = m_settings.m_schemaFile;
        m_pFramework = CZelHostFramework::create(
            m_pDatabase, schemaFile ? loadZelSchema(*schemaFile) : zelDefaultSchema());

        m_pFastPass = std::make_unique<CZelDemoPlugin>(*m_pFastPassFactory,
                                                       CZelPluginInstance::EMode::eStandalone,
                                                       "CZelFastPass", m_pFramework);
        detail("made standalone: the host uses the plugin object as it is");

        std::size_t written = 0;
        // Lives to the end of the method: after the first write the level stays 0 through the
        // remaining writes, the commit and makeOtherPlugins, and is then restored.
        CZelTraceAfterFirstCall trace;
        // One transaction spans the whole file: an object that the plugin refuses or XML that
        // cannot be read throws out of readFile, and the rollback below drops the objects written
        // before it.
        m_pDatabase->begin();
        try {
            CZelObjectXmlReader().readFile(file, [&](CZelObjectXmlEntry&& entry) {
                const veskx::CObj& object = entry.object;
                CZelPluginReporting reporting;
                const nxRESULT result = m_pFastPass->plugin().updateObject(
                    makeZelFrameworkObject(*m_pFramework, object), reporting.m_nErrorCode,
                    reporting.m_errorParams, reporting.m_details, reporting.m_errorText);
                requirePluginSuccess(result,
                                     "updateObject of " + zelSafeEcho(object.getClassName()) + " " +
                                         zelSafeEcho(object.getId()),
                                     reporting);
                // Takes at most three objects, each of another class than the one taken just
                // before it. Router, Router, Interface, Link, User gives the first Router, the
                // Interface and the Link. Only the last one taken is compared, so Router, Link,
                // Router takes both Routers.
                if (m_sample.size() < 3 &&
                    (m_sample.empty() || m_sample.back().getClassName() != object.getClassName()))
                    m_sample.push_back(object);
                // The level drops only after the first write has succeeded, so that its trace
                // lines are complete.
                if (++written == 1)
                    trace.firstCallDone();
            });
            m_pDatabase->commit();
        } catch (...) {
            m_pDatabase->rollback();
            throw;
        }
        // The first object is always taken as a sample, so an empty m_sample means a file without
        // objects. deleteOne relies on this check when it calls back().
        if (m_sample.empty())
            throw CZelHostError("the file " + zelSafeEcho(file) + " holds no object");
        detail("updateObject x" + std::to_string(written) + " -> S_OK, in one transaction");
        // Said only when the trace was on and there was a second write whose lines are absent.
        if (trace.traced() && written > 1)
            detail("the trace shows the first of these writes only");
        detail("the database holds " + databaseContents(*m_pDatabase));
        makeOtherPlugins();
    }

    // 4 and 5. A few stored objects read back through one plugin.
    void readObjects(CZelDemoPlugin& plugin, const std::string& title, const std::string& shows) {
        // Fetches each sample from the shared database, passes it through the plugin's getObject
        // and compares the outcome with the file's object. The same code serves both plugins, so
        // they are held to the same result.
        step("Read some back through " + title, shows);
        CZelTraceAfterFirstCall trace;
        for (const veskx::CObj& sample : m_sample) {
            // The plugin is given the object and its description as they are stored now, not the
            // sample; if either is absent there is nothing to read back.
            const std::optional<veskx::CObj> stored = m_pDatabase->findObject(sample.getId());
            const std::optional<CZelVirtualObjectInfo> info =
                m_pFramework->virtualObject(sample.getId());
            if (!stored || !info)
                throw CZelHostError("the database does not hold " + zelSafeEcho(sample.getId()));
            // info is const, so a copy provides the changeable object that pInfo points to.
            CZelVirtualObjectInfo infoCopy = *info;
            CZelVirtualObjectInfo* pInfo = &infoCopy;
            nxatlCComPtr<IZelObject> read;
            CZelPluginReporting reporting;
            const std::string label =
                zelSafeText(sample.getClassName()) + " " + zelSafeText(sample.getId());
            const nxRESULT result = plugin.plugin().getObject(
                *stored, pInfo, read, reporting.m_nErrorCode, reporting.m_errorParams,
                reporting.m_details, reporting.m_errorText);
            requirePluginSuccess(result, "getObject of " + label + " through " + plugin.m_name,
                                 reporting);
            // A success code alone is not enough: the fields below are read through this pointer.
            if (!read)
                throw CZelHostError("getObject of " + label + " gave no object");
            // Compared with the sample from the file rather than with stored, so that a value lost
            // while writing is noticed as well as one lost while reading. Fields that the plugin
            // adds are not looked at.
            for (const auto& [name, value] : sample.getAttributes()) {
                if (!read->hasField(CZelString(name)) ||
                    !(read->getField(CZelString(name)) == CZelString(value))) {
                    throw CZelHostError("getObject of " + label + " through " + plugin.m_name +
                                        " lost the field " + zelSafeEcho(name));
                }
            }
            trace.firstCallDone();
            detail("getObject " + label + " -> " + zelResultText(result) + ", " +
                   zelCountText(sample.getAttributes().size(), "field") + " as stored");
            if (!m_bXmlShown) {
                // The flag is a member, so the XML is shown once in the whole run: for the first
                // sample of the first readObjects call, and not again for the second plugin.
                m_bXmlShown = true;
                // The trace's level-4 line already shows the text, shortened.
                if (m_settings.m_nTraceLevel >= 4) {
                    detail("its XML is in the trace's \"Obj Xml\" line");
                } else {
                    excerpt("XML: " + zelSafeMessage(read->getXmlView()->getXmlText().str()));
                }
            }
        }
        if (trace.traced() && m_sample.size() > 1)
            detail("the trace shows the first of these reads only");
    }

    // 6. One object removed through the fast-pass plugin.
    void deleteOne() {
        step("Delete one object through CZelFastPass",
             "the plugin removes it from the database; the others stay");
        // Any sample would do, since both readObjects calls are over; the last one is taken, which
        // with a single sample is also the first.
        const veskx::CObj& victim = m_sample.back();
        const std::optional<veskx::CObj> stored = m_pDatabase->findObject(victim.getId());
        if (!stored)
            throw CZelHostError("the database does not hold " + zelSafeEcho(victim.getId()));
        CZelPluginReporting reporting;
        const nxRESULT result = m_pFastPass->plugin().deleteObject(
            *stored, reporting.m_nErrorCode, reporting.m_errorParams, reporting.m_details,
            reporting.m_errorText);
        const std::string label =
            zelSafeText(victim.getClassName()) + " " + zelSafeText(victim.getId());
        requirePluginSuccess(result, "deleteObject of " + label, reporting);
        // The database is asked directly, so that the plugin's success code is not the only
        // evidence of the removal.
        if (m_pDatabase->findObject(victim.getId()))
            throw CZelHostError("deleteObject of " + label + " succeeded, but it is still stored");
        detail("deleteObject " + label + " -> " + zelResultText(result));
        detail("the database holds " + databaseContents(*m_pDatabase));
        // Kept only once the removal is confirmed, since deleteMissing needs an object that is
        // known to be gone.
        m_deleted = victim;
    }

    // Reports a call that must fail; throws when it succeeded.
    void reportRefusal(const std::string& call, const CZelRefusal& refusal,
                       unsigned long expectedCode) {
        if (NX_SUCCEEDED(refusal.m_result))
            throw CZelHostError(call + " succeeded, but must fail");
        // An expectedCode of 0 accepts whatever code the plugin gives, as deleteMissing asks for.
        // With 2306 from readUnknownClass, a call that fails with another code ends the demo, as
        // it was refused for some other reason.
        if (expectedCode != 0 && refusal.m_reporting.m_nErrorCode != expectedCode) {
            throw CZelHostError(call + " failed with error code " +
                                std::to_string(refusal.m_reporting.m_nErrorCode) + ", not " +
                                std::to_string(expectedCode));
        }
        detail(call + " -> " + zelResultText(refusal.m_result));
        detail("error code " + std::to_string(refusal.m_reporting.m_nErrorCode));
        detail("error text \"" + zelSafeMessage(refusal.m_reporting.m_errorText.str()) + "\"");
        detail("details \"" + zelSafeMessage(refusal.m_reporting.m_details.str()) + "\"");
    }

    // 7. The subset plugin asked for an object of a class the host does not
    // know.
    void readUnknownClass() {
        step("Read an object of an unknown class through CZelSubsetDBObject",
             "a class the host's schema does not list is refused with a clear error");
        // Made in memory only and never stored: the class and identifier are all that this request
        // needs, and info names the same pair.
        const veskx::CObj unknown("Gateway", "gateway-01");
        CZelVirtualObjectInfo info("Gateway", "gateway-01");
        CZelVirtualObjectInfo* pInfo = &info;
        nxatlCComPtr<IZelObject> read;
        CZelRefusal refusal;
        refusal.m_result = m_pSubset->plugin().getObject(
            unknown, pInfo, read, refusal.m_reporting.m_nErrorCode,
            refusal.m_reporting.m_errorParams, refusal.m_reporting.m_details,
            refusal.m_reporting.m_errorText);
        reportRefusal("getObject Gateway gateway-01", refusal, 2306);
    }

    // 8. The fast-pass plugin asked to delete what is no longer stored.
    void deleteMissing() {
        step("Delete an object that is not stored",
             "removing what is not there fails, and the database is unchanged");
        // Counted before the call, so that the number afterwards can show that the refused removal
        // took nothing away.
        const std::size_t before = m_pDatabase->listObjects().size();
        CZelRefusal refusal;
        refusal.m_result = m_pFastPass->plugin().deleteObject(
            veskx::CObj(m_deleted.getClassName(), m_deleted.getId()),
            refusal.m_reporting.m_nErrorCode, refusal.m_reporting.m_errorParams,
            refusal.m_reporting.m_details, refusal.m_reporting.m_errorText);
        reportRefusal("deleteObject " + zelSafeText(m_deleted.getClassName()) + " " +
                          zelSafeText(m_deleted.getId()) + " again",
                      refusal, 0);
        if (m_pDatabase->listObjects().size() != before)
            throw CZelHostError("the failed deleteObject changed the database");
    }

    // 9. Everything let go, the registration removed, the module unloaded.
    void unregisterAndUnload() {
        step("Unregister and unload the module",
             "the host lets go of all it holds; only then may the module go");
        // Plugins go first, then the framework they are attached to, then the factories that made
        // them. Each of these must be gone before requireUnloadable below, which fails while the
        // module still has something in use. The pointers are null afterwards, so the destructor
        // has nothing left to release.
        m_pSubset.reset();
        m_pFastPassAggregated.reset();
        m_pFastPass.reset();
        m_pFramework.reset();
        m_pFastPassFactory.reset();
        m_pSubsetFactory.reset();
        {
            // The transaction refers to the registry session, so this block ends it before
            // m_pRegistry is reset.
            CZelRegistryTransaction transaction(*m_pRegistry);
            // This calls code inside the module, so it has to happen before the unload.
            const nxRESULT result = m_pModule->entryPoints().m_pfnUnregisterServer();
            if (NX_FAILED(result)) {
                throw CZelHostError("nxDllUnregisterServer of " + zelSafeEcho(m_modulePath) +
                                    " failed: " + zelRegistryFailure(result));
            }
            transaction.commit();
            // Cleared right after the commit, so that a later failure, such as a module that
            // cannot be unloaded, does not make the destructor unregister again. If the call or
            // the commit fails it stays true, and the destructor makes one more attempt.
            m_bRegistered = false;
            detail("nxDllUnregisterServer -> " + zelResultText(result));
        }
        m_pRegistry.reset();
        m_pModule->requireUnloadable("the host released every object and factory");
        detail("nxDllCanUnloadNow -> S_OK: no object or factory is left");
        // Copied while the module is loaded, as the text is needed after the unload to ask whether
        // the file is still mapped.
        const std::string loadedAs = m_pModule->path();
        m_pModule->unload();
        // dlclose only gives up this reference, and the system may keep the file mapped; both
        // outcomes are reported and neither is an error.
        detail(CZelModuleLibrary::isLoaded(loadedAs)
                   ? "dlclose -> done; the system keeps the file mapped"
                   : "dlclose -> done: the module is no longer mapped");
        m_pModule.reset();
    }

    // The plugins besides the standalone fast-pass one; made after the put.
    void makeOtherPlugins() {
        // Comes from the same factory as the standalone plugin and differs only in the mode. All
        // three plugins share m_pFramework and so work on the same database.
        m_pFastPassAggregated = std::make_unique<CZelDemoPlugin>(
            *m_pFastPassFactory, CZelPluginInstance::EMode::eAggregated, "CZelFastPass",
            m_pFramework);
        m_pSubset = std::make_unique<CZelDemoPlugin>(*m_pSubsetFactory,
                                                     CZelPluginInstance::EMode::eStandalone,
                                                     "CZelSubsetDBObject", m_pFramework);
    }

  private:
    CZelDemoSettings m_settings;
    CZelDemoReport m_report;
    int m_nStep = 0;
    bool m_bXmlShown = false;
    // True from the committed registration to the committed removal; the destructor acts on it.
    bool m_bRegistered = false;
    std::string m_modulePath;
    // At most three objects as the file gave them, filled by putObjects; they are the reference
    // for the reads and the choice for the deletion.
    std::vector<veskx::CObj> m_sample;
    veskx::CObj m_deleted;

    // Destroyed from the bottom up: plugins before the framework and the
    // database, factories before the module.
    std::unique_ptr<CZelHostedModule> m_pModule;
    std::unique_ptr<CZelRegistrySession> m_pRegistry;
    std::shared_ptr<IZelObjectDatabase> m_pDatabase;
    nxatlCComPtr<CZelHostFramework> m_pFramework;
    nxatlCComPtr<nxIClassFactory> m_pFastPassFactory;
    nxatlCComPtr<nxIClassFactory> m_pSubsetFactory;
    std::unique_ptr<CZelDemoPlugin> m_pFastPass;
    std::unique_ptr<CZelDemoPlugin> m_pFastPassAggregated;
    std::unique_ptr<CZelDemoPlugin> m_pSubset;
};

CZelDemoScenario::CZelDemoScenario(CZelDemoSettings settings, CZelDemoReport report)
    : m_pImpl(std::make_unique<CImpl>(std::move(settings), std::move(report))) {}

// Defined here, where CImpl is complete, because the unique_ptr needs the full type to delete it.
CZelDemoScenario::~CZelDemoScenario() = default;

void CZelDemoScenario::requireNothingStored() const {
    zelServiceCall([&] { m_pImpl->requireNothingStored(); });
}

void CZelDemoScenario::run() {
    // Names eModuleFailure as the failure kind, since most steps drive the module;
    // requireNothingStored calls no module code and leaves the kind at its default.
    zelServiceCall([&] { m_pImpl->run(); }, EZelServiceFailure::eModuleFailure);
}

}  // namespace nxzel::host
