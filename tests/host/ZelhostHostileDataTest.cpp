// zelhost run on hostile data: documents, identifiers, class and field names, values and paths
// that hold quotes, SQL, format directives, control bytes, NUL, invalid UTF-8 or sheer size. Each
// is refused with a clear error and stores nothing, or is stored and given back byte for byte;
// and neither output stream ever carries a raw control byte that came from the data.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host/CZelObjectXmlError.h"
#include "host/CZelObjectXmlReader.h"
#include "host/CZelSafeText.h"
#include "nxsrvis/nxGUIDString.h"
#include "nxsrvis/srvRegistry.h"
#include "support/CZelhostTest.h"

namespace zeltest {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;

void writeBytes(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string base64(const std::string& bytes) {
    static constexpr char kDigits[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
        unsigned value = 0;
        for (std::size_t k = 0; k < 3; ++k)
            value = value << 8 | (k < n ? static_cast<unsigned char>(bytes[i + k]) : 0u);
        for (std::size_t k = 0; k < 4; ++k)
            text += k <= n ? kDigits[(value >> (18 - 6 * k)) & 0x3F] : '=';
    }
    return text;
}

// The first byte of text a terminal would act on, or of a broken UTF-8
// sequence, as "offset N: byte 0xHH", or empty when there is none. allowed
// lists the control bytes that the stream's format itself uses.
std::string firstUnsafeByte(const std::string& text, const std::string& allowed) {
    auto at = [&](std::size_t i) {
        std::ostringstream out;
        out << "offset " << i << ": byte 0x" << std::hex
            << static_cast<unsigned>(static_cast<unsigned char>(text[i]));
        return out.str();
    };
    for (std::size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x20 || byte == 0x7F) {
            if (allowed.find(static_cast<char>(byte)) == std::string::npos)
                return at(i);
            ++i;
            continue;
        }
        if (byte < 0x80) {
            ++i;
            continue;
        }
        // A well-formed UTF-8 sequence of a character that is no C1 control.
        const std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC2 ? 2 : 0;
        if (length == 0 || byte > 0xF4 || i + length > text.size())
            return at(i);
        for (std::size_t k = 1; k < length; ++k) {
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80)
                return at(i + k);
        }
        const auto second = static_cast<unsigned char>(text[i + 1]);
        if ((byte == 0xC2 && second < 0xA0) || (byte == 0xE0 && second < 0xA0) ||
            (byte == 0xED && second >= 0xA0) || (byte == 0xF0 && second < 0x90) ||
            (byte == 0xF4 && second >= 0x90))
            return at(i);
        i += length;
    }
    return {};
}

// Both streams of a run carry no raw control byte from data. The XML document
// that get writes follows the XML rules instead: no control byte but tab,
// line feed and carriage return.
void expectTerminalSafe(const CZelProcessResult& run, const std::string& stdoutAllowed = "\n") {
    EXPECT_EQ(firstUnsafeByte(run.m_stdout, stdoutAllowed), "") << "standard output:\n"
                                                                << run.m_stdout;
    EXPECT_EQ(firstUnsafeByte(run.m_stderr, "\n"), "") << "standard error:\n" << run.m_stderr;
}

void expectXmlSafe(const CZelProcessResult& run) {
    for (std::size_t i = 0; i < run.m_stdout.size(); ++i) {
        const auto byte = static_cast<unsigned char>(run.m_stdout[i]);
        if (byte < 0x20 && byte != '\t' && byte != '\n' && byte != '\r') {
            ADD_FAILURE() << "raw control byte " << static_cast<unsigned>(byte)
                          << " in the document at offset " << i;
            break;
        }
    }
    EXPECT_EQ(firstUnsafeByte(run.m_stderr, "\n"), "") << "standard error:\n" << run.m_stderr;
}

// text as an XML attribute value, for the schema (which has no base64 form).
std::string attributeValue(const std::string& text) {
    std::string escaped;
    for (char c : text) {
        switch (c) {
            case '&':
                escaped += "&amp;";
                break;
            case '<':
                escaped += "&lt;";
                break;
            case '"':
                escaped += "&quot;";
                break;
            case '\t':
                escaped += "&#9;";
                break;
            case '\n':
                escaped += "&#10;";
                break;
            case '\r':
                escaped += "&#13;";
                break;
            default:
                escaped += c;
        }
    }
    return escaped;
}

