// Fuzz target: zelhost's import of a document of management objects. Any bytes either read as
// objects or are refused with the reader's own error, the same from memory and from a file; what
// is read, written again by the document writer and read back, is the same objects in the same
// order.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <optional>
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

// Leaves out line and column, because a document written anew may hold the same objects at other
// places.
std::vector<veskx::CObj> objectsOf(const std::vector<CZelObjectXmlEntry>& entries) {
    std::vector<veskx::CObj> objects;
    for (const CZelObjectXmlEntry& entry : entries)
        objects.push_back(entry.object);
    return objects;
}

// What a read gave: the objects with their places, or the refusal's reason and place.
struct CZelReadResult {
    // Stays empty after a refusal, since the assignment in attempt() is not reached when the read
    // throws.
    std::vector<CZelObjectXmlEntry> entries;
    // Whether it is set tells a refusal from a read. A refusal with an empty reason therefore
    // still counts as one, and the target reports it.
    std::optional<std::string> refusal;
    // Line and column stay 0 when the read succeeds, so two successful reads compare equal in
    // them.
    std::uint64_t line = 0;
    std::uint64_t column = 0;
};

// Turns a read into a value, so that both ways of reading can be compared. Only the reader's own
// error becomes a refusal; any other exception passes through and ends the run.
template <typename Read>
CZelReadResult attempt(Read read) {
    CZelReadResult result;
    try {
        result.entries = read();
    } catch (const CZelObjectXmlError& e) {
        result.refusal = e.reason();
        result.line = e.line();
        result.column = e.column();
    }
    return result;
}

std::string describe(const CZelReadResult& result) {
    if (result.refusal)
        return "refused at " + std::to_string(result.line) + ":" + std::to_string(result.column) +
               ": " + *result.refusal;
    return "read " + std::to_string(result.entries.size()) + " objects";
}

// A file of this process for the bytes, removed at exit.
class CZelFuzzFile {
  public:
    CZelFuzzFile() {
        const char* base = std::getenv("TMPDIR");
        // mkstemp writes the chosen name over the six X in place, so the member itself is the
        // buffer. An unset or empty TMPDIR gives /tmp.
        m_path = std::string(base && *base ? base : "/tmp") + "/zelfuzz-import-XXXXXX";
        const int fd = ::mkstemp(m_path.data());
        ZEL_FUZZ_CHECK(fd >= 0, "cannot make a scratch file");
        ::close(fd);
    }
    // The descriptor was closed right after creation, as write() opens the file by name; only the
    // name is left to remove.
    ~CZelFuzzFile() { ::unlink(m_path.c_str()); }
    // A copy would have the same path, and the first destructor to run would remove the file under
    // the other.
    CZelFuzzFile(const CZelFuzzFile&) = delete;
    CZelFuzzFile& operator=(const CZelFuzzFile&) = delete;

    // Replaces the whole content, so nothing of a longer earlier input stays. The returned
    // reference is valid as long as this object.
    const std::string& write(const std::string& bytes) const {
        std::ofstream out(m_path, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        // Closed before the test, because buffered bytes may reach the file only now and a failure
        // to write them shows in the stream's state.
        out.close();
        ZEL_FUZZ_CHECK(out.good(), "cannot write " + m_path);
        return m_path;
    }

  private:
    std::string m_path;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // One file serves each call in the process and is rewritten by each; being static, it is
    // removed when the process exits.
    static const CZelFuzzFile file;
    const std::string text(reinterpret_cast<const char*>(data), size);
    const CZelReadResult fromMemory =
        attempt([&] { return CZelObjectXmlReader().readText(text, "fuzz input"); });
    const std::string& path = file.write(text);
    const CZelReadResult fromFile = attempt([&] { return CZelObjectXmlReader().readFile(path); });
    // If just one of the two reads refuses, the optionals differ and the check fails. From here on
    // the outcome from memory stands for both.
    ZEL_FUZZ_CHECK(fromMemory.refusal == fromFile.refusal && fromMemory.line == fromFile.line &&
                       fromMemory.column == fromFile.column,
                   "from memory " + describe(fromMemory) + ", from a file " + describe(fromFile));
    if (fromMemory.refusal) {
        ZEL_FUZZ_CHECK(!fromMemory.refusal->empty(), "a refusal without a reason");
        return 0;
    }
    const std::vector<CZelObjectXmlEntry>& entries = fromMemory.entries;
    // Equal vectors have equal sizes, which lets the loop below index the file's entries by the
    // count from memory.
    ZEL_FUZZ_CHECK(objectsOf(fromFile.entries) == objectsOf(entries),
                   "a file reads as other objects than memory");
    for (std::size_t i = 0; i < entries.size(); ++i) {
        ZEL_FUZZ_CHECK(entries[i].line == fromFile.entries[i].line &&
                           entries[i].column == fromFile.entries[i].column,
                       "an object at another place in the file");
    }
    for (const CZelObjectXmlEntry& entry : entries) {
        ZEL_FUZZ_CHECK(!entry.object.getClassName().empty() && !entry.object.getId().empty(),
                       "an object without class or identifier from " + zelfuzz::shown(text));
        ZEL_FUZZ_CHECK(entry.line > 0 && entry.column > 0, "an object without a place");
    }

    // Declared outside the block, so it outlives the writer that refers to it and can be read
    // after finish() and the writer's end.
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
    // Compares whole vectors, so a lost, added or reordered object fails as well as a changed one.
    // A document with no objects must come back with none.
    ZEL_FUZZ_CHECK(
        objectsOf(again) == objectsOf(entries),
        "objects changed on a round through the writer: " + zelfuzz::shown(written.str()));
    return 0;
}
