// Management objects for tests, built from a class, an identifier and attributes in order.
#pragma once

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

}  // namespace zeltest