// One management object with every text in base64, so that the document can
// carry any bytes.
std::string objectElement(const std::string& className, const std::string& id,
                          const std::string& fieldName, const std::string& value) {
    return "<object class-base64=\"" + base64(className) +
           "\"><meta name=\"id\" encoding=\"base64\">" + base64(id) +
           "</meta><field name-base64=\"" + base64(fieldName) + "\" encoding=\"base64\">" +
           base64(value) + "</field></object>\n";
}

std::string document(const std::string& objects) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<objects>\n" + objects + "</objects>\n";
}

class ZelhostHostileDataTest : public CZelhostTest {
  protected:
    std::string db() const { return m_scratch.file("objects.db"); }

    // A database holding one router, and its listing and document.
    void seed() {
        const std::string file = m_scratch.file("seed.xml");
        writeBytes(file, document(objectElement("Router", "r1", "name", "core-1")));
        const CZelProcessResult run = zelhost({"put", file, "--db", db()});
        ASSERT_EQ(run.m_nExitCode, 0) << run.m_stderr;
        m_listing = zelhost({"list", "--db", db(), "--format", "tsv"}).m_stdout;
        m_document = zelhost({"get", "--db", db()}).m_stdout;
    }

    // The database holds what seed() put there, as both listing and document.
    void expectSeedOnly() const {
        EXPECT_EQ(zelhost({"list", "--db", db(), "--format", "tsv"}).m_stdout, m_listing);
        EXPECT_EQ(zelhost({"get", "--db", db()}).m_stdout, m_document);
    }

    std::string m_listing;
    std::string m_document;
};

// Documents that must be refused whole: exit 1, a message that names the
// fault, nothing on standard output, nothing stored. (A DOCTYPE, entities,
// 10,000-deep nesting and duplicates are in ZelhostObjectCommandsTest.)
struct CZelRefusedDocument {
    const char* m_szGuards;
    std::string m_text;
    const char* m_szMessage;
};

TEST_F(ZelhostHostileDataTest, HostileDocumentsAreRefusedAndStoreNothing) {
    ASSERT_NO_FATAL_FAILURE(seed());
    const std::string good = objectElement("Router", "r2", "name", "core-2");
    // A start tag of 100 MB: the reader must neither keep copies of it nor echo it whole.
    const std::string huge(100u << 20, 'a');
    const std::vector<CZelRefusedDocument> rows = {
        {"a 100 MB attribute value, echoed cut short in the message",
         document(good + "<object class=\"R" + huge + "\"><meta name=\"id\">big</meta></object>\n"),
         "unknown class 'Raaaa"},
        {"a 100 MB attribute the form does not know",
         document(good + "<object class=\"Router\" extra=\"" + huge +
                  "\"><meta name=\"id\">big</meta></object>\n"),
         "bad.xml:4:"},
        {"invalid UTF-8 in a value (a lead byte without its continuation)",
         document(good + "<object class=\"Router\"><meta name=\"id\">u</meta>"
                         "<field name=\"name\">\xC3\x28</field></object>\n"),
         "not well-formed XML"},
        {"invalid UTF-8 in an attribute (a surrogate half)",
         document(good + "<object class=\"Rou\xED\xA0\x80ter\"><meta name=\"id\">u</meta>"
                         "</object>\n"),
         "not well-formed XML"},
        {"a raw escape sequence in a value, not echoed to the terminal",
         document(good + "<object class=\"Router\"><meta name=\"id\">e</meta>"
                         "<field name=\"name\">\x1B]0;owned\x07\x1B[2J</field></object>\n"),
         "bad.xml:4:"},
        {"a character reference to a control character",
         document(good + "<object class=\"Router\"><meta name=\"id\">e</meta>"
                         "<field name=\"name\">&#x1B;[2J</field></object>\n"),
         "bad.xml:4:"},
        {"a raw NUL byte in the document",
         document(good + std::string("<object class=\"Router\"><meta name=\"id\">n\0ul</meta>"
                                     "</object>\n",
                                     58)),
         "bad.xml:4:"},
        {"a field name holding NUL (in base64), which no attribute name can",
         document(good + objectElement("Router", "n", std::string("na\0me", 5), "v")),
         "bad.xml:4:"},
        {"a class name of quotes, SQL and format directives, echoed as text",
         document(good + objectElement("Router'\"); DROP TABLE objects;--%s%n%x", "c", "n", "v")),
         "unknown class 'Router'\"); DROP TABLE objects;--%s%n%x'"},
        {"a class name with control bytes, echoed escaped",
         document(good + objectElement("Rou\x1B[31mter\r\x9B", "c", "n", "v")),
         "unknown class 'Rou\\x1B[31mter\\x0D\\x9B'"},
        {"an empty identifier", document(good + objectElement("Router", "", "n", "v")),
         "bad.xml:4:"},
    };
    for (const CZelRefusedDocument& row : rows) {
        SCOPED_TRACE(row.m_szGuards);
        const std::string file = m_scratch.file("bad.xml");
        writeBytes(file, row.m_text);
        const CZelProcessResult run = zelhost({"put", file, "--db", db()});
        EXPECT_EQ(run.m_nExitCode, 1);
        EXPECT_THAT(run.m_stderr, HasSubstr(row.m_szMessage));
        EXPECT_LT(run.m_stderr.size(), 4096u) << "the message carries the input whole";
        EXPECT_THAT(run.m_stdout, IsEmpty());
        expectTerminalSafe(run);
        expectSeedOnly();
    }
}

