// updateObject of a stored object through the fast-pass plugin into the host's SQLite management
// database, beside the same rows updated in place with prepared statements directly, both inside
// one open transaction.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ZelBenchCheck.h"
#include "ZelBenchObjectDatabase.h"
#include "ZelBenchSqlite.h"
#include "ZelCountingAllocator.h"
#include "host/CZelHostFramework.h"
#include "host/CZelSqliteObjectDatabase.h"
#include "module/ZelStoragePluginEntryPoints.h"
#include "nxsrvis/nxIClassFactory.h"
#include "nxzelclient/CZelException.h"
#include "nxzelserverhandlers/IZelObjectStoragePlugin.h"
#include "support/CZelScratchFolder.h"
#include "tavo/TdTrace.h"
#include "zelStoragePlugin/ZelStoragePluginClassIds.h"

namespace {

using namespace nxzel;
using namespace nxzel::bench;

// The object written: a router with its usual four attributes.
const std::vector<std::pair<std::string, std::string>> kFields = {
    {"name", "core-1"}, {"vendor", "acme"}, {"model", "r-9000"}, {"location", "rack 4"}};
const std::string kClass = "Router";
// One fixed id means that, after the first insert, each iteration replaces the same object, so the
// tables do not grow with the iteration count.
const std::string kId = "router-1";

void updatePath(benchmark::State& state) {
    TdSetTraceLevel(0);
    zeltest::CZelScratchFolder folder;
    try {
        std::shared_ptr<host::IZelObjectDatabase> database =
            host::openZelSqliteObjectDatabase((folder.path() / "objects.db").string());
        // The framework and this function share the database, which is how begin and rollback
        // below enclose the writes that the plugin makes.
        nxatlCComPtr<host::CZelHostFramework> framework = host::CZelHostFramework::create(database);
        nxatlCComPtr<nxIClassFactory> factory;
        nxRESULT hr = nxDllGetClassObject(CLSID_CZelFastPass, IID_nxIClassFactory,
                                          reinterpret_cast<void**>(factory.receive()));
        if (!zelRequireCode(state, hr, S_OK, "nxDllGetClassObject"))
            return;
        nxatlCComPtr<IZelObjectStoragePlugin> plugin;
        hr = factory->CreateInstance(nullptr, IID_IZelObjectStoragePlugin,
                                     reinterpret_cast<void**>(plugin.receive()));
        if (!zelRequireCode(state, hr, S_OK, "CreateInstance"))
            return;
        // The plugin gets its framework before the first updateObject; the object it will store is
        // made by that same framework.
        if (!zelRequireCode(state,
                            plugin->setZelFramework(nxatlCComPtr<IZelFramework>(framework.get())),
                            S_OK, "setZelFramework"))
            return;
        // The object is built once, ahead of the loop, so neither the time nor the allocation
        // counts include making it.
        nxatlCComPtr<IZelObject> object = framework->createObject(CZelString(kClass));
        object->setMetaInfo("id", CZelString(kId));
        for (const auto& [name, value] : kFields)
            object->setField(CZelString(name), CZelString(value));

        // The transaction stays open across the whole loop, so no iteration pays for a commit to
        // disk.
        database->begin();
        unsigned long errorCode = 0;
        CZelString unused, details, errorText;
        // Opening the scope after the setup leaves the allocations made so far out of the counts.
        CZelAllocationScope allocations;
        for (auto _ : state) {
            const int code = plugin->updateObject(object, errorCode, unused, details, errorText);
            // Just negative codes count as failure here; a positive one lets the loop go on.
            if (code < 0) {
                zelRequireCode(state, code, S_OK, "updateObject");
                break;
            }
        }
        // The counts cover the whole loop and are divided by its iterations: 3,000 allocations in
        // 1,000 iterations give 3 per call. They are read before the rollback so that its
        // allocations stay out.
        const double calls = static_cast<double>(state.iterations());
        state.counters["allocs_per_call"] = static_cast<double>(allocations.allocations()) / calls;
        state.counters["alloc_bytes_per_call"] = static_cast<double>(allocations.bytes()) / calls;
        database->rollback();
        // Finding no object after the rollback shows that the writes had stayed inside the open
        // transaction.
        zelRequire(state, database->findObject(kId) == std::nullopt, "rolling the writes back");
    } catch (const CZelException& e) {
        state.SkipWithError(("the database failed: " + e.getFullDataAsString()).c_str());
    }
}

// The same update written directly: the object is stored before the timing starts, and each
// call updates its rows in place as a careful hand-written store would, with the statements
// prepared once on a connection without SQLite's own lock and the savepoint journal in memory.
// Per call: the savepoint that makes the write undo as one, the object row's upsert (a no-op for
// the same class, yet needed for an object that is new or changed class), one update per
// attribute by position, the delete of rows past the new count, and the release.
void updateFloor(benchmark::State& state) {
    zeltest::CZelScratchFolder folder;
    CZelBenchDatabase db;
    if (!openZelBenchObjectDatabase(state, db, (folder.path() / "floor.db").string()))
        return;
    CZelBenchStatement savepoint, release, upsert, updateAttribute, insertAttribute,
        dropAttributesFrom;
    if (!savepoint.prepare(state, db, "SAVEPOINT zel_write") ||
        !release.prepare(state, db, "RELEASE zel_write") ||
        !upsert.prepare(state, db,
                        "INSERT INTO zel_object (id, class) VALUES (?1, ?2) "
                        "ON CONFLICT (id) DO UPDATE SET class = excluded.class "
                        "WHERE class IS NOT excluded.class") ||
        !updateAttribute.prepare(state, db,
                                 "UPDATE zel_attribute SET name = ?3, value = ?4 "
                                 "WHERE object_id = ?1 AND position = ?2") ||
        !insertAttribute.prepare(state, db,
                                 "INSERT INTO zel_attribute (object_id, position, name, value) "
                                 "VALUES (?1, ?2, ?3, ?4)") ||
        !dropAttributesFrom.prepare(state, db,
                                    "DELETE FROM zel_attribute WHERE object_id = ?1 AND "
                                    "position >= ?2"))
        return;
    // The stored object that every call updates, as the path's first call leaves it.
    bool ok = db.execute(state, "BEGIN IMMEDIATE") && upsert.bind(1, kId) &&
              upsert.bind(2, kClass) && upsert.run();
    std::int64_t stored = 0;
    for (const auto& [name, value] : kFields) {
        ok = ok && insertAttribute.bind(1, kId) && insertAttribute.bind(2, stored++) &&
             insertAttribute.bind(3, name) && insertAttribute.bind(4, value) &&
             insertAttribute.run();
    }
    if (!ok) {
        state.SkipWithError(("storing the object failed: " + db.message()).c_str());
        return;
    }
    CZelAllocationScope allocations;
    // One update, kept a call of its own so that a profile counts each update apart.
    auto once = [&]() __attribute__((noinline)) {
        ok = savepoint.run() && upsert.bind(1, kId) && upsert.bind(2, kClass) && upsert.run();
        std::int64_t position = 0;
        for (const auto& [name, value] : kFields) {
            ok = ok && updateAttribute.bind(1, kId) && updateAttribute.bind(2, position) &&
                 updateAttribute.bind(3, name) && updateAttribute.bind(4, value) &&
                 updateAttribute.run() && sqlite3_changes(db.get()) == 1;
            ++position;
        }
        ok = ok && dropAttributesFrom.bind(1, kId) && dropAttributesFrom.bind(2, position) &&
             dropAttributesFrom.run();
        return ok && release.run();
    };
    for (auto _ : state) {
        if (!once()) {
            state.SkipWithError(("a floor write failed: " + db.message()).c_str());
            break;
        }
    }
    const double calls = static_cast<double>(state.iterations());
    state.counters["allocs_per_call"] = static_cast<double>(allocations.allocations()) / calls;
    state.counters["alloc_bytes_per_call"] = static_cast<double>(allocations.bytes()) / calls;
    db.execute(state, "ROLLBACK");
}

BENCHMARK(updatePath)->Name("sqlite-update:path");
BENCHMARK(updateFloor)->Name("sqlite-update:floor");

}  // namespace
