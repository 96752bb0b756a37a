// The object document reader: what it takes, and each refusal with its message and place.
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "host/CZelObjectXmlReader.h"
#include "support/CZelScratchFolder.h"
#include "support/ZelFileBytes.h"

namespace {

using nxzel::host::CZelObjectXmlEntry;
using nxzel::host::CZelObjectXmlError;
using nxzel::host::CZelObjectXmlReader;

constexpr const char* kDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

// The error a read of text throws, or a test failure when it throws none.
CZelObjectXmlError readFailure(const std::string& text) {
    // The error is returned by value, so the caller can look at its source, reason and place after
    // the catch has ended.
    try {
        CZelObjectXmlReader().readText(text, "doc.xml");
    } catch (const CZelObjectXmlError& e) {
        return e;
    }
    ADD_FAILURE() << "read without error:\n" << text;
    return CZelObjectXmlError("none", 0, 0, "none");
}

TEST(CZelObjectXmlReaderTest, ReadsObjectsInDocumentOrderWithTheirPlaces) {
    const std::string text =
        std::string(kDeclaration) +
        "<objects>\n"
        "<object class=\"Router\"><meta name=\"class\">Router</meta>"
        "<meta name=\"id\">router-01</meta><meta name=\"attributes\">name,vendor</meta>"
        "<field name=\"name\">core 1</field><field name=\"vendor\">Acme</field></object>\n"
        "  <!-- a comment --><?pi ignored?>\n"
        "<object class=\"User\"><meta name=\"id\">user-alice</meta>"
        "<field name=\"login\">alice</field><field name=\"email\"/></object>\n"
        "</objects>\n";
    const std::vector<CZelObjectXmlEntry> entries = CZelObjectXmlReader().readText(text, "doc.xml");
    ASSERT_EQ(entries.size(), 2u);
    veskx::CObj router("Router", "router-01");
    router.setAttribute("name", "core 1");
    router.setAttribute("vendor", "Acme");
    EXPECT_EQ(entries[0].object, router);
    EXPECT_EQ(entries[0].line, 3u);
    // The place is the one just after the start tag: <object class="Router"> is 23 characters long
    // and starts the line, so the column is 24.
    EXPECT_EQ(entries[0].column, 24u);
    veskx::CObj user("User", "user-alice");
    user.setAttribute("login", "alice");
    // A field without content is an attribute with an empty value, not a missing attribute.
    user.setAttribute("email", "");
    EXPECT_EQ(entries[1].object, user);
    EXPECT_EQ(entries[1].line, 5u);
}

// Both spellings of an empty root count, and the line feed in the second is white space, not text
// that would be refused.
TEST(CZelObjectXmlReaderTest, AnEmptyDocumentHoldsNoObjects) {
    EXPECT_TRUE(CZelObjectXmlReader().readText("<objects/>", "doc.xml").empty());
    EXPECT_TRUE(CZelObjectXmlReader().readText("<objects>\n</objects>", "doc.xml").empty());
}

// One faulty document with the error it must give. The reason is compared as a part, the line in
// full, and the column only where it is not 0, because the exact column of some faults is up to
// the parser.
struct CZelBadDocument {
    const char* label;
    std::string text;
    const char* reasonPart;
    std::uint64_t line;
    std::uint64_t column;
};

// The attributes are pasted directly behind the element name, so a value needs its own leading
// space; an empty string gives an object without any attributes.
std::string object(const std::string& inner, const std::string& attributes = " class=\"A\"") {
    return "<object" + attributes + ">" + inner + "</object>";
}
std::string doc(const std::string& body) {
    return "<objects>\n" + body + "\n</objects>\n";
}
// The smallest content that makes an object valid, so that a document built on it fails for the
// one fault its row adds.
const std::string kId = "<meta name=\"id\">a</meta>";

// Global because a signal handler is a plain function that gets nothing but the signal's number.
std::atomic<int> g_signalsSeen{0};

TEST(CZelObjectXmlReaderTest, RefusesEachFaultWithItsMessageAndPlace) {
    const std::string bomb =
        "<?xml version=\"1.0\"?>\n<!DOCTYPE objects [\n <!ENTITY a \"aaaaaaaaaa\">\n"
        " <!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">\n"
        " <!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">\n"
        " <!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\">\n]>\n<objects>&d;</objects>\n";
    const std::vector<CZelBadDocument> cases = {
        {"malformed", doc("<object class=\"A\">" + kId + "</objects>"), "not well-formed XML", 2,
         0},
        {"not XML at all", "hello", "not well-formed XML", 1, 0},
        {"empty input", "", "not well-formed XML", 1, 0},
        {"DOCTYPE", "<!DOCTYPE objects [<!ELEMENT objects ANY>]><objects/>",
         "a DOCTYPE is not allowed", 1, 0},
        {"bare DOCTYPE", "<?xml version=\"1.0\"?>\n<!DOCTYPE objects>\n" + doc(object(kId)),
         "a DOCTYPE is not allowed", 2, 0},
        {"bare DOCTYPE of another root", "<!DOCTYPE x><objects/>", "a DOCTYPE is not allowed", 1,
         0},
        {"external entity",
         "<!DOCTYPE objects [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>\n<objects>&x;</objects>",
         "a DOCTYPE is not allowed", 1, 0},
        {"entity bomb", bomb, "a DOCTYPE is not allowed", 2, 0},
        {"undeclared entity", doc(object(kId + "<field name=\"f\">&x;</field>")),
         "not well-formed XML", 2, 0},
        {"wrong root", "<things/>", "the root element must be <objects>, not <things>", 1, 10},
        {"attribute on the root", "<objects version=\"2\"/>",
         "unknown attribute 'version' on <objects>", 1, 23},
        {"unknown element", doc("<thing/>"), "<thing> is not allowed inside <objects>", 2, 9},
        {"unknown element in an object", doc(object(kId + "<attr/>")),
         "<attr> is not allowed inside <object>", 2, 0},
        {"element inside a field", doc(object(kId + "<field name=\"f\"><b>x</b></field>")),
         "<b> inside <field>: elements nest at most 3 levels deep", 2, 0},
        {"unknown attribute", doc(object(kId, " class=\"A\" colour=\"red\"")),
         "unknown attribute 'colour' on <object>", 2, 0},
        {"unknown attribute on a field",
         doc(object(kId + "<field name=\"f\" type=\"int\">1</field>")),
         "unknown attribute 'type' on <field>", 2, 0},
        {"both forms of the class", doc(object(kId, " class=\"A\" class-base64=\"QQ==\"")),
         "both class and class-base64 are given", 2, 0},
        {"no class", doc(object(kId, "")), "object 'a' without class", 2, 9},
        {"empty class", doc(object(kId, " class=\"\"")), "object 'a' without class", 2, 0},
        {"no identifier", doc(object("<field name=\"f\">1</field>")),
         "an object of class 'A' without identifier", 2, 0},
        {"empty identifier", doc(object("<meta name=\"id\"></meta>")),
         "an object of class 'A' without identifier", 2, 0},
        {"classes that differ", doc(object("<meta name=\"class\">B</meta>" + kId)),
         "the object's class 'A' differs from its meta information class 'B'", 2, 0},
        {"unknown meta information", doc(object(kId + "<meta name=\"owner\">x</meta>")),
         "unknown meta information 'owner'", 2, 0},
        {"meta information twice", doc(object(kId + kId)), "meta information 'id' is given twice",
         2, 0},
        {"field twice", doc(object(kId + "<field name=\"f\">1</field><field name=\"f\">2</field>")),
         "field 'f' is given twice", 2, 0},
        {"field without name", doc(object(kId + "<field>1</field>")), "<field> without name", 2, 0},
        {"field name with a comma", doc(object(kId + "<field name=\"a,b\">1</field>")),
         "field name 'a,b' cannot name an attribute", 2, 0},
        {"empty field name", doc(object(kId + "<field name=\"\">1</field>")),
         "field name '' cannot name an attribute", 2, 0},
        {"field name that is a NUL in base64",
         doc(object(kId + "<field name-base64=\"AA==\">1</field>")),
         "field name '\\x00' cannot name an attribute", 2, 0},
        {"unknown encoding", doc(object(kId + "<field name=\"f\" encoding=\"hex\">00</field>")),
         "unknown encoding 'hex'", 2, 0},
        {"base64 with a wrong character",
         doc(object(kId + "<field name=\"f\" encoding=\"base64\">AA*=</field>")),
         "invalid base64 in the field value", 2, 0},
        {"base64 cut short", doc(object(kId + "<field name=\"f\" encoding=\"base64\">QQ</field>")),
         "invalid base64 in the field value", 2, 0},
        {"base64 with white space",
         doc(object(kId + "<field name=\"f\" encoding=\"base64\">QU JD</field>")),
         "invalid base64 in the field value", 2, 0},
        {"invalid base64 class", doc(object(kId, " class-base64=\"!!\"")),
         "invalid base64 in the class", 2, 0},
        {"text in an object", doc(object(kId + "loose")), "text is not allowed inside <object>", 2,
         0},
        {"text in the root", doc("loose"), "text is not allowed inside <objects>", 3, 0},
        {"duplicate identifier",
         doc(object(kId) + "\n" + object(kId + "<field name=\"f\">1</field>", " class=\"B\"")),
         "duplicate identifier 'a' (first at line 2)", 3, 0},
        {"identifier with quotes and format directives",
         doc(object("<meta name=\"id\">'%n\"; DROP TABLE x;--</meta>", "")),
         "object ''%n\"; DROP TABLE x;--' without class", 2, 9},
        {"control bytes echoed escaped",
         doc(object("<meta name=\"id\" encoding=\"base64\">YRtbMko=</meta>", "")),
         "object 'a\\x1B[2J' without class", 2, 9},
        {"NUL after the root", doc(object(kId)) + std::string("\0<objects/>", 11),
         "a NUL character after the end of the root element </objects>", 4, 1},
        {"NUL after the root and white space", doc(object(kId)) + std::string(" \n\0x", 4),
         "a NUL character after the end of the root element </objects>", 5, 1},
        {"comment after the root", doc(object(kId)) + "<!-- more -->",
         "a comment after the end of the root element </objects>", 4, 0},
        {"processing instruction after the root", doc(object(kId)) + "<?more?>",
         "a processing instruction after the end of the root element", 4, 0},
        {"element after the root", doc(object(kId)) + "<objects/>", "not well-formed XML", 4, 0},
        {"text after the root", doc(object(kId)) + "more", "not well-formed XML", 4, 0},
        {"a control byte as a character reference",
         doc(object(kId + "<field name=\"f\">&#x1b;</field>")),
         "not well-formed XML: invalid character reference", 2, 0},
    };
    for (const CZelBadDocument& c : cases) {
        SCOPED_TRACE(c.label);
        const CZelObjectXmlError error = readFailure(c.text);
        EXPECT_EQ(error.source(), "doc.xml");
        EXPECT_NE(error.reason().find(c.reasonPart), std::string::npos) << error.what();
        EXPECT_EQ(error.line(), c.line) << error.what();
        // Rows that leave the column open still have to give one greater than 0, which the check
        // after this block demands.
        if (c.column != 0) {
            EXPECT_EQ(error.column(), c.column) << error.what();
        }
        EXPECT_GT(error.column(), 0u) << error.what();
        const std::string place =
            "doc.xml:" + std::to_string(error.line()) + ":" + std::to_string(error.column()) + ": ";
        // Searching backwards from position 0 can match only at the start, so this asks whether
        // the message begins with the place.
        EXPECT_EQ(std::string(error.what()).rfind(place, 0), 0u) << error.what();
        // A message has to fit on one line, even when it quotes the parser or a piece of the
        // document.
        EXPECT_EQ(std::string(error.what()).find('\n'), std::string::npos) << error.what();
    }
}

TEST(CZelObjectXmlReaderTest, TakesWhiteSpaceAfterTheRoot) {
    const std::vector<CZelObjectXmlEntry> entries =
        CZelObjectXmlReader().readText(doc(object(kId)) + " \t\r\n\n  ", "doc.xml");
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].object.getId(), "a");
}

