// Management objects for tests, built from a class, an identifier and attributes in order, and
// documents of them.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "veskx/CObj.h"

namespace zeltest {

// The object of className and id holding attributes in the order given.
inline veskx::CObj makeObject(const std::string& className, const std::string& id,
                              const std::vector<std::pair<std::string, std::string>>& attributes) {
    veskx::CObj object(className, id);
    for (const auto& [name, value] : attributes)
        object.setAttribute(name, value);
    return object;
}

// A document of objects, each "CLASS:ID" with the field name "new".
inline std::string objectsOf(const std::vector<std::string>& objects) {
    std::string text = "<objects>\n";
    for (const std::string& each : objects) {
        const std::size_t colon = each.find(':');
        text += "<object class=\"" + each.substr(0, colon) + "\"><meta name=\"id\">" +
                each.substr(colon + 1) + "</meta><field name=\"name\">new</field></object>\n";
    }
    return text + "</objects>\n";
}

}  // namespace zeltest
