// The work one concurrent registry writer does, and the records it leaves behind.
#pragma once

#include <string>
#include <vector>

#include "nxsrvis/nxGUIDString.h"
#include "nxsrvis/srvRegistry.h"

namespace zeltest {

inline constexpr int kWorkloadRounds = 4;
inline constexpr int kWorkloadClasses = 8;

// Identifiers owned by one writer, and the two every writer shares.
inline tag_nxGUID workloadClass(int writer, int index) {
    return {0x5A000000u + static_cast<std::uint32_t>(writer),
            static_cast<std::uint16_t>(index),
            0x4000,
            {0x80, 0, 0, 0, 0, 0, 0, 0x01}};
}
inline tag_nxGUID workloadInterface(int writer) {
    return {
        0x5B000000u + static_cast<std::uint32_t>(writer), 0, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 2}};
}
inline constexpr tag_nxGUID kWorkloadSharedClass = {
    0x5C000000, 0, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 3}};
inline constexpr tag_nxGUID kWorkloadSharedInterface = {
    0x5D000000, 0, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 4}};

inline std::string workloadText(const tag_nxGUID& guid) {
    char buffer[39] = {};
    nxStringFromGUID2(guid, buffer, 39);
    return buffer;
}
inline std::string workloadModulePath(int writer, int round, int index) {
    return "/w" + std::to_string(writer) + "/r" + std::to_string(round) + "/lib '" +
           std::to_string(index) + "'; x.so";
}
inline std::string workloadSharedPath(int writer) {
    return "/shared/w" + std::to_string(writer);
}
inline std::string workloadInterfaceName(int writer) {
    return "IWorker" + std::to_string(writer);
}

// Registers every class of the writer in each round (and the shared class and
// interface alongside), then removes the even ones. Returns the first failure
// with a message naming the step, or S_OK.
inline nxRESULT runWorkload(int writer, std::string& failure) {
    srvHKEY key = nullptr;
    std::string server;
    std::string path;
    nxRESULT hr = srvGetNXCOMRootRegistryKey(key);
    if (NX_SUCCEEDED(hr))
        hr = srvGetNXCOMInprocServer(server);
    if (NX_SUCCEEDED(hr))
        hr = srvGetNXCOMClsidRegistryPath(path);
    if (NX_FAILED(hr))
        failure = "open the registry: " + srvGetLastRegistryError();
    // Every step must give S_OK, except where another writer may have acted
    // first (acceptFalse: S_FALSE is then fine too).
    auto step = [&](const char* what, nxRESULT result, bool acceptFalse = false) {
        if (NX_SUCCEEDED(hr) && result != S_OK && !(acceptFalse && result == S_FALSE)) {
            failure = std::string(what) + ": result " + std::to_string(result) + ", " +
                      srvGetLastRegistryError();
            hr = NX_FAILED(result) ? result : E_UNEXPECTED;
        }
    };
    for (int round = 0; round < kWorkloadRounds && NX_SUCCEEDED(hr); ++round) {
        for (int i = 0; i < kWorkloadClasses; ++i) {
            step("register class",
                 srvRegisterCLSID(key, path, server, workloadModulePath(writer, round, i),
                                  workloadText(workloadClass(writer, i))));
            step("register interface",
                 srvRegisterIIDName(workloadInterface(writer), workloadInterfaceName(writer)));
            step("register shared class",
                 srvRegisterCLSID(key, path, server, workloadSharedPath(writer),
                                  workloadText(kWorkloadSharedClass)));
        }
        for (int i = 0; i < kWorkloadClasses; i += 2) {
            step("unregister class",
                 srvUnregisterCLSID(key, path, server, workloadText(workloadClass(writer, i))));
        }
        step("unregister shared interface", srvUnregisterIIDName(kWorkloadSharedInterface), true);
        step("register shared interface", srvRegisterIIDName(kWorkloadSharedInterface, "IShared"));
    }
    return hr;
}

// What the registry holds after every writer in [0, writers) has finished,
// except the shared class, whose module path is any one writer's.
inline std::vector<srvClassRecord> workloadOwnClasses(int writers) {
    std::vector<srvClassRecord> records;
    for (int writer = 0; writer < writers; ++writer) {
        for (int i = 1; i < kWorkloadClasses; i += 2) {
            records.push_back({workloadText(workloadClass(writer, i)), SRV_CLSID_REGISTRY_PATH,
                               SRV_INPROC_SERVER,
                               workloadModulePath(writer, kWorkloadRounds - 1, i)});
        }
    }
    return records;
}

inline std::vector<srvInterfaceRecord> workloadInterfaces(int writers) {
    std::vector<srvInterfaceRecord> records;
    for (int writer = 0; writer < writers; ++writer) {
        records.push_back({workloadText(workloadInterface(writer)), workloadInterfaceName(writer)});
    }
    records.push_back({workloadText(kWorkloadSharedInterface), "IShared"});
    return records;
}

}  // namespace zeltest
