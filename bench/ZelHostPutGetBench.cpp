// zelhost put then get of 100,000 objects on a fresh SQLite database, beside raw SQLite inserts
// and selects of the same rows in one transaction, a bare SAX2 parse and a hand-written writer.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <xercesc/sax2/Attributes.hpp>
#include <xercesc/sax2/DefaultHandler.hpp>
#include <xercesc/sax2/SAX2XMLReader.hpp>
#include <xercesc/sax2/XMLReaderFactory.hpp>
#include <xercesc/util/Base64.hpp>
#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/XMLString.hpp>
#include <xercesc/util/XMLUni.hpp>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "ZelBenchCheck.h"
#include "ZelBenchObjectDatabase.h"
#include "ZelBenchSqlite.h"
#include "ZelBenchXmlWriter.h"
#include "host/CZelObjectXmlError.h"
#include "host/CZelObjectXmlReader.h"
#include "host/CZelObjectXmlWriter.h"
#include "support/CZelScratchFolder.h"
#include "veskx/CObj.h"

// Measures a round trip from an XML document into SQLite and back to XML, once through the zelhost
// program and once through a minimal pipeline inside this process. Both benchmarks generate the
// same input with writeInput in a scratch folder of their own and delete the database while the
// timer is paused. The program route starts two child processes with run, one to store and one to
// read back. The other route goes through floorParse, whose handler passes objects to the inserts
// in floorPass, which then selects the rows and writes them out. Both check the output file after
// the timed loop.
extern char** environ;