TEST(CZelObjectXmlReaderTest, RefusesDeepNestingAtItsFirstWrongElement) {
    // The elements are never closed. That does not matter, because the reader has to give up at
    // the second one and not read on to the end of the text.
    std::string text = "<objects>";
    for (int i = 0; i < 10000; ++i)
        text += "<object class=\"A\">";
    const CZelObjectXmlError error = readFailure(text);
    EXPECT_NE(error.reason().find("<object> is not allowed inside <object>"), std::string::npos)
        << error.what();
    EXPECT_EQ(error.line(), 1u);
    // The root tag is 9 characters and each object tag 18. The first object is allowed, the second
    // is the wrong one and ends at 9 + 36 = 45, so the place just after it is column 46.
    EXPECT_EQ(error.column(), 10u + 2 * 18);
}

TEST(CZelObjectXmlReaderTest, HandsObjectsOverBeforeAFaultAndPassesTheSinksExceptionOn) {
    // Two good objects come before the fault, all on one line, so the test can see which objects
    // were handed over when the error is thrown.
    const std::string text = doc(object(kId) + object("<meta name=\"id\">b</meta>") + "<bad/>");
    std::vector<std::string> ids;
    EXPECT_THROW(
        CZelObjectXmlReader().readText(
            text, "doc.xml", [&](CZelObjectXmlEntry&& e) { ids.push_back(e.object.getId()); }),
        CZelObjectXmlError);
    // Objects go to the sink as they are read. A caller that wants all or nothing must therefore
    // undo what it did with them when the read throws.
    EXPECT_EQ(ids, (std::vector<std::string>{"a", "b"}));

    // Derived from nothing, so a catch of the reader's own error type or of std::exception would
    // not take it; it has to arrive unchanged.
    struct CZelStop {};
    int seen = 0;
    EXPECT_THROW(CZelObjectXmlReader().readText(text, "doc.xml",
                                                [&](CZelObjectXmlEntry&&) {
                                                    ++seen;
                                                    throw CZelStop{};
                                                }),
                 CZelStop);
    // After the sink has thrown, it is not called again for the second object.
    EXPECT_EQ(seen, 1);
}

