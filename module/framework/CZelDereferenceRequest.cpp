// Construction, destruction and assignment of a dereference request.
#include "CZelDereferenceRequest.h"

#include <utility>

namespace nxzel {

// Sets the name alone; the string set, list and map keep their defaults.
CZelDereferenceRequest::CZelDereferenceRequest(const CZelString& name) : m_name(name) {}

// The map is taken by value and moved into place, so a caller passing a temporary pays for no
// copy.
CZelDereferenceRequest::CZelDereferenceRequest(const CZelString& name, StringMap map)
    : m_name(name), m_stringMap(std::move(map)) {}

CZelDereferenceRequest::~CZelDereferenceRequest() = default;

CZelDereferenceRequest& CZelDereferenceRequest::operator=(const CZelDereferenceRequest& other) {
    if (this != &other) {
        m_stringSet = other.m_stringSet;
        m_stringList = other.m_stringList;
        m_name = other.m_name;
        m_stringMap = other.m_stringMap;
    }
    return *this;
}

}  // namespace nxzel
