// The cost per field of one object with many fields through every per-field step of a put and
// a get, beside the same number of fields spread over objects of 1,000 fields each.
#include <benchmark/benchmark.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "ZelBenchCheck.h"
#include "host/CZelHostFramework.h"
#include "host/CZelObjectXmlError.h"
#include "host/CZelObjectXmlReader.h"
#include "host/CZelObjectXmlWriter.h"
#include "host/CZelSqliteObjectDatabase.h"
#include "module/ZelStoragePluginEntryPoints.h"
#include "nxsrvis/nxIClassFactory.h"
#include "nxzelclient/CZelException.h"
#include "nxzelserverhandlers/IZelObjectStoragePlugin.h"
#include "support/CZelScratchFolder.h"
#include "tavo/TdTrace.h"
#include "vesk2zel/Vesk2Zel.h"
#include "veskx/CVeskxException.h"
#include "zelStoragePlugin/ZelStoragePluginClassIds.h"

namespace {

using namespace nxzel;
using namespace nxzel::bench;

constexpr int kBaseFields = 1000;

// A document of objects objects with fields fields each.
std::string document(int objects, int fields) {
    std::ostringstream out;
    host::CZelObjectXmlWriter writer(out, "input");
    for (int o = 0; o < objects; ++o) {
        veskx::CObj object("Router", "router-" + std::to_string(o));
        for (int f = 0; f < fields; ++f)
            object.setAttribute("field-" + std::to_string(f), "value " + std::to_string(f));
        writer.writeObject(object);
    }
    writer.finish();
    return out.str();
}

// Each iteration: the document read into objects, each object made a
// framework object and stored through the fast-pass plugin's updateObject
// into a SQLite management database (one transaction), then each read back
// from the database and written as XML. Every step handles each field once.
void fieldsRun(benchmark::State& state, int objects, int fields) {
    TdSetTraceLevel(0);
    try {
        const std::string input = document(objects, fields);
        zeltest::CZelScratchFolder folder;
        std::shared_ptr<host::IZelObjectDatabase> database =
            host::openZelSqliteObjectDatabase((folder.path() / "objects.db").string());
        nxatlCComPtr<host::CZelHostFramework> framework = host::CZelHostFramework::create(database);
        nxatlCComPtr<nxIClassFactory> factory;
        nxRESULT hr = nxDllGetClassObject(CLSID_CZelFastPass, IID_nxIClassFactory,
                                          reinterpret_cast<void**>(factory.receive()));
        if (!zelRequireCode(state, hr, S_OK, "nxDllGetClassObject"))
            return;
        nxatlCComPtr<IZelObjectStoragePlugin> plugin;
        hr = factory->CreateInstance(nullptr, IID_IZelObjectStoragePlugin,
                                     reinterpret_cast<void**>(plugin.receive()));
        if (!zelRequireCode(state, hr, S_OK, "CreateInstance") ||
            !zelRequireCode(state,
                            plugin->setZelFramework(nxatlCComPtr<IZelFramework>(framework.get())),
                            S_OK, "setZelFramework"))
            return;
        std::size_t written = 0;
        for (auto _ : state) {
            std::vector<std::string> ids;
            database->begin();
            bool ok = true;
            host::CZelObjectXmlReader().readText(input, "input", [&](host::CZelObjectXmlEntry&& e) {
                nxatlCComPtr<IZelObject> object =
                    framework->createObject(CZelString(e.object.getClassName()));
                UpdateZelFields(e.object, object);
                UpdateZelMetaInfo(e.object, object, false);
                unsigned long errorCode = 0;
                CZelString unused, details, errorText;
                ok = ok && plugin->updateObject(object, errorCode, unused, details, errorText) >= 0;
                ids.push_back(e.object.getId());
            });
            database->commit();
            if (!zelRequire(state, ok, "updateObject"))
                return;
            std::ostringstream out;
            host::CZelObjectXmlWriter writer(out, "output");
            for (const std::string& id : ids) {
                std::optional<veskx::CObj> found = database->findObject(id);
                if (!zelRequire(
                        state,
                        found && found->getAttributes().size() == static_cast<std::size_t>(fields),
                        "reading back each object"))
                    return;
                writer.writeObject(*found);
            }
            writer.finish();
            written = out.str().size();
            benchmark::DoNotOptimize(written);
        }
        state.counters["fields"] = static_cast<double>(objects) * fields;
        state.counters["output_bytes"] = static_cast<double>(written);
    } catch (const CZelException& e) {
        state.SkipWithError(e.getFullDataAsString().c_str());
    } catch (const host::CZelObjectXmlError& e) {
        state.SkipWithError(e.what());
    } catch (const veskx::CVeskxException& e) {
        state.SkipWithError(e.getMessage().c_str());
    }
}

// PATH:path is one object of that many fields; PATH:base the same number of
// fields in objects of 1,000 fields each, so that the two take the same time
// when the cost per field does not grow with the object.
const bool kRegistered = [] {
    for (auto [slug, fields] :
         {std::pair{"fields-per-object/16k", 16000}, std::pair{"fields-per-object/100k", 100000}}) {
        benchmark::RegisterBenchmark((std::string(slug) + ":path").c_str(), fieldsRun, 1, fields)
            ->Unit(benchmark::kMillisecond)
            ->Iterations(1)
            ->Repetitions(3);
        benchmark::RegisterBenchmark((std::string(slug) + ":base").c_str(), fieldsRun,
                                     fields / kBaseFields, kBaseFields)
            ->Unit(benchmark::kMillisecond)
            ->Iterations(1)
            ->Repetitions(3);
    }
    return true;
}();

}  // namespace