// Messages that carry outside text are escaped wherever they are written:
// the failures a --keep-going put reports one line each, after the store, and
// the plugins' trace lines that quote an object.
TEST_F(ZelhostHostileDataTest, FailuresAndTraceLinesQuotingOutsideTextAreEscaped) {
    ASSERT_NO_FATAL_FAILURE(seed());
    const std::string file = m_scratch.file("mixed.xml");
    writeBytes(file, document(objectElement("Rou\x1B[31mter\nzelhost put: stored", "c1", "n", "v") +
                              objectElement("Router", "r1", "name", "core-1") +
                              objectElement("Gate\x07way\xC2\x9B", "c2\x1B[2J", "n", "v")));
    const CZelProcessResult run = zelhost({"put", file, "--db", db(), "--keep-going"});
    EXPECT_EQ(run.m_nExitCode, 1) << run.m_stderr;
    EXPECT_EQ(run.m_stdout, "stored 1 object (1 replaced), 2 failed\n") << "r1 is seeded";
    expectTerminalSafe(run);
    const std::vector<std::string> lines = linesOf(run.m_stderr);
    ASSERT_EQ(lines.size(), 2U) << run.m_stderr;
    EXPECT_THAT(lines[0], AllOf(::testing::StartsWith("zelhost put: error: "),
                                HasSubstr("Rou\\x1B[31mter\\x0Azelhost put: stored")));
    EXPECT_THAT(lines[1], AllOf(::testing::StartsWith("zelhost put: error: "),
                                HasSubstr("Gate\\x07way\\xC2\\x9B")));

    const std::string traced = m_scratch.file("traced.xml");
    writeBytes(traced, document(objectElement("Router", "r\x1B]0;t\x07\n[ZEL:1] forged", "name",
                                              "v\x1B[2J")));
    const CZelProcessResult trace = zelhost({"put", traced, "--db", db(), "--trace", "9"});
    EXPECT_EQ(trace.m_nExitCode, 0) << trace.m_stderr;
    expectTerminalSafe(trace);
    EXPECT_THAT(trace.m_stderr, HasSubstr("[ZEL:"));
    for (const std::string& line : linesOf(trace.m_stderr))
        EXPECT_THAT(line, Not(::testing::StartsWith("[ZEL:1] forged")));
}

// Objects that must be stored and given back exactly: get prints the same
// bytes (in the document's escapes), get by identifier finds it, every
// listing shows it escaped. The class comes from a schema that knows it, so
// it holds only what a schema file can carry (no control bytes, no NUL, valid
// UTF-8); the other texts hold anything.
struct CZelStoredObject {
    const char* m_szGuards;
    std::string m_class;
    std::string m_id;
    std::string m_field;
    std::string m_value;
};

