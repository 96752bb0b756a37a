// The registry fixture: a scratch default registry and state folder, and identifiers to store.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "nxsrvis/nxGUIDString.h"
#include "nxsrvis/srvRegistry.h"
#include "nxsrvis/srvRegistryBackend.h"
#include "support/CZelEnvironmentGuard.h"
#include "support/CZelScratchFolder.h"
#include "support/ZelFileBytes.h"

namespace zeltest {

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
