// What the framework knows of a stored object before it is read.
#include "nxzelserver/CZelVirtualObjectInfo.h"

#include <utility>

namespace nxzel {

CZelVirtualObjectInfo::CZelVirtualObjectInfo(CZelString className, CZelString objectId)
    : m_className(std::move(className)), m_objectId(std::move(objectId)) {}

CZelVirtualObjectInfo::CZelVirtualObjectInfo(const CZelVirtualObjectInfo&) = default;

CZelVirtualObjectInfo& CZelVirtualObjectInfo::operator=(const CZelVirtualObjectInfo&) = default;

CZelVirtualObjectInfo::~CZelVirtualObjectInfo() = default;

const CZelString CZelVirtualObjectInfo::getClassName() const {
    return m_className;
}

const CZelString CZelVirtualObjectInfo::getObjectId() const {
    return m_objectId;
}

}  // namespace nxzel