TEST(CZelObjectXmlReaderTest, RefusesFilesItCannotReadNamingThem) {
    const zeltest::CZelScratchFolder folder;
    const std::string missing = (folder.path() / "missing.xml").string();
    const std::string directory = folder.path().string();
    struct CZelBadFile {
        const char* label;
        std::string path;
        const char* reasonPart;
    };
    // The two fail in different ways: the first path does not exist at all, while the second
    // exists but holds no bytes to read.
    const std::vector<CZelBadFile> cases = {
        {"missing file", missing, "cannot open: No such file or directory"},
        {"directory", directory, "is a directory"},
    };
    for (const CZelBadFile& c : cases) {
        SCOPED_TRACE(c.label);
        try {
            CZelObjectXmlReader().readFile(c.path);
            ADD_FAILURE() << "read without error";
        } catch (const CZelObjectXmlError& e) {
            // There is no place in a document to name, so the message is the path and the reason
            // without line and column, and the line is 0.
            EXPECT_EQ(std::string(e.what()), c.path + ": " + e.reason());
            EXPECT_NE(e.reason().find(c.reasonPart), std::string::npos) << e.what();
            EXPECT_EQ(e.line(), 0u);
        }
    }
}

TEST(CZelObjectXmlReaderTest, RefusesAnUnreadableFile) {
    // The superuser may read a file whatever its mode, so the refusal could not be brought about.
    if (::geteuid() == 0)
        GTEST_SKIP() << "permissions do not stop root";
    const zeltest::CZelScratchFolder folder;
    const std::string path = (folder.path() / "locked.xml").string();
    zeltest::writeFile(path, "<objects/>");
    // Takes every permission away, the owner's too. The file itself holds a valid document, so
    // nothing else can be the cause of an error.
    ASSERT_EQ(::chmod(path.c_str(), 0), 0);
    try {
        CZelObjectXmlReader().readFile(path);
        ADD_FAILURE() << "read without error";
    } catch (const CZelObjectXmlError& e) {
        EXPECT_NE(e.reason().find("cannot open: Permission denied"), std::string::npos) << e.what();
    }
}

