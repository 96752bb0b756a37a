// One dereference request: a name with a set, a list and a map of strings.
#pragma once

#include <map>
#include <set>
#include <vector>

#include "nxzelclient/CZelString.h"
#include "zelPlatformApi.h"

namespace nxzel {

// A plain value that owns its four members and holds no pointers. The module
// defines and exports the two constructors, the destructor and the
// assignment; the accessors below are defined here. The set keeps one copy of
// equal strings. One thread at a time.
class ZEL_PLATFORM_API CZelDereferenceRequest {
  public:
    using StringSet = std::set<CZelString>;
    using StringList = std::vector<CZelString>;
    using StringMap = std::map<CZelString, CZelString>;

    // Empty set, list and map; a copy of name.
    explicit CZelDereferenceRequest(const CZelString& name);
    // Empty set and list, a copy of name and of map. Later changes to the
    // caller's map do not reach the request.
    CZelDereferenceRequest(const CZelString& name, StringMap map);
    CZelDereferenceRequest(const CZelDereferenceRequest&) = default;
    // Releases the map, the name, the list and the set.
    ~CZelDereferenceRequest();
    // Member by member in declaration order: set, list, name, map. Assigning
    // a request to itself changes nothing.
    CZelDereferenceRequest& operator=(const CZelDereferenceRequest& other);

    const CZelString& getName() const noexcept { return m_name; }
    const StringSet& getStringSet() const noexcept { return m_stringSet; }
    const StringList& getStringList() const noexcept { return m_stringList; }
    const StringMap& getStringMap() const noexcept { return m_stringMap; }

    // False when the set already held an equal string.
    bool addToSet(const CZelString& text) { return m_stringSet.insert(text).second; }
    void appendToList(const CZelString& text) { m_stringList.push_back(text); }
    // Sets the value filed under key, replacing an earlier one.
    void setMapping(const CZelString& key, const CZelString& value) {
        m_stringMap.insert_or_assign(key, value);
    }

  private:
    StringSet m_stringSet;
    StringList m_stringList;
    CZelString m_name;
    StringMap m_stringMap;
};

}  // namespace nxzel
