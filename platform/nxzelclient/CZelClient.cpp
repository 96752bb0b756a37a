// The framework client's construction and destruction.
#include "nxzelclient/CZelClient.h"

namespace nxzel {

CZelClient::CZelClient(CZelSchemaMgr* schemaMgr)
    : m_refCount(0),
      m_schemaMgr(schemaMgr),
      m_queryNotifMgr(std::make_unique<CZelQueryNotificationManager>()),
      m_objectNotifMgr(std::make_unique<CZelObjectNotificationManager>()) {}

CZelClient::~CZelClient() = default;

}  // namespace nxzel
