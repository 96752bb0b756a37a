// A fresh folder under the system's temporary folder for one test, removed with all it holds.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

namespace zeltest {

// Made on construction (a construction that cannot make it throws) and
// removed with everything in it on destruction. Any thread may read it.
class CZelScratchFolder {
  public:
    CZelScratchFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "zeltest.XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed for " + pattern);
        m_path = pattern;
    }
    ~CZelScratchFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    CZelScratchFolder(const CZelScratchFolder&) = delete;
    CZelScratchFolder& operator=(const CZelScratchFolder&) = delete;

    const std::filesystem::path& path() const { return m_path; }
    // The path of name inside the folder; nothing is made.
    std::string file(const std::string& name) const { return (m_path / name).string(); }

  private:
    std::filesystem::path m_path;
};

}  // namespace zeltest