TEST(CZelObjectXmlReaderTest, ReadsAFileAndStandardInputNamingThemInMessages) {
    const zeltest::CZelScratchFolder folder;
    const std::string path = (folder.path() / "objects.xml").string();
    zeltest::writeFile(path, doc(object(kId) + "\n<bad/>"));
    // The name "-" stands for standard input. Both rounds read the same bytes, so they must give
    // the same object and the same place and differ only in the name at the start of the message.
    for (const std::string& name : {path, std::string("-")}) {
        SCOPED_TRACE(name);
        std::vector<std::string> ids;
        std::string message;
        // Standard input belongs to the whole process, so a duplicate is kept and put back after
        // the read, before the checks.
        const int savedInput = ::dup(STDIN_FILENO);
        if (name == "-") {
            FILE* input = std::fopen(path.c_str(), "rb");
            ASSERT_NE(input, nullptr);
            ::dup2(::fileno(input), STDIN_FILENO);
            // Closes the stream's own descriptor. Descriptor 0 is a duplicate made just before and
            // stays open for the reader.
            std::fclose(input);
        }
        // The error is caught here so that control reaches the lines that restore standard input.
        try {
            CZelObjectXmlReader().readFile(
                name, [&](CZelObjectXmlEntry&& e) { ids.push_back(e.object.getId()); });
        } catch (const CZelObjectXmlError& e) {
            message = e.what();
        }
        ::dup2(savedInput, STDIN_FILENO);
        ::close(savedInput);
        EXPECT_EQ(ids, std::vector<std::string>{"a"});
        const std::string source = name == "-" ? "standard input" : path;
        EXPECT_EQ(message.rfind(source + ":3:7: <bad> is not allowed inside <objects>", 0), 0u)
            << message;
    }
}

