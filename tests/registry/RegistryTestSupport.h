// Shared pieces of the registry tests: a scratch folder, environment guards and a registry fixture.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "nxsrvis/nxGUIDString.h"
#include "nxsrvis/srvRegistry.h"
#include "nxsrvis/srvRegistryBackend.h"

namespace zeltest {

// A fresh folder under the system's temporary folder, removed with all it
// holds on destruction.
class CZelScratchFolder {
  public:
    CZelScratchFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "zelreg.XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        m_path = pattern;
    }
    ~CZelScratchFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    CZelScratchFolder(const CZelScratchFolder&) = delete;
    CZelScratchFolder& operator=(const CZelScratchFolder&) = delete;

    const std::filesystem::path& path() const { return m_path; }
    std::string file(const std::string& name) const { return (m_path / name).string(); }

  private:
    std::filesystem::path m_path;
};

// Sets (or, with nullopt, unsets) one environment variable for the guard's
// lifetime and restores the earlier value afterwards.
class CZelEnvironmentGuard {
  public:
    CZelEnvironmentGuard(std::string name, const std::optional<std::string>& value)
        : m_name(std::move(name)) {
        if (const char* old = std::getenv(m_name.c_str()))
            m_old = old;
        set(value);
    }
    ~CZelEnvironmentGuard() { set(m_old); }
    CZelEnvironmentGuard(const CZelEnvironmentGuard&) = delete;
    CZelEnvironmentGuard& operator=(const CZelEnvironmentGuard&) = delete;

  private:
    void set(const std::optional<std::string>& value) {
        if (value) {
            ::setenv(m_name.c_str(), value->c_str(), 1);
        } else {
            ::unsetenv(m_name.c_str());
        }
    }
    std::string m_name;
    std::optional<std::string> m_old;
};

inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

inline std::string guidText(const tag_nxGUID& guid) {
    char buffer[39] = {};
    nxStringFromGUID2(guid, buffer, 39);
    return buffer;
}

inline constexpr tag_nxGUID kClassA = {
    0x8568AEE8, 0xB84B, 0x42AA, {0x8B, 0x98, 0x57, 0xEC, 0xDB, 0x2D, 0xA1, 0x33}};
inline constexpr tag_nxGUID kClassB = {
    0x4F8C78C5, 0x99C6, 0x4B0C, {0x91, 0x16, 0xD9, 0x39, 0x6B, 0x84, 0xC2, 0xB2}};
inline constexpr tag_nxGUID kInterface = {
    0x1D8263CA, 0x3572, 0x43E3, {0xA4, 0x86, 0xDC, 0x71, 0xC1, 0x55, 0x96, 0x89}};

// Every test starts with no registry open and the default registry pointed
// into a scratch folder, so no test touches the user's own registry; the
// registry is closed again afterwards.
class CZelRegistryTest : public ::testing::Test {
  protected:
    CZelRegistryTest()
        : m_registryVariable("ZEL_REGISTRY", m_scratch.file("default.db")),
          m_stateVariable("XDG_STATE_HOME", m_scratch.file("state")) {
        srvResetRegistry();
    }
    ~CZelRegistryTest() override { srvResetRegistry(); }

    srvHKEY openRootKey() {
        srvHKEY key = nullptr;
        EXPECT_EQ(srvGetNXCOMRootRegistryKey(key), S_OK) << srvGetLastRegistryError();
        EXPECT_NE(key, nullptr);
        return key;
    }

    CZelScratchFolder m_scratch;
    CZelEnvironmentGuard m_registryVariable;
    CZelEnvironmentGuard m_stateVariable;
};

}  // namespace zeltest
