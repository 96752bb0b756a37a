// The dereference request key: construction, copying and the two forms of its path.
#include "CZelDereferenceRequestKey.h"

#include <utility>

namespace nxzel {

CZelDereferenceRequestKey::CZelDereferenceRequestKey() = default;

CZelDereferenceRequestKey::CZelDereferenceRequestKey(const CZelDereferenceRequestKey& other)
    : m_fieldPath(other.m_fieldPath),
      m_fieldPathAsString(other.m_fieldPathAsString),
      m_resultSet(other.m_resultSet) {}

CZelDereferenceRequestKey::CZelDereferenceRequestKey(const CZelFieldPath& path,
                                                     const CZelString& resultSet)
    : m_fieldPath(path), m_fieldPathAsString(path.serialize()), m_resultSet(resultSet) {}

// Keeps the text exactly as given, whereas the constructor from a path object and both setters
// store what serialize() returns, so the stored text can depend on how the key was built.
CZelDereferenceRequestKey::CZelDereferenceRequestKey(const CZelString& pathText,
                                                     const CZelString& resultSet)
    : m_fieldPath(pathText), m_fieldPathAsString(pathText), m_resultSet(resultSet) {}

CZelDereferenceRequestKey::~CZelDereferenceRequestKey() = default;

CZelDereferenceRequestKey& CZelDereferenceRequestKey::operator=(
    const CZelDereferenceRequestKey& other) {
    // No self-check here: init() then assigns each member to itself.
    init(other);
    return *this;
}

// Copies the path and its text together, so the text keeps matching the path it was stored with.
void CZelDereferenceRequestKey::init(const CZelDereferenceRequestKey& other) {
    m_fieldPath = other.m_fieldPath;
    m_fieldPathAsString = other.m_fieldPathAsString;
    m_resultSet = other.m_resultSet;
}

// Returns a reference into the key: it lives no longer than the key, and a later setFieldPath() or
// assignment changes what it shows. The text getters return copies.
const CZelFieldPath& CZelDereferenceRequestKey::getFieldPath() const {
    return m_fieldPath;
}

const CZelString CZelDereferenceRequestKey::getFieldPathAsString() const {
    return m_fieldPathAsString;
}

CZelString CZelDereferenceRequestKey::getResultSet() const {
    return m_resultSet;
}

// Replaces both forms of the path and leaves the result set alone.
void CZelDereferenceRequestKey::setFieldPath(const CZelFieldPath& path) {
    m_fieldPath = path;
    m_fieldPathAsString = path.serialize();
}

// NOLINTNEXTLINE(performance-unnecessary-value-param): the exported signature
void CZelDereferenceRequestKey::setFieldPath(CZelString pathText) {
    m_fieldPath = pathText;
    // Must follow the assignment above, since the text is produced from the new m_fieldPath.
    m_fieldPathAsString = m_fieldPath.serialize();
}

}  // namespace nxzel
