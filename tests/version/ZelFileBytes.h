// Whole-file reading for the tests that inspect the built module as bytes.
#pragma once

#include <fstream>
#include <iterator>
#include <string>

namespace zeltest {

// The file's bytes, or an empty string with bOk false when it cannot be read.
inline std::string readFileBytes(const char* pszPath, bool& bOk) {
    std::ifstream file(pszPath, std::ios::binary);
    bOk = static_cast<bool>(file);
    if (!bOk) {
        return {};
    }
    std::string strBytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    bOk = !file.bad();
    return strBytes;
}

}  // namespace zeltest
