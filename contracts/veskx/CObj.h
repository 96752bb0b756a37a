// A management object: class name, identifier and ordered attributes.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "zelPlatformApi.h"

namespace veskx {

// A value type: copies are independent of their source. A default-
// constructed object is empty (no class, no identifier, no attributes) and
// serves as the target of a conversion. Attributes keep the order in which
// they were first set; setting an existing name replaces its value in place.
// A name is found in constant time however many attributes there are: past a
// few attributes an index from name to position is kept beside the ordered
// list, exact after every set, removal and copy.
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
    // Makes room for count attributes in all, so that setting that many
    // grows the list once. Changes nothing that the object holds.
    void reserveAttributes(std::size_t count);
    bool hasAttribute(std::string_view name) const noexcept;
    // Throws CVeskxException (eVeskxNoSuchAttribute) naming the attribute.
    const std::string& getAttribute(std::string_view name) const;
    // Returns whether the attribute was there.
    bool removeAttribute(std::string_view name);
    const std::vector<Attribute>& getAttributes() const noexcept { return m_attributes; }
    bool empty() const noexcept;

    // Equal class, identifier and attributes in the same order.
    friend bool operator==(const CObj& a, const CObj& b) noexcept {
        return a.m_className == b.m_className && a.m_id == b.m_id &&
               a.m_attributes == b.m_attributes;
    }

  private:
    // Hashes a std::string key and a std::string_view probe alike.
    struct CNameHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view name) const noexcept {
            return std::hash<std::string_view>{}(name);
        }
    };
    // From this many attributes on, names are found through m_positions;
    // below it a scan of the few entries is quicker than hashing.
    static constexpr std::size_t kIndexedFrom = 16;

    // The position of the attribute of that name, or m_attributes.size().
    std::size_t position(std::string_view name) const noexcept;

    std::string m_className;
    std::string m_id;
    std::vector<Attribute> m_attributes;
    // Name to position in m_attributes; empty while there are fewer than
    // kIndexedFrom attributes, else holding every attribute.
    std::unordered_map<std::string, std::size_t, CNameHash, std::equal_to<>> m_positions;
};

}  // namespace veskx