// The file's bytes reach the parser in blocks: a NUL after the root is found
// however many bytes follow it, and nothing of the document is handed over
// as if it had ended well.
TEST(CZelObjectXmlReaderTest, RefusesANulAfterTheRootOfAFile) {
    const zeltest::CZelScratchFolder folder;
    const std::string path = (folder.path() / "objects.xml").string();
    // The NUL is followed by 200000 bytes, so that it and the end of the input are far apart and a
    // check of the last bytes alone would miss it.
    zeltest::writeFile(path, doc(object(kId)) + '\0' + std::string(200000, 'x'));
    try {
        CZelObjectXmlReader().readFile(path);
        ADD_FAILURE() << "read without error";
    } catch (const CZelObjectXmlError& e) {
        // Compared in full, as a user would see it: path, place, reason and the rule that was
        // broken.
        EXPECT_EQ(std::string(e.what()),
                  path +
                      ":4:1: a NUL character after the end of the root element </objects>: "
                      "only white space may follow it");
    }
}

// The document's text (UTF-8, characters of the Basic Multilingual Plane
// only) in one of the encodings the parser reads.
enum class EZelTestEncoding { eUtf8, eUtf16Le, eUtf16Be, eUcs4Be, eLatin1 };

// Decodes the text one character at a time and writes each code in the wanted encoding. For é, the
// bytes C3 A9 give 3 << 6 | 0x29 = 0xE9, which becomes E9 00 in UTF-16LE, 00 E9 in UTF-16BE, 00 00
// 00 E9 in UCS-4BE and E9 in ISO-8859-1. The input must be well-formed UTF-8.
std::string encoded(const std::string& utf8, EZelTestEncoding encoding) {
    std::string bytes;
    for (std::size_t i = 0; i < utf8.size();) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        // The lead byte tells the length: below 0x80 one byte, below 0xE0 two, otherwise three.
        // Four-byte characters lie beyond the Basic Multilingual Plane and must not be passed in.
        const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : 3;
        // Strips the length bits from the lead byte; 5 payload bits remain for two bytes and 4 for
        // three. Each further byte then adds 6 bits.
        unsigned code = length == 1 ? lead : length == 2 ? lead & 0x1Fu : lead & 0x0Fu;
        for (std::size_t k = 1; k < length; ++k)
            code = (code << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3Fu);
        // Advanced before the switch, which is why the UTF-8 case goes back by length to find the
        // character's bytes.
        i += length;
        switch (encoding) {
            case EZelTestEncoding::eUtf8:
                bytes.append(utf8, i - length, length);
                break;
            case EZelTestEncoding::eUtf16Le:
                // Two bytes are enough for a character of this plane, so no surrogate pairs are
                // needed.
                bytes += static_cast<char>(code & 0xFF);
                bytes += static_cast<char>(code >> 8);
                break;
            case EZelTestEncoding::eUtf16Be:
                bytes += static_cast<char>(code >> 8);
                bytes += static_cast<char>(code & 0xFF);
                break;
            case EZelTestEncoding::eUcs4Be:
                // The upper half of the four bytes is zero for every character of this plane.
                bytes += std::string(2, '\0');
                bytes += static_cast<char>(code >> 8);
                bytes += static_cast<char>(code & 0xFF);
                break;
            case EZelTestEncoding::eLatin1:
                // A code above 0xFF has no single byte here and would be cut to its low 8 bits, so
                // the test fails instead of writing another character.
                EXPECT_LT(code, 0x100u) << "not a character of ISO-8859-1";
                bytes += static_cast<char>(code);
                break;
        }
    }
    return bytes;
}

