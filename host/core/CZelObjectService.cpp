// The object service's module, factories and per-call plugin session, and its reads of summaries.
#include "host/CZelObjectService.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include <string_view>
#include <tuple>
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

CZelGenerationLease::CZelGenerationLease(CZelObjectService& service, EZelStoragePlugin plugin)
    : m_service(service) {
    std::tie(m_pGeneration, m_pFactory) = service.enterGeneration(plugin);
}

CZelGenerationLease::~CZelGenerationLease() {
    m_service.leaveGeneration(m_pGeneration);
}

CZelPluginSession::CZelPluginSession(CZelObjectService& service,
                                     const CZelServiceSettings& settings,
                                     std::shared_ptr<IZelObjectDatabase> database)
    : m_lease(service, settings.m_plugin), m_pDatabase(std::move(database)) {
    nxIClassFactory& factory = m_lease.factory();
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
    : m_locate([path = std::move(modulePath)] { return path; }), m_notice(std::move(notice)) {}

CZelObjectService::CZelObjectService(CZelModuleLocator locate, CZelHostNotice notice)
    : m_locate(std::move(locate)), m_notice(std::move(notice)) {}

CZelObjectService::~CZelObjectService() {
    // A module that still reports something in use is abandoned, as the
    // hosted module's destructor does; the factories go first, the retired
    // generations before the current one.
    for (const std::shared_ptr<CZelModuleGeneration>& generation : m_retired) {
        for (CZelHeldFactory& held : generation->m_factories)
            held.reset();
    }
    m_retired.clear();
    if (m_pCurrent) {
        for (CZelHeldFactory& held : m_pCurrent->m_factories)
            held.reset();
    }
}

void CZelObjectService::tell(EZelModuleEvent event, std::uint64_t generation,
                             const std::string& text) const {
    if (m_events)
        m_events(event, generation, text);
}

void CZelObjectService::requireFreshFile(const std::string& path) const {
    struct stat info {};
    const bool there = ::stat(path.c_str(), &info) == 0;
    const int error = errno;
    // The loader keeps one mapping per file name: a name that a live
    // generation loaded gives that mapping again, whatever file is there now
    // (or none). A name no live generation loaded is left to the loader.
    const std::lock_guard guard(m_lock);
    std::vector<const CZelModuleGeneration*> live;
    if (m_pCurrent)
        live.push_back(m_pCurrent.get());
    for (const std::shared_ptr<CZelModuleGeneration>& retired : m_retired)
        live.push_back(retired.get());
    for (const CZelModuleGeneration* generation : live) {
        if (generation->m_module.path() == path && !there) {
            throw CZelServiceError(
                EZelServiceFailure::eModuleFailure,
                "cannot load the module " + zelSafeEcho(path) + " again: " + std::strerror(error));
        }
        if (generation->m_module.path() != path ||
            (generation->m_nFileDevice == static_cast<std::uint64_t>(info.st_dev) &&
             generation->m_nFileInode == static_cast<std::uint64_t>(info.st_ino)))
            continue;
        throw CZelServiceError(
            EZelServiceFailure::eModuleFailure,
            "cannot load the module " + zelSafeEcho(path) +
                " again: the file was replaced since module generation " +
                std::to_string(generation->m_nNumber) +
                " loaded it, and this process maps one file per name; install the new module "
                "under another file name (and register it there or name it with --module), "
                "or restart the server");
    }
}

std::shared_ptr<CZelModuleGeneration> CZelObjectService::loadGeneration() {
    std::shared_ptr<CZelModuleGeneration> generation;
    try {
        generation = zelServiceCall(
            [&] {
                std::string path;
                try {
                    path = m_locate();
                } catch (const CZelServiceError& e) {
                    throw CZelServiceError(EZelServiceFailure::eModuleFailure,
                                           std::string("cannot find the module: ") + e.what());
                }
                requireFreshFile(path);
                auto loaded = std::make_shared<CZelModuleGeneration>(path, m_notice);
                struct stat info {};
                if (::stat(path.c_str(), &info) == 0) {
                    loaded->m_nFileDevice = static_cast<std::uint64_t>(info.st_dev);
                    loaded->m_nFileInode = static_cast<std::uint64_t>(info.st_ino);
                }
                // Both factories at once: a module that cannot give one is
                // refused here rather than at every call that needs it.
                for (const EZelStoragePlugin plugin :
                     {EZelStoragePlugin::eFastPass, EZelStoragePlugin::eSubset}) {
                    const CZelModuleClass& chosen = moduleClass(plugin);
                    loaded->m_factories[plugin == EZelStoragePlugin::eSubset ? 1 : 0] =
                        loaded->m_module.holdClassFactory(chosen.m_clsid, chosen.m_szName);
                }
                return loaded;
            },
            EZelServiceFailure::eModuleFailure);
    } catch (const CZelServiceError& e) {
        const std::lock_guard guard(m_lock);
        ++m_statistics.m_nLoadFailures;
        tell(EZelModuleEvent::eLoadFailed, 0, e.what());
        throw;
    }
    const std::lock_guard guard(m_lock);
    generation->m_nNumber = ++m_statistics.m_nLoads;
    tell(EZelModuleEvent::eLoaded, generation->m_nNumber, generation->m_module.path());
    return generation;
}

void CZelObjectService::loadModule() {
    const std::lock_guard turn(m_reloadTurns);
    {
        const std::lock_guard guard(m_lock);
        if (m_pCurrent)
            return;
    }
    std::shared_ptr<CZelModuleGeneration> fresh = loadGeneration();
    const std::lock_guard guard(m_lock);
    m_pCurrent = std::move(fresh);
    m_statistics.m_nCurrent = m_pCurrent->m_nNumber;
    m_statistics.m_nAlive = 1 + m_retired.size();
}

std::uint64_t CZelObjectService::reloadModule() {
    const std::lock_guard turn(m_reloadTurns);
    // Loaded outside m_lock: the calls go on on the current generation
    // meanwhile, and a failure leaves it current.
    std::shared_ptr<CZelModuleGeneration> fresh = loadGeneration();
    const std::lock_guard guard(m_lock);
    if (m_pCurrent)
        m_retired.push_back(std::exchange(m_pCurrent, fresh));
    else
        m_pCurrent = fresh;
    m_statistics.m_nCurrent = fresh->m_nNumber;
    retireIdle();
    return fresh->m_nNumber;
}

bool CZelObjectService::isModuleLoaded() const {
    const std::lock_guard guard(m_lock);
    return m_pCurrent != nullptr;
}

CZelObjectService::CZelModuleStatistics CZelObjectService::moduleStatistics() const {
    const std::lock_guard guard(m_lock);
    return m_statistics;
}

std::pair<std::shared_ptr<CZelModuleGeneration>, nxIClassFactory*>
CZelObjectService::enterGeneration(EZelStoragePlugin plugin) {
    for (;;) {
        {
            const std::lock_guard guard(m_lock);
            if (m_pCurrent) {
                ++m_pCurrent->m_nCalls;
                return {
                    m_pCurrent,
                    m_pCurrent->m_factories[plugin == EZelStoragePlugin::eSubset ? 1 : 0].get()};
            }
        }
        loadModule();
    }
}

void CZelObjectService::leaveGeneration(
    const std::shared_ptr<CZelModuleGeneration>& generation) noexcept {
    const std::lock_guard guard(m_lock);
    if (--generation->m_nCalls == 0 && generation != m_pCurrent)
        retireIdle();
}

void CZelObjectService::retireIdle() noexcept {
    for (auto it = m_retired.begin(); it != m_retired.end();) {
        CZelModuleGeneration& generation = **it;
        if (generation.m_nCalls > 0) {
            ++it;
            continue;
        }
        for (CZelHeldFactory& held : generation.m_factories)
            held.reset();
        // Another generation on the same mapping keeps the code mapped, and
        // the module's answer would count that one's objects too.
        const CZelModuleGeneration* sharing = nullptr;
        if (m_pCurrent && generation.m_module.sharesMappingWith(m_pCurrent->m_module))
            sharing = m_pCurrent.get();
        for (const std::shared_ptr<CZelModuleGeneration>& other : m_retired) {
            if (!sharing && other.get() != &generation &&
                generation.m_module.sharesMappingWith(other->m_module))
                sharing = other.get();
        }
        CZelUnloadAnswer answer;
        try {
            answer = sharing ? generation.m_module.tryUnloadShared(sharing->m_module)
                             : generation.m_module.tryUnload();
        } catch (...) {
            answer.m_result = E_FAIL;
            answer.m_reason = "out of memory while unloading";
        }
        if (answer.m_result == S_OK) {
            ++m_statistics.m_nUnloads;
            tell(EZelModuleEvent::eUnloaded, generation.m_nNumber, generation.m_module.path());
            it = m_retired.erase(it);
        } else {
            tell(EZelModuleEvent::eKeptLoaded, generation.m_nNumber, answer.m_reason);
            ++it;
        }
    }
    m_statistics.m_nAlive = (m_pCurrent ? 1 : 0) + m_retired.size();
}

void CZelObjectService::unload() {
    const std::lock_guard turn(m_reloadTurns);
    const std::lock_guard guard(m_lock);
    retireIdle();
    if (!m_pCurrent)
        return;
    CZelModuleGeneration& current = *m_pCurrent;
    for (CZelHeldFactory& held : current.m_factories)
        held.reset();
    zelServiceCall(
        [&] {
            current.m_module.requireUnloadable(
                "this service released its plugins and factories: the module is still in use by "
                "another part of this process (another service on the same module, or a plugin "
                "not released)");
            current.m_module.unload();
        },
        EZelServiceFailure::eModuleFailure);
    ++m_statistics.m_nUnloads;
    tell(EZelModuleEvent::eUnloaded, current.m_nNumber, current.m_module.path());
    m_pCurrent.reset();
    m_statistics.m_nCurrent = 0;
    m_statistics.m_nAlive = m_retired.size();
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
