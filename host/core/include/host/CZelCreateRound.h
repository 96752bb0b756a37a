// A storage plugin made from its class identifier alone, and one round of calls through it.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "host/CZelObjectDatabaseOptions.h"
#include "host/CZelPluginRound.h"
#include "host/CZelRegistryService.h"
#include "nxsrvis/nxTypes.h"

namespace nxzel::host {

// What a create round works on.
struct CZelCreateSettings {
    tag_nxGUID m_clsid{};
    // The module file to load instead of the one registered for the class;
    // the registry is not read then.
    std::optional<std::string> m_module;
    CZelRegistrySettings m_registry;
    // The management database the round writes to (a file path or a
    // server's location, opened as an existing database only: never made or
    // laid out), inside one transaction that is rolled back at the end, so
    // that it keeps what it held; nothing for a store in memory.
    std::optional<std::string> m_database;
    // How it is opened; m_open is the round's own (eExisting).
    CZelObjectDatabaseOptions m_databaseOptions;
    // The schema of the host's framework on the database; nothing for the
    // built-in one.
    std::optional<std::string> m_schemaFile;
};

// One thing the round did, in the order it did them.
struct CZelCreateEvent {
    enum class EKind {
        eDatabaseOpened,    // m_location: the database opened, as it names itself
        eModuleGiven,       // m_path: the module given instead of the registered one
        eModuleRegistered,  // m_path registered for the class in m_location
        eLoaded,            // m_path loaded
        eFactory,           // the class factory asked for; m_result
        eCreated,           // the plugin made, standalone; m_result
        eRoundStep,         // m_pStep: a call of the round
        eRolledBack,        // the database's transaction dropped; it holds m_nObjects
        eReleased,          // plugin and factory released; the module may be unloaded
        eUnloaded,          // the module unloaded
    };
    EKind m_eKind = EKind::eLoaded;
    std::string m_path;
    std::string m_location;
    nxRESULT m_result = S_OK;
    const CZelRoundStep* m_pStep = nullptr;
    std::size_t m_nObjects = 0;
};
using CZelCreateReport = std::function<void(const CZelCreateEvent& event)>;

// "class {...} (CZelFastPass)": the class as failures and results name it.
std::string zelCreateClassText(const tag_nxGUID& clsid);

// Finds the class's module (m_module, else the registry's record, which must
// be an absolute path in a registry that only its owner may change), loads
// it, makes a standalone plugin of the class, writes, reads and deletes one
// object through it, releases everything and unloads the module, telling
// each step to report. The database is opened and its transaction begun
// before any module is loaded, so that one that cannot be used is told
// first. Throws CZelServiceError naming the class and what failed: eNotFound
// for a database or registry that is not there or a class that is not
// registered, eConflict for one another process holds, eModuleFailure for a
// module that cannot be loaded or fails the round, eStoreFailure for a
// database or registry that cannot do its work; the database keeps what it
// held in every case. Any thread; the registry calls take turns with the
// registry service's (CZelRegistrySession).
void runZelCreateRound(const CZelCreateSettings& settings, const CZelCreateReport& report);

}  // namespace nxzel::host
