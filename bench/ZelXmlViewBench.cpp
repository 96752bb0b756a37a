// Benchmarks of a framework object's XML text: texts written as they are, and texts that go in
// base64.
#include <benchmark/benchmark.h>

#include <string>

#include "nxzelserverhandlers/CZelFrameworkFactory.h"

namespace {

using namespace nxzel;

// An object with twenty fields of 64 bytes each; escaped selects values that
// XML cannot carry as they are (each holds a control byte).
nxatlCComPtr<IZelObject> objectWithFields(bool escaped) {
    nxatlCComPtr<IZelObject> object = CreateZelFrameworkObject("Host");
    object->setMetaInfo("id", "h1");
    for (int i = 0; i < 20; ++i) {
        std::string value(63, static_cast<char>('a' + i % 26));
        value.push_back(escaped ? '\x01' : 'z');
        object->setField(CZelString("field" + std::to_string(i)), CZelString(value));
    }
    return object;
}

void BM_XmlTextOfObject(benchmark::State& state) {
    nxatlCComPtr<IZelObject> object = objectWithFields(state.range(0) != 0);
    for (auto _ : state) {
        CZelString text = object->getXmlView()->getXmlText();
        benchmark::DoNotOptimize(text.c_str());
    }
    state.SetLabel(state.range(0) != 0 ? "base64 values" : "plain values");
}
BENCHMARK(BM_XmlTextOfObject)->Arg(0)->Arg(1);

}  // namespace