// Every encoding the parser reads, with or without a byte-order mark or a
// declaration: a whole document is read with its characters, and only white
// space may follow its root, whatever the bytes of the encoding. The places
// are counted in characters, so they are the same in every encoding.
TEST(CZelObjectXmlReaderTest, TakesEveryEncodingAndRefusesAnythingButWhiteSpaceAfterTheRoot) {
    const struct {
        const char* name;
        EZelTestEncoding encoding;
        // Already in the bytes of its encoding, so it is put in front of the encoded text and not
        // passed through encoded().
        std::string mark;  // the byte-order mark, in bytes
        std::string declaration;
    } encodings[] = {
        {"UTF-8", EZelTestEncoding::eUtf8, "", ""},
        {"UTF-8 declared", EZelTestEncoding::eUtf8, "", kDeclaration},
        {"UTF-8 with a byte-order mark", EZelTestEncoding::eUtf8, "\xEF\xBB\xBF", ""},
        {"UTF-8 with a byte-order mark, declared", EZelTestEncoding::eUtf8, "\xEF\xBB\xBF",
         kDeclaration},
        {"UTF-16LE with a byte-order mark", EZelTestEncoding::eUtf16Le, "\xFF\xFE", ""},
        {"UTF-16BE with a byte-order mark", EZelTestEncoding::eUtf16Be, "\xFE\xFF", ""},
        {"UTF-16LE with a byte-order mark, declared", EZelTestEncoding::eUtf16Le, "\xFF\xFE",
         "<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n"},
        {"UTF-16BE declared, no byte-order mark", EZelTestEncoding::eUtf16Be, "",
         "<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n"},
        {"UCS-4BE with a byte-order mark", EZelTestEncoding::eUcs4Be,
         std::string("\0\0\xFE\xFF", 4), ""},
        {"ISO-8859-1 declared", EZelTestEncoding::eLatin1, "",
         "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n"},
    };
    // The root ends on line 4 at column 10; what follows it starts at
    // column 11.
    const std::string body =
        "<objects>\n" + object("<meta name=\"id\">caf\xC3\xA9</meta>") + "\n</objects>";
    // Built by count, because a string made from the literal "\0" would be empty.
    const std::string nul(1, '\0');
    // The first three rows are allowed endings, marked by a null reason. The others give the place
    // of the fault: a NUL straight after the root is at 4:11, and one after a line feed and two
    // spaces at 5:3.
    const struct {
        const char* name;
        std::string trailer;
        const char* reasonPart;  // nullptr: the document is read
        std::uint64_t line;
        std::uint64_t column;  // 0: not compared
    } trailers[] = {
        {"nothing", "", nullptr, 0, 0},
        {"a line feed", "\n", nullptr, 0, 0},
        {"white space of every kind", " \t\r\n\n  ", nullptr, 0, 0},
        {"a NUL", nul, "a NUL character after the end of the root element </objects>", 4, 11},
        {"a NUL, then text", nul + "x", "a NUL character after the end of the root element", 4, 11},
        {"white space, then a NUL", "\n  " + nul, "a NUL character after the end of the root", 5,
         3},
        {"a comment", "\n<!-- c -->", "a comment after the end of the root element", 5, 0},
        {"a processing instruction", "<?more?>", "a processing instruction after the end", 4, 0},
        {"an element", "\n<objects/>", "not well-formed XML", 5, 0},
        {"text", " more", "not well-formed XML", 4, 0},
    };
    const zeltest::CZelScratchFolder folder;
    const std::string path = (folder.path() / "objects.xml").string();
    // Runs every encoding with every ending, and each pair both from memory and from a file: 10 x
    // 10 x 2 reads.
    for (const auto& encoding : encodings) {
        // Without a declaration the document starts with a blank line, so
        // that the root's line is the same in every row.
        const std::string head = encoding.declaration.empty() ? "\n" : encoding.declaration;
        for (const auto& trailer : trailers) {
            SCOPED_TRACE(std::string(encoding.name) + ", followed by " + trailer.name);
            // The mark comes first, then the head, the root and the ending are encoded together,
            // so that the ending has the width of the document's characters too: a NUL in UTF-16
            // is two zero bytes.
            const std::string text =
                encoding.mark + encoded(head + body + trailer.trailer, encoding.encoding);
            zeltest::writeFile(path, text);
            // The same bytes by both ways in. The lambdas refer to this round's text and file, and
            // are called before the round ends.
            const struct {
                const char* name;
                std::function<std::vector<CZelObjectXmlEntry>()> read;
                std::string source;
            } reads[] = {
                {"text", [&] { return CZelObjectXmlReader().readText(text, "doc.xml"); },
                 "doc.xml"},
                {"file", [&] { return CZelObjectXmlReader().readFile(path); }, path},
            };
            for (const auto& read : reads) {
                SCOPED_TRACE(read.name);
                // Either outcome can be the wrong one: a read that succeeds where a reason is
                // expected and an error where none is expected are both recorded, and the loop
                // goes on to the next read.
                try {
                    const std::vector<CZelObjectXmlEntry> entries = read.read();
                    if (trailer.reasonPart != nullptr) {
                        ADD_FAILURE() << "read without error";
                        continue;
                    }
                    ASSERT_EQ(entries.size(), 1u);
                    // The result is UTF-8 whatever the document was written in, so é comes back as
                    // the two bytes C3 A9.
                    EXPECT_EQ(entries[0].object.getId(), "caf\xC3\xA9");
                    EXPECT_EQ(entries[0].object.getClassName(), "A");
                    EXPECT_EQ(entries[0].line, 3u);
                } catch (const CZelObjectXmlError& e) {
                    if (trailer.reasonPart == nullptr) {
                        ADD_FAILURE() << e.what();
                        continue;
                    }
                    EXPECT_EQ(e.source(), read.source);
                    EXPECT_NE(e.reason().find(trailer.reasonPart), std::string::npos) << e.what();
                    EXPECT_EQ(e.line(), trailer.line) << e.what();
                    if (trailer.column != 0) {
                        EXPECT_EQ(e.column(), trailer.column) << e.what();
                    }
                }
            }
        }
    }
}

