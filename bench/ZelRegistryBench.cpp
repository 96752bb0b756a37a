// nxDllRegisterServer into the SQLite registry inside one registry transaction, as the host
// registers a module, beside the same rows written directly with prepared statements in one
// transaction: again and again into one registry, and as the first registration into a fresh one.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdio>
#include <optional>
#include <string>

#include "ZelBenchCheck.h"
#include "ZelBenchSqlite.h"
#include "module/ZelStoragePluginEntryPoints.h"
#include "nxsrvis/nxGUIDString.h"
#include "nxsrvis/srvRegistry.h"
#include "nxzelserverhandlers/IZelObjectStoragePlugin.h"
#include "support/CZelScratchFolder.h"
#include "zelStoragePlugin/ZelStoragePluginClassIds.h"

namespace {

using namespace nxzel;
using namespace nxzel::bench;

// Both benchmarks write this text as the module path, and registerPath looks it up again at the
// end.
constexpr const char* kModulePath = "/opt/zel/lib/libzelStoragePlugin.so";

// A new file laid out as the component services lay it out: the registry's tables and marks.
constexpr const char* kRegistryLayout =
    "BEGIN IMMEDIATE;"
    "CREATE TABLE class_record ("
    "  clsid TEXT NOT NULL,"
    "  class_path TEXT NOT NULL,"
    "  server_entry TEXT NOT NULL,"
    "  module_path TEXT NOT NULL,"
    "  PRIMARY KEY (clsid, class_path, server_entry)) WITHOUT ROWID;"
    "CREATE TABLE interface_record ("
    "  iid TEXT PRIMARY KEY NOT NULL,"
    "  name TEXT NOT NULL) WITHOUT ROWID;"
    "PRAGMA application_id = 1514490962; PRAGMA user_version = 1;"
    "COMMIT";

// The buffer starts zeroed, so it reads as an empty string should the call write nothing.
std::string guidText(const tag_nxGUID& guid) {
    char text[64] = {};
    nxStringFromGUID2(guid, text, sizeof text);
    return text;
}

// Registrations measured on a fresh registry are each made on a new file, laid out and opened
// before the timing resumes: this many per run, so that the untimed work stays bounded.
constexpr int kFreshRegistrations = 400;

std::string freshFile(const zeltest::CZelScratchFolder& folder, int number) {
    return (folder.path() / ("registry-" + std::to_string(number) + ".db")).string();
}

// Removes a registry file that is closed, with its log and shared-memory file.
void removeRegistryFile(const std::string& path) {
    for (const char* suffix : {"", "-wal", "-shm"})
        std::remove((path + suffix).c_str());
}

// The registration as the host makes it: nxDllRegisterServer inside one registry transaction.
bool registerOnce(benchmark::State& state) {
    nxRESULT hr = srvBeginRegistryTransaction();
    if (!zelRequireCode(state, hr, S_OK,
                        "srvBeginRegistryTransaction: " + srvGetLastRegistryError()))
        return false;
    hr = nxDllRegisterServer(kModulePath);
    if (hr != S_OK) {
        zelRequireCode(state, hr, S_OK, "nxDllRegisterServer: " + srvGetLastRegistryError());
        srvRollbackRegistryTransaction();
        return false;
    }
    hr = srvCommitRegistryTransaction();
    return zelRequireCode(state, hr, S_OK,
                          "srvCommitRegistryTransaction: " + srvGetLastRegistryError());
}

void checkRegistered(benchmark::State& state) {
    std::string found;
    zelRequireCode(state, srvLookupModulePath(guidText(CLSID_CZelSubsetDBObject), found), S_OK,
                   "srvLookupModulePath");
    zelRequire(state, found == kModulePath, "finding the registered module path");
}

// The same registration again and again into one open registry.
void registerAgainPath(benchmark::State& state) {
    zeltest::CZelScratchFolder folder;
    const std::string path = (folder.path() / "registry.db").string();
    if (!zelRequireCode(state, srvOpenRegistry(path), S_OK, "srvOpenRegistry " + path))
        return;
    for (auto _ : state) {
        if (!registerOnce(state))
            break;
    }
    checkRegistered(state);
    srvResetRegistry();
}

// The first registration into a registry just laid out and opened.
void registerFirstPath(benchmark::State& state) {
    zeltest::CZelScratchFolder folder;
    int number = 0;
    for (auto _ : state) {
        state.PauseTiming();
        srvResetRegistry();
        if (number > 0)
            removeRegistryFile(freshFile(folder, number - 1));
        const std::string path = freshFile(folder, number++);
        const bool opened =
            zelRequireCode(state, srvOpenRegistry(path), S_OK, "srvOpenRegistry " + path);
        state.ResumeTiming();
        if (!opened || !registerOnce(state))
            break;
    }
    checkRegistered(state);
    srvResetRegistry();
}

// The floor's writes: the interface name before each class record, as the walk writes them,
// with statements prepared on the connection, in one transaction.
class CZelRegistrationFloor {
  public:
    // Opens path, a new file, and lays the registry's tables out in one transaction before the
    // switch to the write-ahead log, as the registry lays out a new file; false after a
    // SkipWithError.
    bool open(benchmark::State& state, const std::string& path) {
        return m_db.open(state, path, kRegistryLayout, true);
    }
    bool prepare(benchmark::State& state) {
        return m_putInterface.prepare(state, m_db,
                                      "INSERT INTO interface_record (iid, name) VALUES (?1, ?2) "
                                      "ON CONFLICT (iid) DO UPDATE SET name = excluded.name") &&
               m_putClass.prepare(
                   state, m_db,
                   "INSERT INTO class_record (clsid, class_path, server_entry, "
                   "module_path) VALUES (?1, ?2, ?3, ?4) ON CONFLICT (clsid, class_path, "
                   "server_entry) DO UPDATE SET module_path = excluded.module_path") &&
               m_begin.prepare(state, m_db, "BEGIN IMMEDIATE") &&
               m_commit.prepare(state, m_db, "COMMIT");
    }
    bool write(benchmark::State& state) {
        bool ok = m_begin.run();
        for (const std::string& clsid : m_classes) {
            ok = ok && m_putInterface.bind(1, m_iid) &&
                 m_putInterface.bind(2, "IZelObjectStoragePlugin") && m_putInterface.run() &&
                 m_putClass.bind(1, clsid) && m_putClass.bind(2, SRV_CLSID_REGISTRY_PATH) &&
                 m_putClass.bind(3, SRV_INPROC_SERVER) && m_putClass.bind(4, kModulePath) &&
                 m_putClass.run();
        }
        if (ok && m_commit.run())
            return true;
        state.SkipWithError(("a floor write failed: " + m_db.message()).c_str());
        return false;
    }