TEST_F(ZelhostHostileDataTest, HostileTextsAreStoredAndGivenBackExactly) {
    const std::vector<CZelStoredObject> rows = {
        {"SQL and quotes in every text: bound as values, never run", "Router';DROP TABLE x;--",
         "r1\"); DELETE FROM objects; --", "name' OR '1'='1", "'); DROP TABLE objects; --"},
        {"format directives in every text: printed as text", "%s%n%x%p", "%s%n%99999d", "%n%n%n%n",
         "%s%s%s%s%s%s%s%s"},
        {"terminal escape sequences and C0 controls: escaped in every listing", "Cl'ass\"<&>",
         "id\x1B]0;title\x07\x1B[2J\r\b",
         "fi\x01\x02\x1B"
         "eld",
         "\x1B[6n\x1B[?1049h\x05\x7F"},
        {"C1 controls as UTF-8 (CSI, OSC): escaped like C0", "Cls\xC2\x9B",
         "id\xC2\x9B"
         "2J\xC2\x9D",
         "f\xC2\x85", "v\xC2\x9B\xC2\x90"},
        {"NUL bytes in the identifier and the value", "Router", std::string("i\0d", 3), "name",
         std::string("a\0b\0", 4)},
        {"invalid UTF-8 in every text but the class", "Router", "id\xC3\x28\xED\xA0\x80",
         "f\xF8\x88", "\xC0\xAF\xE0\x80\xAF"},
        {"backslashes that look like the listings' own escapes", "C\\x1B", "\\x1B[2J\\n", "f\\\\",
         "\\x00\\"},
        {"white space that XML would fold in attributes and line ends", "C l\t", " id\t\r\n ",
         "f\r\n", "\r\n\t \r"},
        {"a value of 1 MB", "Router", "long", "name", std::string(1u << 20, 'v')},
    };
    for (const CZelStoredObject& row : rows) {
        SCOPED_TRACE(row.m_szGuards);
        const std::string database = m_scratch.file("stored.db");
        std::remove(database.c_str());
        const std::string schema = m_scratch.file("schema.xml");
        writeBytes(schema,
                   "<schema><class name=\"" + attributeValue(row.m_class) + "\"/></schema>");
        const std::string file = m_scratch.file("object.xml");
        writeBytes(file, document(objectElement(row.m_class, row.m_id, row.m_field, row.m_value)));
        const std::vector<std::string> common = {"--db", database, "--schema", schema};
        auto run = [&](std::vector<std::string> args) {
            args.insert(args.end(), common.begin(), common.end());
            return zelhost(args);
        };

        const CZelProcessResult stored = run({"put", file});
        ASSERT_EQ(stored.m_nExitCode, 0) << stored.m_stderr;
        expectTerminalSafe(stored);

        std::vector<std::vector<std::string>> gets = {{"get"}};
        if (row.m_id.find('\0') == std::string::npos)  // a command line carries no NUL
            gets.push_back({"get", row.m_id});
        for (const std::vector<std::string>& get : gets) {
            SCOPED_TRACE(get.size() == 1 ? "get" : "get ID");
            const CZelProcessResult read = run(get);
            ASSERT_EQ(read.m_nExitCode, 0) << read.m_stderr;
            expectXmlSafe(read);
            const auto entries = nxzel::host::CZelObjectXmlReader().readText(read.m_stdout, "get");
            ASSERT_EQ(entries.size(), 1u);
            const veskx::CObj& back = entries.front().object;
            EXPECT_EQ(back.getClassName(), row.m_class);
            EXPECT_EQ(back.getId(), row.m_id);
            ASSERT_EQ(back.getAttributes().size(), 1u);
            EXPECT_EQ(back.getAttributes().front().first, row.m_field);
            EXPECT_EQ(back.getAttributes().front().second, row.m_value);
        }

        for (const char* format : {"text", "tsv", "json"}) {
            SCOPED_TRACE(format);
            const CZelProcessResult list = run({"list", "--format", format});
            EXPECT_EQ(list.m_nExitCode, 0) << list.m_stderr;
            expectTerminalSafe(list, std::string(format) == "tsv" ? "\n\t" : "\n");
        }
        const CZelProcessResult deleted = run({"delete", row.m_id.substr(0, row.m_id.find('\0'))});
        expectTerminalSafe(deleted);
    }
}

// The JSON listings of hostile texts, read by another JSON reader: python3's
// json.tool accepts every listing and writes each text back in the same
// ASCII form, so each came through as the same characters; a text that is
// not well-formed UTF-8 comes as {"base64":...} of its very bytes, so that no
// two stored texts print the same.
struct CZelJsonText {
    const char* m_szGuards;
    std::string m_text;
    std::string m_json;  // the text as a JSON value, as both writers write it
    // "/opt/" and the text as a JSON value; empty: m_json's string with
    // "/opt/" before it.
    std::string m_moduleJson = {};
};

