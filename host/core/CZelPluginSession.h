// One call's plugin: a database, the host's framework on it, and a plugin attached to that
// framework.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "host/CZelHostFramework.h"
#include "host/CZelHostedModule.h"
#include "host/CZelObjectService.h"
#include "host/CZelPluginCalls.h"
#include "host/CZelPluginRound.h"
#include "host/IZelObjectDatabase.h"
#include "veskx/CObj.h"

namespace nxzel::host {

// One load of the service's module: the hosted module and its two class
// factories, held until the generation is unloaded. Shared by the service
// (while current or retired) and by each call that started on it; the
// members other than m_module's own are guarded by the service's m_lock.
struct CZelModuleGeneration {
    CZelModuleGeneration(std::string path, CZelHostNotice notice)
        : m_module(std::move(path), std::move(notice)) {}
    std::uint64_t m_nNumber = 0;
    CZelHostedModule m_module;
    // The file loaded (device and inode), as it was right after the load.
    std::uint64_t m_nFileDevice = 0;
    std::uint64_t m_nFileInode = 0;
    CZelHeldFactory m_factories[2];  // fast pass, subset
    long m_nCalls = 0;               // calls that hold it now
};

// A call's hold on the generation it started on: the service hears when it
// ends (leaveGeneration), so that a retired generation can go. Move-only.
class CZelGenerationLease {
  public:
    CZelGenerationLease(CZelObjectService& service, EZelStoragePlugin plugin);
    ~CZelGenerationLease();
    CZelGenerationLease(const CZelGenerationLease&) = delete;
    CZelGenerationLease& operator=(const CZelGenerationLease&) = delete;

    nxIClassFactory& factory() const { return *m_pFactory; }

  private:
    CZelObjectService& m_service;
    std::shared_ptr<CZelModuleGeneration> m_pGeneration;
    nxIClassFactory* m_pFactory = nullptr;
};

// Made by a service call on the database it opened; everything of the module
// that it holds (the plugin, which holds the framework) is released by its
// destructor, on the calling thread, before the generation it started on is
// let go. One thread.
class CZelPluginSession {
  public:
    // Loads the schema (eBadInput), creates the plugin through the current
    // generation's factory and attaches it to a new framework on database
    // (eModuleFailure).
    CZelPluginSession(CZelObjectService& service, const CZelServiceSettings& settings,
                      std::shared_ptr<IZelObjectDatabase> database);

    IZelObjectStoragePlugin& plugin() { return m_instance->plugin(); }
    CZelHostFramework& framework() { return *m_pFramework; }
    IZelObjectDatabase& database() { return *m_pDatabase; }

  private:
    CZelGenerationLease m_lease;  // released last
    std::shared_ptr<IZelObjectDatabase> m_pDatabase;
    nxatlCComPtr<CZelHostFramework> m_pFramework;
    std::optional<CZelPluginInstance> m_instance;  // released first
};

// The database of settings, opened as open says (a CZelServiceError when it
// cannot be).
std::shared_ptr<IZelObjectDatabase> zelOpenServiceDatabase(const CZelServiceSettings& settings,
                                                           EZelDatabaseOpen open);

// Throws CZelServiceError of kind for a plugin call that failed: the message
// of requirePluginSuccess (what, the result and the reporting arguments) and
// the refusal as pluginCause(). Returns for a result that succeeded.
void requireZelPluginAnswer(nxRESULT result, const std::string& what,
                            const CZelPluginReporting& reporting, EZelServiceFailure kind);

// "Router "r1"", escaped: an object as messages name it.
std::string zelObjectLabel(const veskx::CObj& object);

}  // namespace nxzel::host