  private:
    const std::string m_iid = guidText(IID_IZelObjectStoragePlugin);
    const std::array<std::string, 2> m_classes = {guidText(CLSID_CZelFastPass),
                                                  guidText(CLSID_CZelSubsetDBObject)};
    CZelBenchDatabase m_db;
    // Declared after the connection, so that they are finalised before it closes.
    CZelBenchStatement m_putInterface, m_putClass, m_begin, m_commit;
};

void registerAgainFloor(benchmark::State& state) {
    zeltest::CZelScratchFolder folder;
    CZelRegistrationFloor floor;
    if (!floor.open(state, (folder.path() / "registry.db").string()) || !floor.prepare(state))
        return;
    for (auto _ : state) {
        if (!floor.write(state))
            break;
    }
}

// The first registration on a file just laid out: the statements are prepared inside the
// timing, as a first registration must.
void registerFirstFloor(benchmark::State& state) {
    zeltest::CZelScratchFolder folder;
    int number = 0;
    std::optional<CZelRegistrationFloor> floor;
    for (auto _ : state) {
        state.PauseTiming();
        // Closed untimed, as the path's connection closes at the next reset.
        floor.reset();
        if (number > 0)
            removeRegistryFile(freshFile(folder, number - 1));
        const std::string path = freshFile(folder, number++);
        // Laid out on the connection that then writes, as the registry lays out a new file on
        // the connection it keeps.
        floor.emplace();
        const bool ok = floor->open(state, path);
        state.ResumeTiming();
        if (!ok || !floor->prepare(state) || !floor->write(state))
            break;
    }
}

BENCHMARK(registerAgainPath)->Name("register-classes:path");
BENCHMARK(registerAgainFloor)->Name("register-classes:floor");
BENCHMARK(registerFirstPath)->Name("register-classes-first:path")->Iterations(kFreshRegistrations);
BENCHMARK(registerFirstFloor)
    ->Name("register-classes-first:floor")
    ->Iterations(kFreshRegistrations);

}  // namespace
