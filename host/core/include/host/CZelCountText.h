// A count and its noun as a person reads them: "1 object", "5 objects".
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace nxzel::host {

// The count, a space and the noun, with an "s" after it unless the count is
// one; only for nouns whose plural is made so ("object", "class record").
inline std::string zelCountText(std::size_t count, std::string_view noun) {
    std::string text = std::to_string(count);
    text += ' ';
    text += noun;
    if (count != 1)
        text += 's';
    return text;
}

}  // namespace nxzel::host
