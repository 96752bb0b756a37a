// A management object: class name, identifier and ordered attributes.
#include "veskx/CObj.h"

#include <algorithm>

#include "veskx/CVeskxException.h"

namespace veskx {

namespace {

// Attribute names are listed joined by "," and passed on as zero-terminated
// texts, so neither character can be part of one.
void checkAttributeName(std::string_view name) {
    // An empty name would get lost in a joined list: UpdateZelMetaInfo would list "" followed by
    // "a" as just "a".
    if (name.empty())
        throw CVeskxException(eVeskxBadAttributeName, "empty attribute name");
    if (name.find(',') != std::string_view::npos || name.find('\0') != std::string_view::npos) {
        std::string shown(name);
        // A NUL would cut the message short for whoever reads it as a zero-terminated text, so a
        // NUL between "a" and "b" is shown as 'a?b'.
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

// The name is checked before anything changes, so a refused name leaves the object as it was. A
// known name keeps its position and gets the new value: setting a=1, b=2, a=3 gives a=3, b=2. This
// also keeps names unique.
void CObj::setAttribute(std::string_view name, std::string_view value) {
    checkAttributeName(name);
    auto it = std::find_if(m_attributes.begin(), m_attributes.end(),
                           [&](const Attribute& a) { return a.first == name; });
    if (it != m_attributes.end())
        it->second.assign(value);
    else
        m_attributes.emplace_back(std::string(name), std::string(value));
}

// An attribute with an empty value still counts as present.
bool CObj::hasAttribute(std::string_view name) const noexcept {
    return std::any_of(m_attributes.begin(), m_attributes.end(),
                       [&](const Attribute& a) { return a.first == name; });
}

// The reference points into the stored attribute, so don't hold it across a later change to the
// object.
const std::string& CObj::getAttribute(std::string_view name) const {
    auto it = std::find_if(m_attributes.begin(), m_attributes.end(),
                           [&](const Attribute& a) { return a.first == name; });
    if (it == m_attributes.end())
        throw CVeskxException(eVeskxNoSuchAttribute, "no attribute '" + std::string(name) +
                                                         "' in object of class '" + m_className +
                                                         "' id '" + m_id + "'");
    return it->second;
}

bool CObj::removeAttribute(std::string_view name) {
    auto it = std::find_if(m_attributes.begin(), m_attributes.end(),
                           [&](const Attribute& a) { return a.first == name; });
    if (it == m_attributes.end())
        return false;
    // Names are unique, so one erase is enough; the remaining attributes keep their order.
    m_attributes.erase(it);
    return true;
}

bool CObj::empty() const noexcept {
    return m_className.empty() && m_id.empty() && m_attributes.empty();
}

}  // namespace veskx
