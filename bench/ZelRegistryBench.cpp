// nxDllRegisterServer into the SQLite registry, beside the same rows written directly, each
// write in a transaction of its own as the registration walk makes them.
#include <benchmark/benchmark.h>

#include <array>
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

// The registry's tables, as the component services lay them out.
constexpr const char* kRegistrySchema =
    "CREATE TABLE class_record ("
    "  clsid TEXT NOT NULL,"
    "  class_path TEXT NOT NULL,"
    "  server_entry TEXT NOT NULL,"
    "  module_path TEXT NOT NULL,"
    "  PRIMARY KEY (clsid, class_path, server_entry)) WITHOUT ROWID;"
    "CREATE TABLE interface_record ("
    "  iid TEXT PRIMARY KEY NOT NULL,"
    "  name TEXT NOT NULL) WITHOUT ROWID;";

// The buffer starts zeroed, so it reads as an empty string should the call write nothing.
std::string guidText(const tag_nxGUID& guid) {
    char text[64] = {};
    nxStringFromGUID2(guid, text, sizeof text);
    return text;
}

// nxDllRegisterServer is told nothing about the registry's whereabouts, so srvOpenRegistry has to
// point the process at the scratch file first.
void registerPath(benchmark::State& state) {
    zeltest::CZelScratchFolder folder;
    const std::string path = (folder.path() / "registry.db").string();
    if (!zelRequireCode(state, srvOpenRegistry(path), S_OK, "srvOpenRegistry " + path))
        return;
    for (auto _ : state) {
        // The registry is kept between iterations, so from the second one on the same classes are
        // registered over their existing rows.
        const nxRESULT hr = nxDllRegisterServer(kModulePath);
        if (hr != S_OK) {
            zelRequireCode(state, hr, S_OK, "nxDllRegisterServer: " + srvGetLastRegistryError());
            break;
        }
    }
    // The lookup runs after the loop, outside the timing, and shows that the registration really
    // reached the registry. It asks for the subset class, the second of the two that the floor
    // writes.
    std::string found;
    zelRequireCode(state, srvLookupModulePath(guidText(CLSID_CZelSubsetDBObject), found), S_OK,
                   "srvLookupModulePath");
    zelRequire(state, found == kModulePath, "finding the registered module path");
    // This comes before the scratch folder goes out of scope, so the process no longer uses a
    // registry file in it.
    srvResetRegistry();
}

void registerFloor(benchmark::State& state) {
    zeltest::CZelScratchFolder folder;
    CZelBenchDatabase db;
    if (!db.open(state, (folder.path() / "registry.db").string(), kRegistrySchema))
        return;
    // The statements are declared after db and so are destroyed before it, the order SQLite wants
    // for finalizing and closing.
    CZelBenchStatement putInterface, putClass;
    // The conflict clauses let each iteration repeat the same writes: the first inserts one
    // interface row and two class rows, later ones update those three in place.
    if (!putInterface.prepare(state, db,
                              "INSERT INTO interface_record (iid, name) VALUES (?1, ?2) "
                              "ON CONFLICT (iid) DO UPDATE SET name = excluded.name") ||
        !putClass.prepare(state, db,
                          "INSERT INTO class_record (clsid, class_path, server_entry, "
                          "module_path) VALUES (?1, ?2, ?3, ?4) ON CONFLICT (clsid, class_path, "
                          "server_entry) DO UPDATE SET module_path = excluded.module_path"))
        return;
    // The GUID texts are made before the loop to keep their formatting out of the floor's time.
    const std::string iid = guidText(IID_IZelObjectStoragePlugin);
    const std::array<std::string, 2> classes = {guidText(CLSID_CZelFastPass),
                                                guidText(CLSID_CZelSubsetDBObject)};
    for (auto _ : state) {
        bool ok = true;
        // The interface name before each class, as the walk writes them.
        for (const std::string& clsid : classes) {
            // With no BEGIN around them, each run() commits by itself, which makes four
            // transactions an iteration: the interface row twice and one row for each class. The
            // first failure stops the rest of the chain.
            ok = ok && putInterface.bind(1, iid) &&
                 putInterface.bind(2, "IZelObjectStoragePlugin") && putInterface.run() &&
                 putClass.bind(1, clsid) && putClass.bind(2, SRV_CLSID_REGISTRY_PATH) &&
                 putClass.bind(3, SRV_INPROC_SERVER) && putClass.bind(4, kModulePath) &&
                 putClass.run();
        }
        if (!ok) {
            state.SkipWithError(("a floor write failed: " + db.message()).c_str());
            break;
        }
    }
}

BENCHMARK(registerPath)->Name("register-classes:path");
BENCHMARK(registerFloor)->Name("register-classes:floor");

}  // namespace
