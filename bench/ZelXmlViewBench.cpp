// A framework object's XML text: the view's streaming writer against the DOM writer it replaced.
#include <benchmark/benchmark.h>

#include <exception>
#include <string>

#include "ZelCountingAllocator.h"
#include "nxzelserverhandlers/CZelFrameworkFactory.h"
#include "support/CZelDomXmlTextWriter.h"

namespace {

using namespace nxzel;

// An object as the stores hand them out: the class, an identifier and
// fields whose values are longer than a short string keeps in place.
nxatlCComPtr<IZelObject> objectWithFields(int fields) {
    nxatlCComPtr<IZelObject> object = CreateZelFrameworkObject("Host");
    object->setMetaInfo("id", "h1");
    for (int i = 0; i < fields; ++i)
        object->setField(CZelString("field" + std::to_string(i)),
                         CZelString("value of field " + std::to_string(i)));
    return object;
}

// The path: the view's text. Also reports the heap allocations of one call.
void xmlTextPath(benchmark::State& state, int fields) {
    nxatlCComPtr<IZelObjectXmlView> view;
    std::string reference;
    try {
        nxatlCComPtr<IZelObject> object = objectWithFields(fields);
        view = object->getXmlView();
        reference = zeltest::CZelDomXmlTextWriter::write(*object);
        if (view->getXmlText().str() != reference) {
            state.SkipWithError("the view's text differs from the DOM writer's");
            return;
        }
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return;
    }
    try {
        for (auto _ : state) {
            CZelString text = view->getXmlText();
            benchmark::DoNotOptimize(text.c_str());
            benchmark::ClobberMemory();
        }
        const std::uint64_t before = nxzel::bench::zelAllocationCount();
        CZelString text = view->getXmlText();
        benchmark::DoNotOptimize(text.c_str());
        state.counters["allocs_per_call"] =
            static_cast<double>(nxzel::bench::zelAllocationCount() - before);
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return;
    }
    state.counters["bytes"] = static_cast<double>(reference.size());
}

// The floor: the same text built as a DOM document and written by
// DOMLSSerializer.
void xmlTextFloor(benchmark::State& state, int fields) {
    try {
        nxatlCComPtr<IZelObject> object = objectWithFields(fields);
        const std::string expected = object->getXmlView()->getXmlText().str();
        for (auto _ : state) {
            std::string text = zeltest::CZelDomXmlTextWriter::write(*object);
            benchmark::DoNotOptimize(text.data());
            benchmark::ClobberMemory();
        }
        const std::uint64_t before = nxzel::bench::zelAllocationCount();
        const std::string text = zeltest::CZelDomXmlTextWriter::write(*object);
        state.counters["allocs_per_call"] =
            static_cast<double>(nxzel::bench::zelAllocationCount() - before);
        if (text != expected)
            state.SkipWithError("the DOM writer's text differs from the view's");
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
    }
}

const bool kRegistered = [] {
    for (int fields : {4, 64}) {
        const std::string slug = "xml-text/" + std::to_string(fields);
        benchmark::RegisterBenchmark((slug + ":path").c_str(), xmlTextPath, fields);
        benchmark::RegisterBenchmark((slug + ":floor").c_str(), xmlTextFloor, fields);
    }
    return true;
}();

}  // namespace
