// The object service's module, factories and per-call plugin session, and its reads of summaries.
#include "host/CZelObjectService.h"

#include <sys/stat.h>

#include <cerrno>

#include <string_view>
#include <unordered_set>
#include <utility>

#include "CZelPluginSession.h"
#include "host/CZelHostSchema.h"
#include "host/CZelObjectDatabaseOpen.h"
#include "host/CZelPluginCalls.h"
#include "host/CZelPostgresLocation.h"
#include "host/CZelResultText.h"
#include "host/CZelSafeText.h"
#include "zelStoragePlugin/ZelStoragePluginClassIds.h"

namespace nxzel::host {

namespace {

bool isMissingFile(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) != 0 && errno == ENOENT;
}

const CZelModuleClass& moduleClass(EZelStoragePlugin plugin) {
    return plugin == EZelStoragePlugin::eSubset ? kZelSubsetDBObjectClass : kZelFastPassClass;
}

}  // namespace

std::optional<EZelStoragePlugin> zelStoragePluginNamed(std::string_view name) {
    if (name == "fastpass")
        return EZelStoragePlugin::eFastPass;
    if (name == "subset")
        return EZelStoragePlugin::eSubset;
    return std::nullopt;
}

std::string zelDatabaseLocationText(const std::string& location) {
    return isZelPostgresLocation(location) ? zelPostgresLocationText(location) : location;
}

std::vector<std::string> zelDistinctIdentifiers(const std::vector<std::string>& ids) {
    std::vector<std::string> distinct;
    std::unordered_set<std::string_view> seen;
    for (const std::string& id : ids) {
        if (seen.insert(id).second)
            distinct.push_back(id);
    }
    return distinct;
}

std::string zelObjectLabel(const veskx::CObj& object) {
    return zelSafeEcho(object.getClassName()) + " \"" + zelSafeEcho(object.getId()) + "\"";
}

void requireZelPluginAnswer(nxRESULT result, const std::string& what,
                            const CZelPluginReporting& reporting, EZelServiceFailure kind) {
    if (NX_SUCCEEDED(result))
        return;
    // The text requirePluginSuccess gives.
    const std::string message =
        what + " failed: " + zelResultText(result) + ", " + reporting.describe();
    throw CZelServiceError(
        kind, message,
        CZelPluginCause{result, reporting.m_nErrorCode, reporting.m_errorParams.str(),
                        reporting.m_details.str(), reporting.m_errorText.str()});
}

std::shared_ptr<IZelObjectDatabase> zelOpenServiceDatabase(const CZelServiceSettings& settings,
                                                           EZelDatabaseOpen open) {
    try {
        return zelServiceCall([&]() -> std::shared_ptr<IZelObjectDatabase> {
            CZelObjectDatabaseOptions options = settings.m_databaseOptions;
            options.m_open = open;
            if (settings.m_pConnection != nullptr)
                return settings.m_pConnection->lease(settings.m_database, options);
            return openZelObjectDatabase(settings.m_database, options);
        });
    } catch (const CZelServiceError& e) {
        // An open that may not make the database fails for one that is not
        // there: no file at the path, or a server's database without the
        // management tables (the engine's message, whose words are kept,
        // tells that case). That is eNotFound, whatever the engine's code.
        const bool missing = isZelPostgresLocation(settings.m_database)
                                 ? std::string_view(e.what()).find(" holds no management tables") !=
                                       std::string_view::npos
                                 : isMissingFile(settings.m_database);
        if (open != EZelDatabaseOpen::eCreate && missing &&
            e.kind() != EZelServiceFailure::eNotFound)
            throw CZelServiceError(EZelServiceFailure::eNotFound, e.what(), e.cause());
        throw;
    }
}