TEST_F(ZelhostHostileDataTest, JsonListingsOfHostileTextsAreValidForAnotherReader) {
    const std::vector<CZelJsonText> rows = {
        {"quotes and backslashes", "q\"\\\"\\u0041\\", R"("q\"\\\"\\u0041\\")"},
        {"C0 controls, DEL and NUL", std::string("c\x01\x1B[2J\x7F\0\b\f\n\r\t", 13),
         R"("c\u0001\u001b[2J\u007f\u0000\b\f\n\r\t")"},
        {"line and paragraph separators", "l\xE2\x80\xA8p\xE2\x80\xA9", R"("l\u2028p\u2029")"},
        {"C1 controls (CSI, NEL)", "k\xC2\x9B\xC2\x85", R"("k\u009b\u0085")"},
        {"characters beyond ASCII and beyond U+FFFF", "\xC3\xA9\xF0\x9F\x98\x80",
         R"("\u00e9\ud83d\ude00")"},
        {"invalid UTF-8: a lone continuation, a surrogate half, an overlong form",
         "i\x80\xED\xA0\x80\xC0\xAF", R"({"base64":"aYDtoIDArw=="})",
         R"({"base64":"L29wdC9pgO2ggMCv"})"},
        {"invalid UTF-8: a lead byte before ASCII, a sequence cut short", "u\xC3(\xE2\x82",
         R"({"base64":"dcMo4oI="})", R"({"base64":"L29wdC91wyjigg=="})"},
    };
    std::string objects;
    srvHKEY key = nullptr;
    ASSERT_EQ(srvOpenRegistry(defaultRegistry()), S_OK) << srvGetLastRegistryError();
    ASSERT_EQ(srvGetNXCOMRootRegistryKey(key), S_OK);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        objects += objectElement("Router", rows[i].m_text, "name", rows[i].m_text);
        // A registry text is a C string: it cannot hold a NUL.
        if (rows[i].m_text.find('\0') != std::string::npos)
            continue;
        const std::string guid =
            "{00000000-0000-0000-0000-" + std::string(11, '0') + std::to_string(i + 1) + "}";
        ASSERT_EQ(srvRegisterCLSID(key, SRV_CLSID_REGISTRY_PATH, SRV_INPROC_SERVER,
                                   "/opt/" + rows[i].m_text, guid),
                  S_OK)
            << srvGetLastRegistryError();
        ASSERT_EQ(srvRegisterIIDName(*nxGUIDFromString(guid), rows[i].m_text), S_OK)
            << srvGetLastRegistryError();
    }
    srvResetRegistry();
    const std::string file = m_scratch.file("json.xml");
    writeBytes(file, document(objects));
    const CZelProcessResult stored = zelhost({"put", file, "--db", db()});
    ASSERT_EQ(stored.m_nExitCode, 0) << stored.m_stderr;

    const std::vector<std::vector<std::string>> listings = {
        {"list", "--db", db(), "--format", "json"}, {"classes", "--format", "json"}};
    for (const std::vector<std::string>& args : listings) {
        SCOPED_TRACE(args.front());
        const bool isList = args.front() == "list";
        const CZelProcessResult listing = zelhost(args);
        ASSERT_EQ(listing.m_nExitCode, 0) << listing.m_stderr;
        expectTerminalSafe(listing);
        std::vector<std::string> shellArgs = {"-c", R"("$0" "$@" | python3 -m json.tool --compact)",
                                              ZELHOST_PATH};
        shellArgs.insert(shellArgs.end(), args.begin(), args.end());
        const CZelProcessResult read = runProcess("/bin/sh", shellArgs, zelhostEnvironment());
        ASSERT_EQ(read.m_nExitCode, 0) << read.m_stderr;
        EXPECT_THAT(read.m_stderr, IsEmpty());
        for (const CZelJsonText& row : rows) {
            SCOPED_TRACE(row.m_szGuards);
            if (!isList && row.m_text.find('\0') != std::string::npos)
                continue;
            const std::string module =
                row.m_moduleJson.empty() ? "\"/opt/" + row.m_json.substr(1) : row.m_moduleJson;
            // Members as zelhost writes them ("key": value) and as the
            // compact reader writes them back ("key":value).
            const std::vector<std::pair<std::string, std::string>> members =
                isList ? std::vector<std::pair<std::string, std::string>>{{"id", row.m_json}}
                       : std::vector<std::pair<std::string, std::string>>{{"module", module},
                                                                          {"name", row.m_json}};
            for (const auto& [member, value] : members) {
                EXPECT_THAT(listing.m_stdout, HasSubstr("\"" + member + "\": " + value));
                EXPECT_THAT(read.m_stdout, HasSubstr("\"" + member + "\":" + value));
            }
        }
    }
}

