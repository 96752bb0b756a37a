// The framework client's default construction, reference counting and manager accessors.
#include "CZelClient.h"

namespace nxzel {

CZelClient::CZelClient() : CZelClient(static_cast<CZelSchemaMgr*>(nullptr)) {}

nxRESULT CZelClient::QueryInterface(const tag_nxGUID& /*iid*/, void** out) {
    if (out == nullptr)
        return E_POINTER;
    *out = nullptr;
    return E_NOINTERFACE;
}

unsigned long CZelClient::AddRef() {
    // Taking a reference needs no ordering: the caller already holds one.
    return m_refCount.fetch_add(1, std::memory_order_relaxed) + 1;
}

unsigned long CZelClient::Release() {
    // The thread that reaches 0 acquires every other thread's writes to the
    // client before it deletes it.
    const std::uint32_t count = m_refCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (count == 0) {
        delete this;
        return 0;
    }
    return count;
}

CZelQueryNotificationManager* CZelClient::getQueryNotifMgr() {
    return m_queryNotifMgr.get();
}

CZelObjectNotificationManager* CZelClient::getObjectNotifMgr() {
    return m_objectNotifMgr.get();
}

}  // namespace nxzel
