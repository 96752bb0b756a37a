// zelhost demo: the module at work in a host, from registration to unloading, told step by step.
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "CZelHostCommands.h"
#include "CZelHostSettings.h"
#include "CZelHostUsageError.h"
#include "CZelScratchFolder.h"
#include "host/CZelDatabaseContents.h"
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
#include "nxsrvis/nxGUIDString.h"
#include "nxsrvis/nxIClassFactory.h"
#include "nxsrvis/nxatlCComPtr.h"
#include "nxsrvis/srvRegistry.h"
#include "nxzelclient/CZelException.h"
#include "tavo/TdTrace.h"
#include "zelStoragePlugin/ZelStoragePluginClassIds.h"

#ifndef ZEL_SOURCE_EXAMPLES_DIR
#error "ZEL_SOURCE_EXAMPLES_DIR must name the source tree's examples folder"
#endif
#ifndef ZEL_INSTALLED_EXAMPLES_DIR
#error "ZEL_INSTALLED_EXAMPLES_DIR must name the installed examples folder relative to the program"
#endif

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

    void firstCallDone() { TdSetTraceLevel(0); }
    bool traced() const { return m_nLevel > 0; }

  private:
    int m_nLevel;
};

constexpr int kDemoTraceLevel = 4;
constexpr std::size_t kDemoWidth = 80;
constexpr int kDemoSteps = 9;

// The first bytes of text that fill at most columns characters of UTF-8,
// cut at a character boundary, with "..." in the last three columns when it
// was cut.
std::string fittedColumns(const std::string& text, std::size_t columns) {
    std::size_t count = 0;
    std::size_t keep = 0;  // bytes of the characters that fit before "..."
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80)
            continue;
        if (count == columns - 3)
            keep = i;
        if (++count > columns)
            return text.substr(0, keep) + "...";
    }
    return text;
}

// While the demo runs, each trace line of the module is cut to the demo's
// width, so that a long object text is shown shortened; the line goes on to
// the sink in force before (made safe to print first, so that the cut is
// made on what the terminal shows), which is put back on destruction.
class CZelFittedTrace {
  public:
    CZelFittedTrace()
        : m_previous(TdSetTraceSink([this](const char* topic, int level, const char* text) {
              const std::string prefix =
                  "[" + zelSafeMessage(topic) + ":" + std::to_string(level) + "] ";
              const std::size_t room =
                  prefix.size() + 10 < kDemoWidth ? kDemoWidth - prefix.size() : 10;
              const std::string fitted = fittedColumns(zelSafeMessage(text), room);
              if (m_previous) {
                  m_previous(topic, level, fitted.c_str());
              } else {
                  std::cerr << prefix << fitted << std::endl;
              }
          })) {}
    ~CZelFittedTrace() { TdSetTraceSink(std::move(m_previous)); }
    CZelFittedTrace(const CZelFittedTrace&) = delete;
    CZelFittedTrace& operator=(const CZelFittedTrace&) = delete;

  private:
    TdTraceSink m_previous;
};

// A line cut to the demo's width, with "..." where it was cut.
std::string fitted(std::string line) {
    if (line.size() <= kDemoWidth)
        return line;
    line.resize(kDemoWidth - 3);
    return line + "...";
}

// Numbered steps, each with one plain line saying what it shows and
// indented details, every line at most kDemoWidth columns. Every line is
// flushed, so that it lands after the trace lines (standard error) of the
// call it reports when both streams go to one terminal or file. A quiet
// report writes only the summary.
class CZelDemoReport {
  public:
    CZelDemoReport(std::ostream& out, bool quiet) : m_out(out), m_bQuiet(quiet) {}

