// One call's plugin: a database, the host's framework on it, and a plugin attached to that
// framework.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "host/CZelHostFramework.h"
#include "host/CZelObjectService.h"
#include "host/CZelPluginCalls.h"
#include "host/CZelPluginRound.h"
#include "host/IZelObjectDatabase.h"
#include "veskx/CObj.h"

namespace nxzel::host {

// Made by a service call on the database it opened; everything of the module
// that it holds (the plugin, which holds the framework) is released by its
// destructor, on the calling thread. One thread.
class CZelPluginSession {
  public:
    // Loads the schema (eBadInput), creates the plugin through the service's
    // factory and attaches it to a new framework on database
    // (eModuleFailure).
    CZelPluginSession(CZelObjectService& service, const CZelServiceSettings& settings,
                      std::shared_ptr<IZelObjectDatabase> database);

    IZelObjectStoragePlugin& plugin() { return m_instance->plugin(); }
    CZelHostFramework& framework() { return *m_pFramework; }
    IZelObjectDatabase& database() { return *m_pDatabase; }

  private:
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
