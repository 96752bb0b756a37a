// A framework object's XML text: the view's streaming writer against a hand-written writer and
// against the DOM writer it replaced.
#include <benchmark/benchmark.h>

#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "ZelBenchXmlWriter.h"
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
    // For i = 0 the value is "value of field 0", 16 characters, one more than the 15 libstdc++
    // keeps inside a string, so each value costs a heap block there. The names stay short:
    // "field63", the longest with 64 fields, has 7.
    for (int i = 0; i < fields; ++i)
        object->setField(CZelString("field" + std::to_string(i)),
                         CZelString("value of field " + std::to_string(i)));
    return object;
}

// The path: the view's text. Also reports the heap allocations of one call.
void xmlTextPath(benchmark::State& state, int fields) {
    // Declared outside the first try because the timed loop uses both. The object's own pointer is
    // released when that try ends, so from then on the view is the only reference held here.
    nxatlCComPtr<IZelObjectXmlView> view;
    std::string reference;
    try {
        nxatlCComPtr<IZelObject> object = objectWithFields(fields);
        view = object->getXmlView();
        // Built once, untimed, and compared before the loop, so that a view writing a different
        // text reports an error instead of a time.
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
            // Passing the pointer out and clobbering memory keep the compiler from dropping a text
            // nobody reads. The string is also destroyed within the iteration, so freeing it is
            // part of the time.
            benchmark::DoNotOptimize(text.c_str());
            benchmark::ClobberMemory();
        }
        // One more call after the loop, counted alone, so the difference is already per call and
        // is not divided by the iterations. The right side of the assignment is evaluated first,
        // so the counter map's own node is not counted.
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

// The floor: the same text written by hand from the object's entries, held
// beside it as plain strings, with the same escapes and base64 checks.
std::string handWritten(const std::string& className,
                        const std::vector<std::pair<std::string, std::string>>& metas,
                        const std::vector<std::pair<std::string, std::string>>& fields) {
    // An estimate to save regrowth, not a limit: escapes and base64 can make the text longer, and
    // the string then grows. With class "Host", the identifier and four fields it reserves 36 + 28
    // + 4 * 46 = 248 bytes.
    std::size_t size = 32 + className.size();
    for (const auto* entries : {&metas, &fields})
        for (const auto& [name, value] : *entries)
            size += 24 + name.size() + value.size();
    std::string out;
    out.reserve(size);
    bench::zelAppendXmlObjectStart(out, className);
    // Metas go before fields and each list keeps its order, because the result is compared with
    // the view's text byte for byte.
    for (const auto& [name, value] : metas)
        bench::zelAppendXmlEntry(out, "meta", name, value);
    for (const auto& [name, value] : fields)
        bench::zelAppendXmlEntry(out, "field", name, value);
    out.append("</object>");
    return out;
}

std::vector<std::pair<std::string, std::string>> plain(const std::vector<CZelNameValue>& entries) {
    std::vector<std::pair<std::string, std::string>> result;
    for (const CZelNameValue& entry : entries)
        result.emplace_back(entry.first.str(), entry.second.str());
    return result;
}

// Converts the entries on every call, so it serves the untimed check; the timed loop calls the
// other overload with strings converted beforehand.
std::string handWritten(IZelObject& object) {
    return handWritten(object.getClassName().str(), plain(object.getMetaInfos()),
                       plain(object.getFields()));
}

// The hand-written text is the view's, also for texts that need escapes or
// base64; an empty text when so, else what differs.
std::string floorDiffers() {
    nxatlCComPtr<IZelObject> object = CreateZelFrameworkObject("a\tb&<>\"'");
    object->setMetaInfo("id", "x\r\ny & <z> \"'");
    object->setField("n\r\n&<>\"'", "v\tw\r\n&<>\"' \xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
    // The length is given because the text starts with a NUL, at which a plain C string would end.
    // XML 1.0 can hold neither NUL nor the escape character, even as a character reference.
    object->setField(CZelString(std::string("\0b", 2)), "\x1B[2J");
    // An overlong form and an encoded surrogate, both invalid in UTF-8 although they look like
    // multi-byte sequences.
    object->setField("bad-utf8", "\xC0\xAF\xED\xA0\x80");
    // One byte and then two, to cover both base64 paddings: "/w==" and "//4=".
    object->setField("one", "\xFF");
    object->setField("two", "\xFF\xFE");
    const std::string view = object->getXmlView()->getXmlText().str();
    const std::string floor = handWritten(*object);
    return view == floor ? std::string() : "view: " + view + "\nfloor: " + floor;
}

void xmlTextFloor(benchmark::State& state, int fields) {
    try {
        if (const std::string differs = floorDiffers(); !differs.empty()) {
            state.SkipWithError(
                ("the hand-written text differs from the view's\n" + differs).c_str());
            return;
        }
        nxatlCComPtr<IZelObject> object = objectWithFields(fields);
        const std::string expected = object->getXmlView()->getXmlText().str();
        // Taken out of the object before the loop, so that the floor's time and allocations cover
        // the writing alone.
        const std::string className = object->getClassName().str();
        const auto metas = plain(object->getMetaInfos());
        const auto fieldTexts = plain(object->getFields());
        for (auto _ : state) {
            std::string text = handWritten(className, metas, fieldTexts);
            benchmark::DoNotOptimize(text.data());
            benchmark::ClobberMemory();
        }
        const std::uint64_t before = nxzel::bench::zelAllocationCount();
        const std::string text = handWritten(className, metas, fieldTexts);
        state.counters["allocs_per_call"] =
            static_cast<double>(nxzel::bench::zelAllocationCount() - before);
        // One comparison stands for the whole loop, since every iteration wrote from the same
        // unchanged strings.
        if (text != expected)
            state.SkipWithError("the hand-written text differs from the view's");
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
    }
}

// The peer: the same text built as a DOM document and written by
// DOMLSSerializer, the writer the view's replaced.
void xmlTextPeer(benchmark::State& state, int fields) {
    try {
        nxatlCComPtr<IZelObject> object = objectWithFields(fields);
        const std::string expected = object->getXmlView()->getXmlText().str();
        for (auto _ : state) {
            // The writer is given the object itself, so reading its entries is timed here, unlike
            // in the floor.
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

// Runs during static initialisation, so the benchmarks are registered before main looks for them.
// Each takes its field count as an extra argument, giving six names from "xml-text/4:path" to
// "xml-text/64:peer".
const bool kRegistered = [] {
    for (int fields : {4, 64}) {
        const std::string slug = "xml-text/" + std::to_string(fields);
        benchmark::RegisterBenchmark((slug + ":path").c_str(), xmlTextPath, fields);
        benchmark::RegisterBenchmark((slug + ":floor").c_str(), xmlTextFloor, fields);
        benchmark::RegisterBenchmark((slug + ":peer").c_str(), xmlTextPeer, fields);
    }
    return true;
}();

}  // namespace