    void line(const std::string& text) {
        if (!m_bQuiet)
            m_out << fitted(text) << std::endl;
    }
    void step(const std::string& title, const std::string& shows) {
        ++m_nStep;
        m_title = title;
        if (m_nStep > 1)
            line("");
        line(std::to_string(m_nStep) + ". " + title);
        line("   " + shows);
    }
    // A detail; one too long for a line goes on over lines indented two
    // more.
    void detail(const std::string& text) { wrapped(text); }
    // A detail too long for one line goes on over indented lines, broken
    // at a space where there is one.
    void wrapped(std::string text) {
        std::string indent = "   ";
        while (indent.size() + text.size() > kDemoWidth) {
            const std::size_t room = kDemoWidth - indent.size();
            std::size_t cut = text.rfind(' ', room);
            if (cut == std::string::npos || cut == 0)
                cut = room;
            line(indent + text.substr(0, cut));
            text.erase(0, cut == room ? cut : cut + 1);
            indent = "     ";
        }
        line(indent + text);
    }

    int current() const noexcept { return m_nStep; }
    const std::string& title() const noexcept { return m_title; }

    // "demo: all 9 steps as expected".
    void passed() { m_out << "demo: all " << kDemoSteps << " steps as expected" << std::endl; }
    // "demo: step 3 of 9 failed: TITLE", the later steps not run.
    std::string failed() const {
        return fitted("demo: step " + std::to_string(m_nStep) + " of " +
                      std::to_string(kDemoSteps) + " failed: " + m_title);
    }

  private:
    std::ostream& m_out;
    bool m_bQuiet;
    int m_nStep = 0;
    std::string m_title;
};

// The example objects: --objects, else the installed examples folder beside
// the program's (share/zelStoragePlugin/examples), else the source tree's.
std::string objectsFile(const CZelHostInvocation& invocation) {
    if (const std::optional<std::string> given = invocation.option("--objects")) {
        if (given->empty())
            throw CZelHostUsageError("option --objects needs a file path");
        return *given;
    }
    std::error_code error;
    const std::filesystem::path self = std::filesystem::canonical("/proc/self/exe", error);
    if (!error) {
        const std::filesystem::path installed =
            self.parent_path() / ZEL_INSTALLED_EXAMPLES_DIR / "objects.xml";
        if (std::filesystem::is_regular_file(installed, error))
            return installed.lexically_normal().string();
    }
    return std::string(ZEL_SOURCE_EXAMPLES_DIR) + "/objects.xml";
}

std::string plural(std::size_t count, const std::string& word) {
    return std::to_string(count) + " " + word + (count == 1 ? "" : "s");
}

// "290 objects: Interface 120, Link 80, Router 40, User 50".
std::string databaseContents(IZelObjectDatabase& database) {
    std::map<std::string, std::size_t> byClass;
    const std::vector<CZelObjectSummary> objects = database.listObjects();
    for (const CZelObjectSummary& object : objects)
        ++byClass[object.m_className];
    std::string text = plural(objects.size(), "object");
    const char* separator = ": ";
    for (const auto& [className, count] : byClass) {
        text += separator + zelSafeText(className) + " " + std::to_string(count);
        separator = ", ";
    }
    return text;
}