// Runs in the middle of whatever the thread was doing, so it does no more than one atomic
// increment.
void zelCountSignal(int) {
    g_signalsSeen.fetch_add(1);
}

// A read of a pipe that a signal interrupts (a handler installed without
// SA_RESTART, so the read returns EINTR) is made again: the whole document
// is read once the writer sends it.
TEST(CZelObjectXmlReaderTest, RetriesAReadThatASignalInterrupts) {
    // A pipe makes the reader wait for as long as the writer likes, which a file on disk would
    // not.
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    struct sigaction action {};
    action.sa_handler = zelCountSignal;
    sigemptyset(&action.sa_mask);
    // Without SA_RESTART the system does not take up the interrupted read by itself, so the reader
    // has to do it.
    action.sa_flags = 0;
    struct sigaction previous {};
    ASSERT_EQ(::sigaction(SIGUSR1, &action, &previous), 0);
    g_signalsSeen = 0;
    // Taken before the writer starts: called inside the writer's function it would name the
    // writer, and the signals would go to the wrong thread.
    const pthread_t reader = ::pthread_self();
    const std::string text = doc(object(kId) + object("<meta name=\"id\">b</meta>"));
    // Sends half the document, then five signals 20 milliseconds apart, then the rest. Closing the
    // write end afterwards is what gives the reader its end of input; while it is open, the read
    // would go on waiting.
    std::thread writer([&] {
        // Half a document, so that the reader waits in the middle of it.
        const std::size_t half = text.size() / 2;
        EXPECT_EQ(::write(fds[1], text.data(), half), static_cast<ssize_t>(half));
        for (int k = 0; k < 5; ++k) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            ::pthread_kill(reader, SIGUSR1);
        }
        // A last pause gives the reader time to wait again after the fifth signal before more data
        // arrives.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(::write(fds[1], text.data() + half, text.size() - half),
                  static_cast<ssize_t>(text.size() - half));
        ::close(fds[1]);
    });
    std::vector<std::string> ids;
    std::string message;
    try {
        // The path under /proc lets the reader open the pipe by name, as it would any file.
        CZelObjectXmlReader().readFile(
            "/proc/self/fd/" + std::to_string(fds[0]),
            [&](CZelObjectXmlEntry&& e) { ids.push_back(e.object.getId()); });
    } catch (const CZelObjectXmlError& e) {
        message = e.what();
    }
    // Joined before the old handler is put back. A SIGUSR1 that came after that could meet the
    // default action, which ends the process.
    writer.join();
    ::close(fds[0]);
    ::sigaction(SIGUSR1, &previous, nullptr);
    // An interrupted read must not show up as an error, and both objects, the one before and the
    // one after the pause, must be there.
    EXPECT_EQ(message, "");
    EXPECT_EQ(ids, (std::vector<std::string>{"a", "b"}));
    // Signals that arrive together are counted once.
    EXPECT_GE(g_signalsSeen.load(), 1);
}

}  // namespace