namespace {

using namespace nxzel;
using namespace nxzel::bench;

constexpr int kObjects = 100000;

// The document put: routers with their four usual attributes.
bool writeInput(benchmark::State& state, const std::filesystem::path& path) {
    std::ofstream file(path, std::ios::binary);
    try {
        host::CZelObjectXmlWriter writer(file, path.string());
        for (int i = 0; i < kObjects; ++i) {
            // The values depend on i alone, so both benchmarks get the same document. For i = 100
            // the object is router-100 with name core-100, model r-3 (100 % 97) and location "rack
            // 20 & row <2>". The ampersand and angle brackets make the writers escape text.
            const std::string n = std::to_string(i);
            veskx::CObj object("Router", "router-" + n);
            object.setAttribute("name", "core-" + n);
            object.setAttribute("vendor", "acme");
            object.setAttribute("model", "r-" + std::to_string(i % 97));
            object.setAttribute("location", "rack " + std::to_string(i % 40) + " & row <" +
                                                std::to_string(i % 7) + ">");
            writer.writeObject(object);
        }
        writer.finish();
    } catch (const host::CZelObjectXmlError& e) {
        state.SkipWithError(("writing the input document: " + std::string(e.what())).c_str());
        return false;
    }
    return zelRequire(state, static_cast<bool>(file), "writing the input document");
}

// Runs the program with args to its end, standard output to outFile and
// standard error to errFile; its exit code, or -1.
int run(const std::string& program, const std::vector<std::string>& args,
        const std::string& outFile, const std::string& errFile) {
    // The array holds pointers into program and args, not copies, so both must stay unchanged
    // until posix_spawn returns. The casts are there because its argv parameter takes pointers to
    // non-const char.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    // posix_spawn finds the end of the arguments by this null pointer.
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // O_TRUNC makes a later run replace what an earlier one left. In putGetPath put and get share
    // outFile, so after the loop it holds what get wrote.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outFile.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errFile.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    // The path is used as given, without a search of PATH. A failure comes back as the return
    // value and not through errno.
    const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return -1;
    int status = 0;
    // A child ended by a signal has no exit code, so it is reported as -1, just like one that
    // could not be started.
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

// A file that cannot be opened gives an empty string, so an error message built from it merely
// lacks the detail.
std::string fileText(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

void removeDatabase(const std::filesystem::path& path) {
    std::error_code ignored;
    // SQLite keeps its write-ahead log, shared memory and rollback journal beside the database
    // under these suffixes. One left over from an earlier pass could be taken for part of the new
    // database of the same name. The error_code overload keeps a file that is not there from
    // throwing.
    for (const char* suffix : {"", "-wal", "-shm", "-journal"})
        std::filesystem::remove(path.string() + suffix, ignored);
}

void putGetPath(benchmark::State& state) {
    zeltest::CZelScratchFolder folder;
    const std::filesystem::path input = folder.path() / "objects.xml";
    const std::filesystem::path db = folder.path() / "objects.db";
    const std::string out = (folder.path() / "out.xml").string();
    const std::string err = (folder.path() / "err.txt").string();
    if (!writeInput(state, input))
        return;
    const std::vector<std::string> common = {"--db", db.string(), "--module",
                                             ZEL_BENCH_MODULE_PATH};
    std::vector<std::string> put = {"put", input.string()};
    put.insert(put.end(), common.begin(), common.end());
    std::vector<std::string> get = {"get"};
    get.insert(get.end(), common.begin(), common.end());
    // Both process starts and exits fall inside the timed part; the removal of the old database
    // does not.
    for (auto _ : state) {
        state.PauseTiming();
        removeDatabase(db);
        state.ResumeTiming();
        if (run(ZEL_BENCH_ZELHOST_PATH, put, out, err) != 0) {
            state.SkipWithError(("zelhost put failed: " + fileText(err)).c_str());
            break;
        }
        if (run(ZEL_BENCH_ZELHOST_PATH, get, out, err) != 0) {
            state.SkipWithError(("zelhost get failed: " + fileText(err)).c_str());
            break;
        }
    }
    try {
        // This runs once the loop has ended, so reading the document back adds nothing to the
        // measured time.
        std::vector<host::CZelObjectXmlEntry> read = host::CZelObjectXmlReader().readFile(out);
        zelRequire(state, read.size() == kObjects, "reading back every object");
    } catch (const host::CZelObjectXmlError& e) {
        state.SkipWithError(("zelhost get's output: " + std::string(e.what())).c_str());
    }
}

// UTF-16 from the parser as UTF-8, appended to out; the parser hands over
// well-formed text only, so every surrogate comes in a pair.
void appendUtf8(std::string& out, const XMLCh* text, std::size_t length) {
    // One UTF-16 unit needs at most three bytes of UTF-8, and a surrogate pair needs four for its
    // two units, so 3 * length is enough room for the unchecked writes below. What out already
    // held before start is kept.
    const std::size_t start = out.size();
    out.resize(start + 3 * length);
    char* o = out.data() + start;
    // The size of the code point picks the form: below 0x80 one byte, below 0x800 two, a surrogate
    // pair four, the rest three. U+00E9 takes the second branch and gives C3 A9.
    for (std::size_t k = 0; k < length; ++k) {
        std::uint32_t c = text[k];
        if (c < 0x80) {
            *o++ = static_cast<char>(c);
        } else if (c < 0x800) {
            *o++ = static_cast<char>(0xC0 | (c >> 6));
            *o++ = static_cast<char>(0x80 | (c & 0x3F));
        } else if (c >= 0xD800 && c <= 0xDBFF && k + 1 < length) {
            // Joins the pair and steps k past its second half. D83D DE00 becomes 0x10000 + 0xF400
            // + 0x200 = 0x1F600, written as F0 9F 98 80. The k + 1 < length test above keeps this
            // read inside the text.
            c = 0x10000 + ((c - 0xD800) << 10) + (text[++k] - 0xDC00);
            *o++ = static_cast<char>(0xF0 | (c >> 18));
            *o++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            *o++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            *o++ = static_cast<char>(0x80 | (c & 0x3F));
        } else {
            *o++ = static_cast<char>(0xE0 | (c >> 12));
            *o++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            *o++ = static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    // Cuts off the part of the worst-case reservation that was not written.
    out.resize(static_cast<std::size_t>(o - out.data()));
}

// A bare SAX2 handler that builds the document's objects (class, identifier,
// fields in order, base64 forms decoded) and hands each to sink: no checks
// of the form beyond what building them needs, names compared as the parser
// gives them.
class CZelFloorObjectsHandler : public xercesc::DefaultHandler {
  public:
    // The sink gets a reference to m_object, which is replaced when the next object starts, so it
    // must copy whatever it wants to keep.
    explicit CZelFloorObjectsHandler(std::function<void(const veskx::CObj&)> sink)
        : m_sink(std::move(sink)) {}

    void startElement(const XMLCh* const, const XMLCh* const, const XMLCh* const qname,
                      const xercesc::Attributes& attributes) override {
        using xercesc::XMLString;
        // A new object starts from an empty CObj, so no fields carry over from the one before. The
        // class attribute is a first value for m_class; a later meta entry named class replaces
        // it.
        if (XMLString::equals(qname, u"object")) {
            m_object = veskx::CObj();
            m_class.clear();
            if (const XMLCh* c = attributes.getValue(u"class"))
                appendUtf8(m_class, c, XMLString::stringLen(c));
            return;
        }
        m_isMeta = XMLString::equals(qname, u"meta");
        // Elements other than meta and field, such as the root, leave m_inEntry false, and
        // characters then drops their text.
        m_inEntry = m_isMeta || XMLString::equals(qname, u"field");
        if (!m_inEntry)
            return;
        m_name.clear();
        m_text.clear();
        // A plain name takes precedence over name-base64; with neither attribute the name stays
        // empty.
        if (const XMLCh* n = attributes.getValue(u"name"))
            appendUtf8(m_name, n, XMLString::stringLen(n));
        else if (const XMLCh* b = attributes.getValue(u"name-base64"))
            m_name = decoded(b, XMLString::stringLen(b));
        // The mere presence of the attribute selects base64; its value is not looked at.
        m_base64 = attributes.getValue(u"encoding") != nullptr;
    }
    // A SAX parser may deliver one run of text in several calls, so the pieces are appended and
    // not assigned.
    void characters(const XMLCh* const chars, const XMLSize_t length) override {
        if (m_inEntry)
            m_text.append(chars, length);
    }
    void endElement(const XMLCh* const, const XMLCh* const, const XMLCh* const qname) override {
        if (m_inEntry) {
            // Cleared first, so that the white space between this entry and the next is not
            // gathered.
            m_inEntry = false;
            m_value.clear();
            if (m_base64)
                m_value = decoded(m_text.data(), m_text.size());
            else
                appendUtf8(m_value, m_text.data(), m_text.size());
            // A field becomes an attribute of the object. Of the meta entries just id and class
            // are used; others, such as the attributes list, are dropped because the fields
            // themselves carry the names.
            if (!m_isMeta)
                m_object.setAttribute(m_name, m_value);
            else if (m_name == "id")
                m_object.setId(m_value);
            else if (m_name == "class")
                m_class = m_value;
            return;
        }
        if (xercesc::XMLString::equals(qname, u"object")) {
            // The class is set here and not at the start tag because a meta entry inside the
            // object may still have changed it.
            m_object.setClassName(m_class);
            m_sink(m_object);
        }
    }
    // Throwing ends the parse; putGetFloor catches this type and marks the benchmark as failed.
    void fatalError(const xercesc::SAXParseException& e) override { throw e; }

  private:
    static std::string decoded(const XMLCh* text, std::size_t length) {
        // The decoder takes no length and reads up to a null character, so exactly length units
        // are copied into a terminated string.
        const std::u16string terminated(text, length);
        XMLSize_t size = 0;
        XMLByte* bytes = xercesc::Base64::decodeToXMLByte(
            terminated.c_str(), &size, xercesc::XMLPlatformUtils::fgMemoryManager,
            xercesc::Base64::Conf_Schema);
        if (bytes == nullptr)
            throw std::runtime_error("invalid base64");
        std::string result(reinterpret_cast<const char*>(bytes), size);
        // The buffer came from the memory manager passed to the decoder and must go back to the
        // same one.
        xercesc::XMLPlatformUtils::fgMemoryManager->deallocate(bytes);
        return result;
    }

    std::function<void(const veskx::CObj&)> m_sink;
    veskx::CObj m_object;
    std::string m_class, m_name, m_value;
    // Text stays in UTF-16 until the end tag, so a surrogate pair is converted whole even if two
    // characters calls split it.
    std::u16string m_text;
    bool m_inEntry = false, m_isMeta = false, m_base64 = false;
};

// The document at path parsed by the library's SAX2 reader with external
// DTDs and schemas off, each object handed to sink.
void floorParse(const std::filesystem::path& path, std::function<void(const veskx::CObj&)> sink) {
    // The library must be initialized before a reader is created. The static makes that happen
    // once, on the first call, however many passes follow.
    static const bool started = (xercesc::XMLPlatformUtils::Initialize(), true);
    static_cast<void>(started);
    std::unique_ptr<xercesc::SAX2XMLReader> parser(xercesc::XMLReaderFactory::createXMLReader());
    // With namespace processing off the handler relies on the qualified name, which is the one it
    // compares.
    parser->setFeature(xercesc::XMLUni::fgSAX2CoreNameSpaces, false);
    parser->setFeature(xercesc::XMLUni::fgSAX2CoreValidation, false);
    parser->setFeature(xercesc::XMLUni::fgXercesLoadExternalDTD, false);
    parser->setFeature(xercesc::XMLUni::fgXercesSchema, false);
    parser->setFeature(xercesc::XMLUni::fgXercesLoadSchema, false);
    CZelFloorObjectsHandler handler(std::move(sink));
    parser->setContentHandler(&handler);
    parser->setErrorHandler(&handler);
    const std::string name = path.string();
    // Widens each byte to one UTF-16 unit, which is exact for ASCII paths.
    const std::u16string file(name.begin(), name.end());
    parser->parse(file.c_str());
}

// One pass of the floor: the document parsed by a bare SAX2 handler into
// objects whose rows are inserted in one transaction, then every row
// selected and the document written by hand, each object's rows gathered
// for its list of attribute names.
bool floorPass(benchmark::State& state, const std::filesystem::path& input,
               const std::filesystem::path& dbPath, const std::filesystem::path& output) {
    CZelBenchDatabase db;
    if (!openZelBenchObjectDatabase(state, db, dbPath.string()))
        return false;
    // Declared after db, so they are destroyed before it; SQLite wants statements finalized before
    // their connection closes.
    CZelBenchStatement insertObject, insertAttribute, select;
    // The LEFT JOIN keeps an object without attributes as one row with a null name. The ordering
    // puts the rows of an object next to each other in position order, which the loop below
    // depends on. BEGIN IMMEDIATE takes the write lock at once, and the single transaction spares
    // a commit per row.
    if (!insertObject.prepare(state, db, "INSERT INTO zel_object (id, class) VALUES (?1, ?2)") ||
        !insertAttribute.prepare(state, db,
                                 "INSERT INTO zel_attribute (object_id, position, name, value) "
                                 "VALUES (?1, ?2, ?3, ?4)") ||
        !select.prepare(state, db,
                        "SELECT o.class, o.id, a.name, a.value FROM zel_object o "
                        "LEFT JOIN zel_attribute a ON a.object_id = o.id "
                        "ORDER BY o.class, o.id, a.position") ||
        !db.execute(state, "BEGIN IMMEDIATE"))
        return false;
    bool ok = true;
    floorParse(input, [&](const veskx::CObj& object) {
        // The sink has no way to stop the parser, so after a failure ok stays false and
        // short-circuits the remaining binds and runs. The test after the parse reports it.
        ok = ok && insertObject.bind(1, object.getId()) &&
             insertObject.bind(2, object.getClassName()) && insertObject.run();
        // Counts from 0 again for each object; the select sorts by it to restore the order of the
        // fields.
        std::int64_t position = 0;
        for (const auto& [name, value] : object.getAttributes())
            ok = ok && insertAttribute.bind(1, object.getId()) &&
                 insertAttribute.bind(2, position++) && insertAttribute.bind(3, name) &&
                 insertAttribute.bind(4, value) && insertAttribute.run();
    });
    if (!ok || !db.execute(state, "COMMIT")) {
        state.SkipWithError(("a floor insert failed: " + db.message()).c_str());
        return false;
    }
    std::ofstream file(output, std::ios::binary);
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<objects>\n";
    // The view points into memory owned by SQLite that the next step may invalidate, so the loop
    // copies with assign what must outlast the current row.
    auto column = [&](int index) {
        return std::string_view(
            reinterpret_cast<const char*>(sqlite3_column_text(select.get(), index)),
            static_cast<std::size_t>(sqlite3_column_bytes(select.get(), index)));
    };
    std::string className, id, names;
    std::vector<std::pair<std::string, std::string>> fields;
    // Tells how many entries of fields belong to the current object. The vector itself does not
    // shrink: after an object of four fields it keeps four pairs, whose strings the next object
    // overwrites without new allocations where they fit.
    std::size_t fieldCount = 0;
    auto writeObject = [&] {
        zelAppendXmlObjectStart(out, className);
        zelAppendXmlEntry(out, "meta", "class", className);
        zelAppendXmlEntry(out, "meta", "id", id);
        // The list of names precedes the field values in the output, so an object can be written
        // just when its last row is known. For a generated router it reads
        // name,vendor,model,location if the rows come in that order.
        names.clear();
        for (std::size_t k = 0; k < fieldCount; ++k) {
            if (k > 0)
                names.push_back(',');
            names.append(fields[k].first);
        }
        zelAppendXmlEntry(out, "meta", "attributes", names);
        for (std::size_t k = 0; k < fieldCount; ++k)
            zelAppendXmlEntry(out, "field", fields[k].first, fields[k].second);
        out.append("</object>\n");
        // Writes in chunks of a little over 65,536 bytes, cut between objects, so the buffer does
        // not grow to the size of the document. The remainder goes out after the loop.
        if (out.size() > (1u << 16)) {
            file.write(out.data(), static_cast<std::streamsize>(out.size()));
            out.clear();
        }
    };
    bool any = false;
    int rc;
    // rc outlives the loop because both the end of the rows and an error leave it; the check
    // further down tells them apart.
    while ((rc = select.step()) == SQLITE_ROW) {
        const std::string_view rowId = column(1);
        // A change of id marks the next object, and any covers the first row, when there is no
        // previous id to compare. The class is not compared, so ids must differ between
        // neighbouring objects.
        if (!any || rowId != id) {
            // The finished object must go out before the assignments below, since writeObject
            // reads className, id and fields.
            if (any)
                writeObject();
            any = true;
            className.assign(column(0));
            id.assign(rowId);
            fieldCount = 0;
        }
        // The null name from the LEFT JOIN means no attributes; fieldCount then stays 0 and the
        // object is written with an empty list.
        if (sqlite3_column_type(select.get(), 2) != SQLITE_NULL) {
            if (fields.size() == fieldCount)
                fields.emplace_back();
            fields[fieldCount].first.assign(column(2));
            fields[fieldCount].second.assign(column(3));
            ++fieldCount;
        }
    }
    // No further row follows the last object to trigger its writing, so it is written here. With
    // no rows at all the document is just the empty root element.
    if (any)
        writeObject();
    out.append("</objects>\n");
    file.write(out.data(), static_cast<std::streamsize>(out.size()));
    // Pushes buffered data out, so that a failed write shows in the stream state tested at the
    // end.
    file.flush();
    if (rc != SQLITE_DONE || !select.reset()) {
        state.SkipWithError(("the floor's select failed: " + db.message()).c_str());
        return false;
    }
    return zelRequire(state, static_cast<bool>(file), "writing the floor's output");
}

void putGetFloor(benchmark::State& state) {
    zeltest::CZelScratchFolder folder;
    const std::filesystem::path input = folder.path() / "objects.xml";
    const std::filesystem::path db = folder.path() / "floor.db";
    const std::filesystem::path out = folder.path() / "out.xml";
    if (!writeInput(state, input))
        return;
    try {
        for (auto _ : state) {
            state.PauseTiming();
            removeDatabase(db);
            state.ResumeTiming();
            // All of this pass runs in the current process, so unlike putGetPath it includes no
            // process starts.
            if (!floorPass(state, input, db, out))
                break;
        }
        // The floor wrote what the host's writer writes for the same objects.
        std::vector<host::CZelObjectXmlEntry> read =
            host::CZelObjectXmlReader().readFile(out.string());
        std::ostringstream again;
        host::CZelObjectXmlWriter writer(again, "again");
        for (const host::CZelObjectXmlEntry& entry : read)
            writer.writeObject(entry.object);
        writer.finish();
        // The count is checked first, and the text is compared if it holds. Being byte for byte,
        // the comparison covers order, escaping and white space as well as values.
        if (zelRequire(state, read.size() == kObjects, "reading back every object"))
            zelRequire(state, again.str() == fileText(out),
                       "the floor's document as the host's writer writes it");
    } catch (const xercesc::SAXParseException&) {
        state.SkipWithError("the floor's parse failed");
    } catch (const host::CZelObjectXmlError& e) {
        state.SkipWithError(("the floor's XML failed: " + std::string(e.what())).c_str());
    }
}

// One iteration per repetition means three separate runs, each with a new scratch folder and
// input. Real time is used because the work happens in child processes, which the CPU time of this
// thread does not show.
BENCHMARK(putGetPath)
    ->Name("put-get-100k/sqlite:path")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(3)
    ->UseRealTime();
// The settings match those of the program route, so the two results can be set side by side.
BENCHMARK(putGetFloor)
    ->Name("put-get-100k/sqlite:floor")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(3)
    ->UseRealTime();

}  // namespace