// The demo registers and unregisters the module, stores example objects and
// deletes one of them: on a registry or database that someone else filled it
// would overwrite and remove what it did not make. So a registry or database
// given with --registry or --db must hold nothing yet (not exist, be empty, or
// be a management database or registry without objects or records); anything
// else is refused before the first step, and the check itself neither makes
// nor changes a file.
void requireNothingStored(const CZelHostInvocation& invocation) {
    const char* const advice =
        ": the demo stores, changes and deletes objects and registrations of its own, so it "
        "works only on a new or empty one (leave the option out for a scratch one)";
    if (invocation.option("--db")) {
        const std::string location = zelDatabasePath(invocation);
        std::optional<std::string> held;
        try {
            held = zelStoredObjectsText(location);
        } catch (const CZelException& e) {
            throw CZelHostError("will not use the database given with --db: " + e.getMessage() +
                                advice);
        }
        if (held) {
            const std::string shown =
                isZelPostgresLocation(location) ? zelPostgresLocationText(location) : location;
            throw CZelHostError("the database " + zelSafeEcho(shown) + " (--db) already holds " +
                                *held + advice);
        }
    }
    const std::optional<std::string> registryFile = zelRegistryOption(invocation);
    if (!registryFile)
        return;
    struct stat info {};
    if (::stat(registryFile->c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return;
    if (const std::optional<std::string> companion = zelSqliteCompanionFile(*registryFile)) {
        throw CZelHostError("will not use the registry " + zelSafeEcho(*registryFile) +
                            " (--registry): it is in use or was not closed cleanly (" +
                            zelSafeEcho(*companion) + " is beside it)" + advice);
    }
    if (info.st_size == 0)
        return;
    std::size_t classes = 0;
    std::size_t interfaces = 0;
    {
        // Read as it stands: no file is made or changed.
        const CZelRegistrySession registry(registryFile, CZelRegistrySession::EOpen::eReadOnly,
                                           zelCommandNotice(invocation));
        classes = registry.classRecords().size();
        interfaces = registry.interfaceRecords().size();
    }
    if (classes + interfaces != 0) {
        throw CZelHostError("the registry " + zelSafeEcho(*registryFile) +
                            " (--registry) already holds " + plural(classes, "class record") +
                            " and " + plural(interfaces, "interface name") + advice);
    }
}

// The framework object of a stored object, for the plugin's updateObject.
nxatlCComPtr<IZelObject> frameworkObject(CZelHostFramework& framework, const veskx::CObj& object) {
    nxatlCComPtr<IZelObject> zelObject = framework.createObject(CZelString(object.getClassName()));
    zelObject->setMetaInfo("id", CZelString(object.getId()));
    for (const auto& [name, value] : object.getAttributes())
        zelObject->setField(CZelString(name), CZelString(value));
    return zelObject;
}

// A plugin made by its class factory and attached to the host's framework.
struct CZelDemoPlugin {
    std::string m_name;
    CZelPluginInstance m_instance;

    CZelDemoPlugin(nxIClassFactory& factory, CZelPluginInstance::EMode mode, std::string name,
                   const nxatlCComPtr<CZelHostFramework>& framework)
        : m_name(std::move(name)), m_instance(factory, mode, m_name) {
        requireZelSuccess(m_instance.plugin().setZelFramework(framework),
                          "setZelFramework of " + m_name);
    }
    IZelObjectStoragePlugin& plugin() const noexcept { return m_instance.plugin(); }
};

// What a plugin call that must fail answered.
struct CZelRefusal {
    nxRESULT m_result = S_OK;
    CZelPluginReporting m_reporting;
};

// Everything the demo holds while it runs, released in reverse order.
class CZelDemo {
  public:
    CZelDemo(const CZelHostInvocation& invocation, CZelDemoReport& report, int traceLevel)
        : m_invocation(invocation),
          m_report(report),
          m_traceLevel(traceLevel),
          m_objectsFile(objectsFile(invocation)) {}
    // A demo that failed after registering the module takes the
    // registration back, so that a registry given with --registry is left
    // as it was; a failure there is not told over the first one.
    ~CZelDemo() {
        if (!m_bRegistered || !m_pRegistry || !m_pModule)
            return;
        try {
            CZelRegistryTransaction transaction(*m_pRegistry);
            if (NX_SUCCEEDED(m_pModule->entryPoints().m_pfnUnregisterServer()))
                transaction.commit();
        } catch (...) {
        }
    }
    CZelDemo(const CZelDemo&) = delete;
    CZelDemo& operator=(const CZelDemo&) = delete;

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
    // 1. The registry records the module's classes, all or nothing.
    void registerModule() {
        m_report.step("Register the module",
                      "the registry records which file serves each class of the module");
        // Loaded as given (a bare name means the file in the current folder);
        // registered under its absolute path.
        const std::string given = zelModulePath(m_invocation);
        m_pModule = std::make_unique<CZelHostedModule>(given);
        m_modulePath = std::filesystem::absolute(given).lexically_normal().string();
        m_report.detail("module: " + zelSafeText(given));
        const CZelModuleEntryPoints& entry = m_pModule->entryPoints();
        if (!entry.m_pfnRegisterServer || !entry.m_pfnUnregisterServer) {
            throw CZelHostError("the module " + zelSafeEcho(m_modulePath) +
                                " has no nxDllRegisterServer or nxDllUnregisterServer");
        }
        std::optional<std::string> registryFile = zelRegistryOption(m_invocation);
        if (!registryFile)
            registryFile = scratch().file("registry.db");
        m_pRegistry = std::make_unique<CZelRegistrySession>(
            registryFile, CZelRegistrySession::EOpen::eCreate, zelCommandNotice(m_invocation));
        m_report.detail("registry: " + zelSafeText(m_pRegistry->location()));
        CZelRegistryTransaction transaction(*m_pRegistry);
        const nxRESULT result = entry.m_pfnRegisterServer(m_modulePath.c_str());
        if (NX_FAILED(result)) {
            throw CZelHostError("nxDllRegisterServer of " + zelSafeEcho(m_modulePath) +
                                " failed: " + zelRegistryFailure(result));
        }
        transaction.commit();
        m_bRegistered = true;
        m_report.detail("nxDllRegisterServer -> " + zelResultText(result));
    }

    // 2. The classes the registry now names, and the host's class factories.
    void showClasses() {
        m_report.step("Show its classes",
                      "each class has an identifier; the host asks the module for a maker of it");
        std::size_t found = 0;
        for (const srvClassRecord& record : m_pRegistry->classRecords()) {
            if (record.modulePath != m_modulePath)
                continue;
            ++found;
            const std::optional<tag_nxGUID> clsid = nxGUIDFromString(record.clsidText);
            const CZelModuleClass* moduleClass = clsid ? findZelModuleClass(*clsid) : nullptr;
            m_report.detail((moduleClass ? std::string(moduleClass->m_szName) : "?") + "  " +
                            zelSafeText(record.clsidText));
        }
        if (found != std::size(kZelModuleClasses)) {
            throw CZelHostError("the registry names " + std::to_string(found) +
                                " classes of the module, not " +
                                std::to_string(std::size(kZelModuleClasses)));
        }
        m_pFastPassFactory = m_pModule->classFactory(kZelFastPassClass.m_clsid, "CZelFastPass");
        m_pSubsetFactory =
            m_pModule->classFactory(kZelSubsetDBObjectClass.m_clsid, "CZelSubsetDBObject");
        m_report.detail("nxDllGetClassObject -> a class factory for each");
    }

    // 3. The example file through the fast-pass plugin, in one transaction.
    void putObjects() {
        const std::string& file = m_objectsFile;
        m_report.step("Store the example objects through CZelFastPass",
                      "the plugin writes each object of the file into the database");
        m_report.detail("file: " + zelSafeText(file));
        std::string databasePath;
        if (const std::optional<std::string> given = m_invocation.option("--db")) {
            databasePath = zelDatabasePath(m_invocation);
        } else {
            databasePath = scratch().file("objects.db");
        }
        m_pDatabase = std::shared_ptr<IZelObjectDatabase>(
            openZelObjectDatabase(databasePath, {.m_notice = zelCommandNotice(m_invocation)}));
        m_report.detail("database: " + zelSafeText(m_pDatabase->location()));
        const std::optional<std::string> schemaFile = zelSchemaOption(m_invocation);
        m_pFramework = CZelHostFramework::create(
            m_pDatabase, schemaFile ? loadZelSchema(*schemaFile) : zelDefaultSchema());

        m_pFastPass = std::make_unique<CZelDemoPlugin>(*m_pFastPassFactory,
                                                       CZelPluginInstance::EMode::eStandalone,
                                                       "CZelFastPass", m_pFramework);
        m_report.detail("made standalone: the host uses the plugin object as it is");

        std::size_t written = 0;
        CZelTraceAfterFirstCall trace;
        m_pDatabase->begin();
        try {
            CZelObjectXmlReader().readFile(file, [&](CZelObjectXmlEntry&& entry) {
                const veskx::CObj& object = entry.object;
                CZelPluginReporting reporting;
                const nxRESULT result = m_pFastPass->plugin().updateObject(
                    frameworkObject(*m_pFramework, object), reporting.m_nErrorCode,
                    reporting.m_errorParams, reporting.m_details, reporting.m_errorText);
                requirePluginSuccess(result,
                                     "updateObject of " + zelSafeEcho(object.getClassName()) + " " +
                                         zelSafeEcho(object.getId()),
                                     reporting);
                if (m_sample.size() < 3 &&
                    (m_sample.empty() || m_sample.back().getClassName() != object.getClassName()))
                    m_sample.push_back(object);
                if (++written == 1)
                    trace.firstCallDone();
            });
            m_pDatabase->commit();
        } catch (...) {
            m_pDatabase->rollback();
            throw;
        }
        if (m_sample.empty())
            throw CZelHostError("the file " + zelSafeEcho(file) + " holds no object");
        m_report.detail("updateObject x" + std::to_string(written) +
                        " -> S_OK, in one transaction");
        if (trace.traced() && written > 1)
            m_report.detail("the trace shows the first of these writes only");
        m_report.detail("the database holds " + databaseContents(*m_pDatabase));
        makeOtherPlugins();
    }

    // 4 and 5. A few stored objects read back through one plugin.
    void readObjects(CZelDemoPlugin& plugin, const std::string& title, const std::string& shows) {
        m_report.step("Read some back through " + title, shows);
        CZelTraceAfterFirstCall trace;
        for (const veskx::CObj& sample : m_sample) {
            const std::optional<veskx::CObj> stored = m_pDatabase->findObject(sample.getId());
            const std::optional<CZelVirtualObjectInfo> info =
                m_pFramework->virtualObject(sample.getId());
            if (!stored || !info)
                throw CZelHostError("the database does not hold " + zelSafeEcho(sample.getId()));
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
            if (!read)
                throw CZelHostError("getObject of " + label + " gave no object");
            for (const auto& [name, value] : sample.getAttributes()) {
                if (!read->hasField(CZelString(name)) ||
                    !(read->getField(CZelString(name)) == CZelString(value))) {
                    throw CZelHostError("getObject of " + label + " through " + plugin.m_name +
                                        " lost the field " + zelSafeEcho(name));
                }
            }
            trace.firstCallDone();
            m_report.detail("getObject " + label + " -> " + zelResultText(result) + ", " +
                            plural(sample.getAttributes().size(), "field") + " as stored");
            if (!m_bXmlShown) {
                m_bXmlShown = true;
                // The trace's level-4 line already shows the text, shortened.
                if (m_traceLevel >= 4) {
                    m_report.detail("its XML is in the trace's \"Obj Xml\" line");
                } else {
                    m_report.line(fitted("   XML: " +
                                         zelSafeMessage(read->getXmlView()->getXmlText().str())));
                }
            }
        }
        if (trace.traced() && m_sample.size() > 1)
            m_report.detail("the trace shows the first of these reads only");
    }

    // 6. One object removed through the fast-pass plugin.
    void deleteOne() {
        m_report.step("Delete one object through CZelFastPass",
                      "the plugin removes it from the database; the others stay");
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
        if (m_pDatabase->findObject(victim.getId()))
            throw CZelHostError("deleteObject of " + label + " succeeded, but it is still stored");
        m_report.detail("deleteObject " + label + " -> " + zelResultText(result));
        m_report.detail("the database holds " + databaseContents(*m_pDatabase));
        m_deleted = victim;
    }

    // Reports a call that must fail; throws when it succeeded.
    void reportRefusal(const std::string& call, const CZelRefusal& refusal,
                       unsigned long expectedCode) {
        if (NX_SUCCEEDED(refusal.m_result))
            throw CZelHostError(call + " succeeded, but must fail");
        if (expectedCode != 0 && refusal.m_reporting.m_nErrorCode != expectedCode) {
            throw CZelHostError(call + " failed with error code " +
                                std::to_string(refusal.m_reporting.m_nErrorCode) + ", not " +
                                std::to_string(expectedCode));
        }
        m_report.detail(call + " -> " + zelResultText(refusal.m_result));
        m_report.detail("error code " + std::to_string(refusal.m_reporting.m_nErrorCode));
        m_report.wrapped("error text \"" + zelSafeMessage(refusal.m_reporting.m_errorText.str()) +
                         "\"");
        m_report.wrapped("details \"" + zelSafeMessage(refusal.m_reporting.m_details.str()) + "\"");
    }

    // 7. The subset plugin asked for an object of a class the host does not
    // know.
    void readUnknownClass() {
        m_report.step("Read an object of an unknown class through CZelSubsetDBObject",
                      "a class the host's schema does not list is refused with a clear error");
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
        m_report.step("Delete an object that is not stored",
                      "removing what is not there fails, and the database is unchanged");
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
        m_report.step("Unregister and unload the module",
                      "the host lets go of all it holds; only then may the module go");
        m_pSubset.reset();
        m_pFastPassAggregated.reset();
        m_pFastPass.reset();
        m_pFramework.reset();
        m_pFastPassFactory.reset();
        m_pSubsetFactory.reset();
        {
            CZelRegistryTransaction transaction(*m_pRegistry);
            const nxRESULT result = m_pModule->entryPoints().m_pfnUnregisterServer();
            if (NX_FAILED(result)) {
                throw CZelHostError("nxDllUnregisterServer of " + zelSafeEcho(m_modulePath) +
                                    " failed: " + zelRegistryFailure(result));
            }
            transaction.commit();
            m_bRegistered = false;
            m_report.detail("nxDllUnregisterServer -> " + zelResultText(result));
        }
        m_pRegistry.reset();
        m_pModule->requireUnloadable("the host released every object and factory");
        m_report.detail("nxDllCanUnloadNow -> S_OK: no object or factory is left");
        const std::string loadedAs = m_pModule->path();
        m_pModule->unload();
        m_report.detail(CZelModuleLibrary::isLoaded(loadedAs)
                            ? "dlclose -> done; the system keeps the file mapped"
                            : "dlclose -> done: the module is no longer mapped");
        m_pModule.reset();
    }

    // The plugins besides the standalone fast-pass one; made after the put.
    void makeOtherPlugins() {
        m_pFastPassAggregated = std::make_unique<CZelDemoPlugin>(
            *m_pFastPassFactory, CZelPluginInstance::EMode::eAggregated, "CZelFastPass",
            m_pFramework);
        m_pSubset = std::make_unique<CZelDemoPlugin>(*m_pSubsetFactory,
                                                     CZelPluginInstance::EMode::eStandalone,
                                                     "CZelSubsetDBObject", m_pFramework);
    }

  private:
    const CZelScratchFolder& scratch() {
        if (!m_pScratch)
            m_pScratch = std::make_unique<CZelScratchFolder>("zelhost-demo");
        return *m_pScratch;
    }

    const CZelHostInvocation& m_invocation;
    CZelDemoReport& m_report;
    int m_traceLevel;
    std::string m_objectsFile;
    bool m_bXmlShown = false;
    bool m_bRegistered = false;
    std::string m_modulePath;
    std::vector<veskx::CObj> m_sample;
    veskx::CObj m_deleted;

    // Destroyed from the bottom up: plugins before the framework and the
    // database, factories before the module, the scratch folder last.
    std::unique_ptr<CZelScratchFolder> m_pScratch;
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

}  // namespace

int runZelDemoCommand(const CZelHostInvocation& invocation, std::ostream& out) {
    const int traceLevel = applyZelTraceLevel(invocation, kDemoTraceLevel);
    const CZelFittedTrace fittedTrace;
    const bool quiet = zelQuiet(invocation);
    CZelDemoReport report(out, quiet);
    // Mistakes on the command line are told before any step.
    CZelDemo demo(invocation, report, traceLevel);
    requireNothingStored(invocation);
    report.line("zelhost demo: the storage-plugin module at work in a host, step by step.");
    report.line(traceLevel > 0 ? "The module's own trace goes to standard error (levels 1 to " +
                                     std::to_string(traceLevel) + ")."
                               : "The module's trace is off.");
    report.line("");
    try {
        demo.run();
    } catch (const std::exception& e) {
        out << report.failed() << std::endl;
        throw CZelHostError(e.what());
    }
    report.line("");
    report.passed();
    return kZelHostExitOk;
}

}  // namespace nxzel::host