CZelPluginSession::CZelPluginSession(CZelObjectService& service,
                                     const CZelServiceSettings& settings,
                                     std::shared_ptr<IZelObjectDatabase> database)
    : m_pDatabase(std::move(database)) {
    nxIClassFactory& factory = service.factory(settings.m_plugin);
    CZelHostSchema schema = zelServiceCall(
        [&] {
            return settings.m_schemaFile ? loadZelSchema(*settings.m_schemaFile)
                                         : zelDefaultSchema();
        },
        EZelServiceFailure::eBadInput);
    zelServiceCall(
        [&] {
            const CZelModuleClass& chosen = moduleClass(settings.m_plugin);
            m_pFramework = CZelHostFramework::create(m_pDatabase, std::move(schema));
            m_instance.emplace(factory, CZelPluginInstance::EMode::eStandalone, chosen.m_szName);
            nxatlCComPtr<IZelFramework> framework(m_pFramework.get());
            requireZelSuccess(m_instance->plugin().setZelFramework(framework),
                              std::string("setZelFramework of ") + chosen.m_szName);
        },
        EZelServiceFailure::eModuleFailure);
}

CZelObjectService::CZelObjectService(std::string modulePath, CZelHostNotice notice)
    : m_modulePath(std::move(modulePath)), m_notice(std::move(notice)) {}

CZelObjectService::~CZelObjectService() {
    // A module that still reports something in use is abandoned, as the
    // hosted module's destructor does; the factories go first.
    for (CZelHeldFactory& held : m_factories)
        held.reset();
}

nxIClassFactory& CZelObjectService::factory(EZelStoragePlugin plugin) {
    const std::lock_guard<std::mutex> guard(m_lock);
    return zelServiceCall(
        [&]() -> nxIClassFactory& {
            if (!m_module)
                m_module.emplace(m_modulePath, m_notice);
            CZelHeldFactory& held = m_factories[plugin == EZelStoragePlugin::eSubset ? 1 : 0];
            if (!held) {
                const CZelModuleClass& chosen = moduleClass(plugin);
                held = m_module->holdClassFactory(chosen.m_clsid, chosen.m_szName);
            }
            return *held.get();
        },
        EZelServiceFailure::eModuleFailure);
}

void CZelObjectService::unload() {
    const std::lock_guard<std::mutex> guard(m_lock);
    for (CZelHeldFactory& held : m_factories)
        held.reset();
    if (!m_module)
        return;
    zelServiceCall(
        [&] {
            m_module->requireUnloadable(
                "this service released its plugins and factories: the module is still in use by "
                "another part of this process (another service on the same module, or a plugin "
                "not released)");
            m_module->unload();
        },
        EZelServiceFailure::eModuleFailure);
    m_module.reset();
}

std::optional<CZelObjectSummary> CZelSummaryListing::next() {
    return zelServiceCall([&] { return m_pCursor->next(); });
}

CZelSummaryListing CZelObjectService::list(const CZelServiceSettings& settings,
                                           const CZelObjectQuery& query) {
    std::shared_ptr<IZelObjectDatabase> database =
        zelOpenServiceDatabase(settings, EZelDatabaseOpen::eReadOnly);
    std::unique_ptr<IZelSummaryCursor> cursor =
        zelServiceCall([&] { return database->openSummaryCursor(query); });
    return {std::move(database), std::move(cursor)};
}

std::vector<CZelObjectSummary> CZelObjectService::listPage(const CZelServiceSettings& settings,
                                                           const CZelObjectQuery& query) {
    const std::shared_ptr<IZelObjectDatabase> database =
        zelOpenServiceDatabase(settings, EZelDatabaseOpen::eReadOnly);
    return zelServiceCall([&] { return database->readSummaryPage(query); });
}

std::uint64_t CZelObjectService::count(const CZelServiceSettings& settings,
                                       const CZelObjectQuery& query) {
    const std::shared_ptr<IZelObjectDatabase> database =
        zelOpenServiceDatabase(settings, EZelDatabaseOpen::eReadOnly);
    return zelServiceCall([&] { return database->countObjects(query); });
}

CZelDatabaseDescription CZelObjectService::describe(const CZelServiceSettings& settings) {
    const std::shared_ptr<IZelObjectDatabase> database =
        zelOpenServiceDatabase(settings, EZelDatabaseOpen::eReadOnly);
    return zelServiceCall([&] { return database->describe(); });
}

}  // namespace nxzel::host
