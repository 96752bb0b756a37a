// A module's registration and unregistration, all or nothing and read back, and the registry's
// records.
#include "host/CZelRegistryService.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "host/CZelHostListingError.h"
#include "host/CZelModuleEntryPoints.h"
#include "host/CZelModuleLibrary.h"
#include "host/CZelRegistryRows.h"
#include "host/CZelResultText.h"
#include "host/CZelSafeText.h"
#include "host/CZelServiceError.h"
#include "nxsrvis/nxGUIDString.h"
#include "nxzelserverhandlers/IZelObjectStoragePlugin.h"
#include "zelStoragePlugin/ZelStoragePluginClassIds.h"

namespace nxzel::host {

namespace {

bool sameRecord(const srvClassRecord& a, const srvClassRecord& b) {
    return a.clsidText == b.clsidText && a.classPath == b.classPath &&
           a.inprocServer == b.inprocServer;
}

// Whether an identifier text, in whatever form it was stored, names id.
bool namesIdentifier(const std::string& text, const tag_nxGUID& id) {
    const std::optional<tag_nxGUID> parsed = nxGUIDFromString(text);
    return parsed && *parsed == id;
}

// Whether a recorded module path names the file at path: the same text, or
// another name of the same file.
bool namesFile(const std::string& recorded, const std::string& path) {
    if (recorded == path)
        return true;
    std::error_code error;
    return std::filesystem::equivalent(recorded, path, error) && !error;
}

// What the module's unregistration walk removes and what is still there of
// it: its classes' records under the location values the registry hands out
// to modules, and the name of the plugin interface, which the module
// registers with its classes.
struct CZelModuleRecords {
    std::vector<srvClassRecord> m_classes;
    std::vector<srvInterfaceRecord> m_interfaces;

