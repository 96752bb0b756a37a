// Whole-file reading and writing for tests: the built module as bytes, registry files, markers.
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

// The file's bytes; empty when it cannot be read.
inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Replaces the file's contents with bytes, making it when it is missing.
inline void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

}  // namespace zeltest
