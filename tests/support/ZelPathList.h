// Lists of file paths handed to a test program as one text, joined with ':'.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

namespace zeltest {

// The paths of joined in their order; empty parts are left out.
inline std::vector<std::string> splitPaths(const std::string& joined) {
    std::vector<std::string> paths;
    std::size_t start = 0;
    while (start <= joined.size()) {
        const std::size_t end = std::min(joined.find(':', start), joined.size());
        if (end > start)
            paths.push_back(joined.substr(start, end - start));
        start = end + 1;
    }
    return paths;
}

}  // namespace zeltest
