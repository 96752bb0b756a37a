// Fuzz target: zelhost's import of a document of management objects. Any bytes either read as
// objects or are refused with the reader's own error; what is read, written again by the
// document writer and read back, is the same objects in the same order.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "ZelFuzzCheck.h"
#include "host/CZelObjectXmlError.h"
#include "host/CZelObjectXmlReader.h"
#include "host/CZelObjectXmlWriter.h"

namespace {

using nxzel::host::CZelObjectXmlEntry;
using nxzel::host::CZelObjectXmlError;
using nxzel::host::CZelObjectXmlReader;

std::vector<veskx::CObj> objectsOf(const std::vector<CZelObjectXmlEntry>& entries) {
    std::vector<veskx::CObj> objects;
    for (const CZelObjectXmlEntry& entry : entries)
        objects.push_back(entry.object);
    return objects;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<CZelObjectXmlEntry> entries;
    try {
        entries = CZelObjectXmlReader().readText(text, "fuzz input");
    } catch (const CZelObjectXmlError& e) {
        ZEL_FUZZ_CHECK(!e.reason().empty(), std::string("an error without a reason: ") + e.what());
        return 0;
    }
    for (const CZelObjectXmlEntry& entry : entries) {
        ZEL_FUZZ_CHECK(!entry.object.getClassName().empty() && !entry.object.getId().empty(),
                       "an object without class or identifier from " + zelfuzz::shown(text));
        ZEL_FUZZ_CHECK(entry.line > 0 && entry.column > 0, "an object without a place");
    }

    std::ostringstream written;
    {
        nxzel::host::CZelObjectXmlWriter writer(written, "rewritten");
        for (const CZelObjectXmlEntry& entry : entries)
            writer.writeObject(entry.object);
        writer.finish();
    }
    std::vector<CZelObjectXmlEntry> again;
    try {
        again = CZelObjectXmlReader().readText(written.str(), "rewritten");
    } catch (const CZelObjectXmlError& e) {
        zelfuzz::fail("the written document reads", std::string(e.what()) + "\n" + written.str(),
                      __FILE__, __LINE__);
    }
    ZEL_FUZZ_CHECK(
        objectsOf(again) == objectsOf(entries),
        "objects changed on a round through the writer: " + zelfuzz::shown(written.str()));
    return 0;
}
