// A management object: class name, identifier and ordered attributes.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zelPlatformApi.h"

namespace veskx {

// A value type: copies are independent of their source. A default-
// constructed object is empty (no class, no identifier, no attributes) and
// serves as the target of a conversion. Attributes keep the order in which
// they were first set; setting an existing name replaces its value in place.
class ZEL_PLATFORM_API CObj {
  public:
    using Attribute = std::pair<std::string, std::string>;

    CObj();
    CObj(std::string className, std::string id);
    CObj(const CObj&);
    CObj(CObj&&) noexcept;
    CObj& operator=(const CObj&);
    CObj& operator=(CObj&&) noexcept;
    ~CObj();

    const std::string& getClassName() const noexcept { return m_className; }
    const std::string& getId() const noexcept { return m_id; }
    void setClassName(std::string className);
    void setId(std::string id);

    // Throws CVeskxException (eVeskxBadAttributeName), leaving the object
    // unchanged, for a name that is empty or contains ',' or a NUL character.
    void setAttribute(std::string_view name, std::string_view value);
    bool hasAttribute(std::string_view name) const noexcept;
    // Throws CVeskxException (eVeskxNoSuchAttribute) naming the attribute.
    const std::string& getAttribute(std::string_view name) const;
    // Returns whether the attribute was there.
    bool removeAttribute(std::string_view name);
    const std::vector<Attribute>& getAttributes() const noexcept { return m_attributes; }
    bool empty() const noexcept;

    friend bool operator==(const CObj&, const CObj&) = default;

  private:
    std::string m_className;
    std::string m_id;
    std::vector<Attribute> m_attributes;
};

}  // namespace veskx