// Paths and words of the command line with hostile bytes: a file that is
// missing, a database, registry and schema of such names. Each run either
// works on exactly that file or says what is wrong with the name escaped.
struct CZelHostileArguments {
    const char* m_szGuards;
    std::vector<std::string> m_args;  // "DIR/" stands for the scratch folder
    int m_nExitCode;
    const char* m_szMessage;  // on standard error for a failure, else on standard output
};

TEST_F(ZelhostHostileDataTest, HostileNamesOnTheCommandLineAreUsedOrRefusedEscaped) {
    ASSERT_NO_FATAL_FAILURE(seed());
    const std::string hostile = "q'\"`$(touch x);%s%n\x1B[2J\x07\xC2\x9B\xFF";
    const std::string shown = nxzel::host::zelSafeEcho(hostile);
    std::string longHostile;
    while (longHostile.size() < 64 * 1024)
        longHostile += hostile;
    const std::vector<CZelHostileArguments> rows = {
        {"a missing document of a hostile name",
         {"put", "DIR/" + hostile + ".xml", "--db", "DIR/objects.db"},
         1,
         "cannot open"},
        {"a database of a hostile name: made, filled and listed",
         {"put", "DIR/seed.xml", "--db", "DIR/" + hostile + ".db"},
         0,
         "stored 1 object"},
        {"a registry of a hostile name that does not exist",
         {"classes", "--registry", "DIR/" + hostile + ".reg"},
         1,
         "does not exist"},
        {"a registry of a hostile name: made by registering",
         {"register", ZEL_MODULE_PATH, "--registry", "DIR/" + hostile + ".reg"},
         0,
         ""},
        {"a registry of a hostile name: listed",
         {"classes", "--registry", "DIR/" + hostile + ".reg"},
         0,
         "CZelFastPass"},
        {"a missing schema of a hostile name",
         {"get", "--db", "DIR/objects.db", "--schema", "DIR/" + hostile + ".xml"},
         1,
         ""},
        {"an identifier that is not stored",
         {"get", hostile, "--db", "DIR/objects.db"},
         1,
         "is stored"},
        {"a class to list by", {"list", "--class", hostile, "--db", "DIR/objects.db"}, 0, ""},
        {"an identifier to delete", {"delete", hostile, "--db", "DIR/objects.db"}, 1, ""},
        {"an identifier of 64 KiB to get", {"get", longHostile, "--db", "DIR/objects.db"}, 1, ""},
        {"an identifier of 64 KiB to delete",
         {"delete", longHostile, "--db", "DIR/objects.db"},
         1,
         ""},
        {"a class identifier to create from", {"create", hostile}, 2, "is not a class identifier"},
        {"a module to register", {"register", "DIR/" + hostile + ".so"}, 1, ""},
        {"an unknown command", {hostile}, 2, ""},
        {"an unknown option", {"list", "--" + hostile}, 2, ""},
    };
    const std::string dir = m_scratch.path().string() + "/";
    for (const CZelHostileArguments& row : rows) {
        SCOPED_TRACE(row.m_szGuards);
        std::vector<std::string> args;
        for (const std::string& arg : row.m_args)
            args.push_back(arg.rfind("DIR/", 0) == 0 ? dir + arg.substr(4) : arg);
        const CZelProcessResult run = zelhost(args);
        EXPECT_EQ(run.m_nExitCode, row.m_nExitCode) << run.m_stderr;
        EXPECT_THAT(row.m_nExitCode == 0 ? run.m_stdout : run.m_stderr, HasSubstr(row.m_szMessage));
        expectTerminalSafe(run);
        if (row.m_nExitCode != 0) {
            EXPECT_THAT(run.m_stderr, HasSubstr(shown.substr(0, 8)))
                << "the message does not show the name it refuses";
            EXPECT_LT(run.m_stderr.size(), 4096u) << "the message carries the name whole";
        }
        expectSeedOnly();
    }
    const CZelProcessResult list =
        zelhost({"list", "--db", dir + hostile + ".db", "--format", "tsv"});
    EXPECT_EQ(list.m_nExitCode, 0) << list.m_stderr;
    EXPECT_THAT(list.m_stdout, HasSubstr("r1\tRouter\t1\n"));
}

}  // namespace
}  // namespace zeltest