    bool empty() const { return m_classes.empty() && m_interfaces.empty(); }
};

CZelModuleRecords moduleRecords(const CZelRegistrySession& registry) {
    CZelModuleRecords found;
    const CZelRegistrySession::CRecords records = registry.records();
    for (const srvClassRecord& record : records.m_classes) {
        if (record.classPath != SRV_CLSID_REGISTRY_PATH || record.inprocServer != SRV_INPROC_SERVER)
            continue;
        const std::optional<tag_nxGUID> clsid = nxGUIDFromString(record.clsidText);
        if (clsid && findZelModuleClass(*clsid))
            found.m_classes.push_back(record);
    }
    for (const srvInterfaceRecord& record : records.m_interfaces) {
        if (namesIdentifier(record.iidText, IID_IZelObjectStoragePlugin))
            found.m_interfaces.push_back(record);
    }
    return found;
}

// The records of the module still in the registry, as the lines below an
// error message.
std::vector<std::string> leftRecordLines(const CZelModuleRecords& left) {
    std::vector<std::string> lines;
    if (!left.m_classes.empty()) {
        lines.emplace_back("classes still registered:");
        for (std::string& line : zelClassRowLines(left.m_classes))
            lines.push_back(std::move(line));
    }
    if (!left.m_interfaces.empty()) {
        lines.emplace_back("interface names still registered:");
        for (std::string& line : zelInterfaceRowLines(left.m_interfaces))
            lines.push_back(std::move(line));
    }
    return lines;
}

// Refuses, naming the files, when the module's classes are recorded under
// other files than path: the walk would remove another file's registration.
void requireRegisteredFrom(const CZelModuleRecords& records, const std::string& path,
                           const std::string& location) {
    std::vector<std::string> others;
    for (const srvClassRecord& record : records.m_classes) {
        if (!namesFile(record.modulePath, path) &&
            std::find(others.begin(), others.end(), record.modulePath) == others.end())
            others.push_back(record.modulePath);
    }
    if (others.empty())
        return;
    std::string files;
    for (const std::string& other : others)
        files += (files.empty() ? "" : ", ") + zelSafeEcho(other);
    throw CZelServiceError(EZelServiceFailure::eConflict,
                           "the module's classes are registered from " + files + ", not from " +
                               zelSafeEcho(path) + ", in the registry \"" + zelSafeEcho(location) +
                               "\"; nothing was removed: unregister that file, or use --force to "
                               "unregister them anyway");
}

// The module file at path, loaded: a file that is not there is not found;
// one that does not load as a module is bad input.
CZelModuleLibrary moduleFile(const std::string& path) {
    struct stat info {};
    const EZelServiceFailure kind = ::stat(path.c_str(), &info) != 0 && errno == ENOENT
                                        ? EZelServiceFailure::eNotFound
                                        : EZelServiceFailure::eBadInput;
    return zelServiceCall([&] { return CZelModuleLibrary(path); }, kind);
}

// The entry point name of library, which a module must export.
template <class TFunction>
TFunction entryPoint(CZelModuleLibrary& library, const char* name) {
    return zelServiceCall([&] { return library.requireFunction<TFunction>(name); },
                          EZelServiceFailure::eBadInput);
}

CZelRegistration registerModule(const std::string& modulePath,
                                const CZelRegistrySettings& settings) {
    // The module is checked first, so that a file that is not one leaves no
    // registry behind.
    CZelModuleLibrary library = moduleFile(modulePath);
    const auto registerServer = entryPoint<nxDllRegisterServerFn>(library, kNxDllRegisterServer);
    CZelRegistrySession registry(settings.m_registry, CZelRegistrySession::EOpen::eCreate,
                                 settings.m_waitNotice);

    // The walk's writes join one transaction, so that a failed or killed
    // registration leaves the registry as it was.
    nxRESULT result = S_OK;
    {
        CZelRegistryTransaction transaction(registry);
        const std::vector<srvClassRecord> before = registry.classRecords();
        result = registerServer(modulePath.c_str());
        if (NX_FAILED(result)) {
            // The walk ends at the failing registry call, so the registry's
            // message, when there is one, is that call's.
            const std::string message = srvGetLastRegistryError();
            throw CZelServiceError(
                EZelServiceFailure::eModuleFailure,
                std::string(kNxDllRegisterServer) + " of " + zelSafeEcho(modulePath) +
                    " into the registry \"" + zelSafeEcho(registry.location()) +
                    "\" failed: " + zelResultText(result) +
                    (message.empty() ? "" : ": " + message) + " (nothing of it was registered)");
        }
        // What the walk wrote is read back before it is kept: every record
        // it added or changed names the module given, or something in the
        // registry changed the records as they were written.
        for (const srvClassRecord& record : registry.classRecords()) {
            const bool unchanged =
                std::any_of(before.begin(), before.end(), [&](const srvClassRecord& earlier) {
                    return sameRecord(earlier, record) && earlier.modulePath == record.modulePath;
                });
            if (!unchanged && record.modulePath != modulePath) {
                throw CZelServiceError(
                    EZelServiceFailure::eModuleFailure,
                    std::string(kNxDllRegisterServer) + " of " + zelSafeEcho(modulePath) +
                        " into the registry \"" + zelSafeEcho(registry.location()) +
                        "\" wrote a record that reads back naming another module: class " +
                        zelSafeEcho(record.clsidText) + " -> " + zelSafeEcho(record.modulePath) +
                        " (nothing of it was registered)");
            }
        }
        transaction.commit();
    }

    CZelRegistration registration;
    registration.m_location = registry.location();
    registration.m_result = result;
    CZelRegistrySession::CRecords records = registry.records();
    registration.m_classes = std::move(records.m_classes);
    std::erase_if(registration.m_classes,
                  [&](const srvClassRecord& r) { return r.modulePath != modulePath; });
    registration.m_interfaces = std::move(records.m_interfaces);
    return registration;
}

CZelUnregistration unregisterModule(const std::string& modulePath,
                                    const CZelUnregisterSettings& settings) {
    CZelModuleLibrary library = moduleFile(modulePath);
    const auto unregisterServer =
        entryPoint<nxDllUnregisterServerFn>(library, kNxDllUnregisterServer);
    CZelUnregistration outcome;
    // A registry that is not there holds nothing to remove, and none is made.
    if (const std::optional<std::string> missing = zelRegistryMissing(settings.m_registry)) {
        outcome.m_eOutcome = CZelUnregistration::EOutcome::eNoRegistry;
        outcome.m_location = *missing;
        return outcome;
    }
    CZelRegistrySession registry(settings.m_registry, CZelRegistrySession::EOpen::eExisting,
                                 settings.m_waitNotice);
    outcome.m_location = registry.location();

    // The module's walk ignores the registry's failures, so what it removed
    // is told by the records before and after, and what it could not remove
    // by what is left of the module's records. Both are read under the
    // transaction's write lock, so that no other writer's commit falls
    // between them.
    CZelRegistrySession::CRecords before;
    CZelRegistrySession::CRecords after;
    {
        std::optional<CZelRegistryTransaction> transaction;
        try {
            transaction.emplace(registry);
        } catch (const CZelServiceError& e) {
            // A registry that cannot be changed now can still be read: with
            // nothing of the module in it, there is nothing to remove.
            const CZelModuleRecords left = moduleRecords(registry);
            if (left.empty()) {
                outcome.m_eOutcome = CZelUnregistration::EOutcome::eNothingRegistered;
                return outcome;
            }
            throw CZelHostListingError(e.kind(), e.what(), leftRecordLines(left));
        }
        if (!settings.m_bForce)
            requireRegisteredFrom(moduleRecords(registry), modulePath, registry.location());
        before = registry.records();
        outcome.m_result = unregisterServer();
        // The registry's message of the walk's last call, before the reads
        // below clear it.
        const std::string message = srvGetLastRegistryError();
        if (NX_FAILED(outcome.m_result)) {
            throw CZelServiceError(
                EZelServiceFailure::eModuleFailure,
                std::string(kNxDllUnregisterServer) + " of " + zelSafeEcho(modulePath) +
                    " failed: " + zelResultText(outcome.m_result) + " (nothing was removed)");
        }
        // All or nothing: a walk that left part of the module registered is
        // rolled back and told.
        const CZelModuleRecords left = moduleRecords(registry);
        if (!left.empty()) {
            throw CZelHostListingError(
                EZelServiceFailure::eModuleFailure,
                std::string(kNxDllUnregisterServer) + " of " + zelSafeEcho(modulePath) +
                    " answered " + zelResultText(outcome.m_result) +
                    ", but could not remove the module's records from the registry \"" +
                    zelSafeEcho(registry.location()) + "\"" +
                    (message.empty() ? "" : " (" + message + ")") + "; nothing was removed",
                leftRecordLines(left));
        }
        after = registry.records();
        transaction->commit();
    }

    for (const srvClassRecord& record : before.m_classes) {
        if (std::none_of(after.m_classes.begin(), after.m_classes.end(),
                         [&](const srvClassRecord& r) { return sameRecord(r, record); })) {
            outcome.m_removedClasses.push_back(record);
        }
    }
    for (const srvInterfaceRecord& record : before.m_interfaces) {
        if (std::none_of(
                after.m_interfaces.begin(), after.m_interfaces.end(),
                [&](const srvInterfaceRecord& r) { return r.iidText == record.iidText; })) {
            outcome.m_removedInterfaces.push_back(record);
        }
    }
    return outcome;
}

CZelRegistryContents readRegistry(const CZelRegistrySettings& settings) {
    const CZelRegistrySession registry(settings.m_registry, CZelRegistrySession::EOpen::eReadOnly,
                                       settings.m_waitNotice);
    // One snapshot: a registration committed meanwhile is shown whole or not
    // at all.
    return {registry.location(), registry.records()};
}

}  // namespace

CZelRegistration registerZelModule(const std::string& modulePath,
                                   const CZelRegistrySettings& settings) {
    return zelServiceCall([&] { return registerModule(modulePath, settings); });
}

CZelUnregistration unregisterZelModule(const std::string& modulePath,
                                       const CZelUnregisterSettings& settings) {
    return zelServiceCall([&] { return unregisterModule(modulePath, settings); });
}

CZelRegistryContents readZelRegistry(const CZelRegistrySettings& settings) {
    return zelServiceCall([&] { return readRegistry(settings); });
}

}  // namespace nxzel::host
