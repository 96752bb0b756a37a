// The dereference-request manager's construction and queries, and its iterator's construction.
#include "CZelDereferenceRequestMgr.h"

namespace nxzel {

CZelDereferenceRequestMgr::CZelDereferenceRequestMgr() = default;

bool CZelDereferenceRequestMgr::empty() const {
    return m_requests.empty();
}

unsigned long CZelDereferenceRequestMgr::size() {
    return m_requests.size();
}

CZelFieldPath CZelDereferenceRequestMgr::getFieldPath() {
    return m_fieldPath;
}

// Hands out a smart pointer of the caller's own, so the manager's member can't be reseated through
// it.
nxatlCComPtr<IZelObject> CZelDereferenceRequestMgr::getInitiatingObject() const {
    return m_initiatingObject;
}

// Belongs to no manager, and its position refers to no map; assign a real iterator before
// comparing or moving it.
CZelDereferenceRequestMgr::iterator::iterator() : m_owner(nullptr), m_position() {}

// The manager comes in as a plain pointer and the position points into a map, so both must outlive
// the iterator's use.
CZelDereferenceRequestMgr::iterator::iterator(RequestMap::const_iterator position,
                                              CZelDereferenceRequestMgr* owner)
    : m_owner(owner), m_position(position) {}

// NOLINTNEXTLINE(bugprone-unhandled-self-assignment): copies plain values, safe on itself
CZelDereferenceRequestMgr::iterator& CZelDereferenceRequestMgr::iterator::operator=(
    const iterator& other) {
    m_owner = other.m_owner;
    m_position = other.m_position;
    return *this;
}

}  // namespace nxzel
