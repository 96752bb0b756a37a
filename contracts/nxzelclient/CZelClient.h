// The framework client: a reference-counted session with its notification managers.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "nxsrvis/nxTypes.h"
#include "nxzelclient/CZelNotificationManager.h"
#include "zelPlatformApi.h"

namespace nxzel {

// The framework's schema manager. The client keeps the pointer it was given
// and does not own it.
class CZelSchemaMgr;

// Counts its references itself with an atomic count, so AddRef and Release
// may come from any thread; the last Release deletes the client. The client
// owns its two notification managers for its whole life.
//
// The client library holds the table of virtual operations (its key function
// is the destructor) and the constructor from a schema manager. The module
// exports the default constructor, the reference counting and the two
// manager accessors.
class ZEL_PLATFORM_API CZelClient {
  public:
    // A client without a schema manager.
    CZelClient();
    // Count 0, two new notification managers. schemaMgr may be null.
    explicit CZelClient(CZelSchemaMgr* schemaMgr);
    CZelClient(const CZelClient&) = delete;
    CZelClient& operator=(const CZelClient&) = delete;
    virtual ~CZelClient();

    // Offers no interface, not even nxIUnknown: *out becomes null and the
    // result is E_NOINTERFACE. A null out gives E_POINTER.
    nxRESULT QueryInterface(const tag_nxGUID& iid, void** out);
    // Return the new count.
    unsigned long AddRef();
    unsigned long Release();

    // The managers, owned by the client; no reference is taken.
    CZelQueryNotificationManager* getQueryNotifMgr();
    CZelObjectNotificationManager* getObjectNotifMgr();

    CZelSchemaMgr* getSchemaMgr() const noexcept { return m_schemaMgr; }

  private:
    std::atomic<std::uint32_t> m_refCount;
    CZelSchemaMgr* m_schemaMgr;
    std::unique_ptr<CZelQueryNotificationManager> m_queryNotifMgr;
    std::unique_ptr<CZelObjectNotificationManager> m_objectNotifMgr;
};

}  // namespace nxzel
