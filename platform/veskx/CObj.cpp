// A management object: class name, identifier and ordered attributes.
#include "veskx/CObj.h"

#include <algorithm>

#include "veskx/CVeskxException.h"

namespace veskx {

namespace {

// Attribute names are listed joined by "," and passed on as zero-terminated
// texts, so neither character can be part of one.
void checkAttributeName(std::string_view name) {
    if (name.empty())
        throw CVeskxException(eVeskxBadAttributeName, "empty attribute name");
    // One pass over the name for both characters.
    if (std::any_of(name.begin(), name.end(), [](char c) { return c == ',' || c == '\0'; })) {
        std::string shown(name);
        std::replace(shown.begin(), shown.end(), '\0', '?');
        throw CVeskxException(eVeskxBadAttributeName,
                              "attribute name '" + shown + "' contains ',' or a NUL character");
    }
}

}  // namespace

CObj::CObj() = default;

// Neither text is checked: an empty class name is accepted here and refused only later, by
// UpdateZelMetaInfo.
CObj::CObj(std::string className, std::string id)
    : m_className(std::move(className)), m_id(std::move(id)) {}

CObj::CObj(const CObj&) = default;
CObj::CObj(CObj&&) noexcept = default;
CObj& CObj::operator=(const CObj&) = default;
// Being noexcept, this lets Nxzel2VeskxConvert hand over its finished object as a last step that
// cannot fail.
CObj& CObj::operator=(CObj&&) noexcept = default;
CObj::~CObj() = default;

void CObj::setClassName(std::string className) {
    m_className = std::move(className);
}

void CObj::setId(std::string id) {
    m_id = std::move(id);
}

std::size_t CObj::position(std::string_view name) const noexcept {
    if (m_positions.empty()) {
        auto it = std::find_if(m_attributes.begin(), m_attributes.end(),
                               [&](const Attribute& a) { return a.first == name; });
        return static_cast<std::size_t>(it - m_attributes.begin());
    }
    auto it = m_positions.find(name);
    return it == m_positions.end() ? m_attributes.size() : it->second;
}

void CObj::setAttribute(std::string_view name, std::string_view value) {
    checkAttributeName(name);
    const std::size_t at = position(name);
    if (at != m_attributes.size()) {
        m_attributes[at].second.assign(value);
        return;
    }
    m_attributes.emplace_back(std::string(name), std::string(value));
    try {
        if (!m_positions.empty()) {
            m_positions.emplace(m_attributes.back().first, at);
        } else if (m_attributes.size() == kIndexedFrom) {
            decltype(m_positions) positions;
            positions.reserve(m_attributes.size());
            for (std::size_t k = 0; k < m_attributes.size(); ++k)
                positions.emplace(m_attributes[k].first, k);
            m_positions.swap(positions);
        }
    } catch (...) {
        // An index that cannot grow leaves the object as it was.
        m_attributes.pop_back();
        throw;
    }
}

void CObj::reserveAttributes(std::size_t count) {
    m_attributes.reserve(count);
}

bool CObj::hasAttribute(std::string_view name) const noexcept {
    return position(name) != m_attributes.size();
}

const std::string& CObj::getAttribute(std::string_view name) const {
    const std::size_t at = position(name);
    if (at == m_attributes.size())
        throw CVeskxException(eVeskxNoSuchAttribute, "no attribute '" + std::string(name) +
                                                         "' in object of class '" + m_className +
                                                         "' id '" + m_id + "'");
    return m_attributes[at].second;
}

bool CObj::removeAttribute(std::string_view name) {
    const std::size_t at = position(name);
    if (at == m_attributes.size())
        return false;
    // The index first: name may view the very attribute that goes.
    if (!m_positions.empty()) {
        if (m_attributes.size() - 1 < kIndexedFrom) {
            m_positions.clear();
        } else {
            m_positions.erase(m_positions.find(name));
            for (auto& entry : m_positions) {
                if (entry.second > at)
                    --entry.second;
            }
        }
    }
    m_attributes.erase(m_attributes.begin() + static_cast<std::ptrdiff_t>(at));
    return true;
}

bool CObj::empty() const noexcept {
    return m_className.empty() && m_id.empty() && m_attributes.empty();
}

}  // namespace veskx
