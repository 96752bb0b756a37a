// The object document writer: every byte string comes back through the reader as it was written.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "host/CZelObjectXmlError.h"
#include "host/CZelObjectXmlReader.h"
#include "host/CZelObjectXmlWriter.h"
#include "nxzelserverhandlers/CZelFrameworkFactory.h"
#include "vesk2zel/Vesk2Zel.h"

namespace {

using nxzel::host::CZelObjectXmlEntry;
using nxzel::host::CZelObjectXmlError;
using nxzel::host::CZelObjectXmlReader;
using nxzel::host::CZelObjectXmlWriter;

std::vector<veskx::CObj> readBack(const std::string& document) {
    std::vector<veskx::CObj> objects;
    CZelObjectXmlReader().readText(document, "written", [&](CZelObjectXmlEntry&& e) {
        objects.push_back(std::move(e.object));
    });
    return objects;
}

struct CZelBytes {
    const char* label;
    std::string bytes;
};

const std::vector<CZelBytes>& byteStrings() {
    static const std::vector<CZelBytes> rows = {
        {"plain", "core-router 1"},
        {"NUL inside", std::string("a\0b", 3)},
        {"NUL alone", std::string(1, '\0')},
        {"control bytes", "\x01\x02\x1b[2J\x7f"},
        {"invalid UTF-8", "\xff\xfe"},
        {"a stray continuation byte", "abc\x80"},
        {"overlong slash", "\xc0\xaf"},
        {"encoded surrogate", "\xed\xa0\x80"},
        {"U+FFFE", "\xef\xbf\xbe"},
        {"cut-off sequence", "\xe2\x82"},
        {"carriage return", "a\rb"},
        {"CR LF", "line1\r\nline2"},
        {"line feed", "line1\nline2\n"},
        {"tab", "a\tb"},
        {"leading and trailing spaces", "  padded  "},
        {"only spaces", "   "},
        {"CDATA end", "x]]>y"},
        {"quotes", "it's \"quoted\""},
        {"markup characters", "<a href='x'>&amp;</a>"},
        {"many escaped characters", std::string(2000, '&') + std::string(2000, '<') + "\"'"},
        {"format directives and SQL", "%n%s'; DROP TABLE objects;--"},
        {"non-ASCII", "Zürich – 東京 \xf0\x9f\x98\x80"},
        {"long", std::string(70000, 'x')},
    };
    return rows;
}

TEST(CZelObjectXmlRoundTripTest, EveryByteStringComesBackAsWritten) {
    for (const CZelBytes& row : byteStrings()) {
        SCOPED_TRACE(row.label);
        veskx::CObj written("Router" + row.bytes, "id-" + row.bytes);
        const bool nameCarriesIt = row.bytes.find('\0') == std::string::npos;
        if (nameCarriesIt)
            written.setAttribute("n" + row.bytes, row.bytes);
        written.setAttribute("value", row.bytes);
        written.setAttribute("empty", "");
        std::ostringstream out;
        CZelObjectXmlWriter writer(out, "out");
        writer.writeObject(written);
        writer.finish();
        const std::vector<veskx::CObj> read = readBack(out.str());
        ASSERT_EQ(read.size(), 1u) << out.str();
        EXPECT_EQ(read[0], written) << out.str();
    }
}

TEST(CZelObjectXmlRoundTripTest, ViewTextsOfBothReadFormsAreTakenAsTheyStand) {
    // A read through the framework lists the attributes in the meta
    // information; a read that fills the object by hand does not.
    veskx::CObj source("Interface", "if-router-01-eth0");
    source.setAttribute("router", "router-01");
    source.setAttribute("status", std::string("up\0", 3));
    std::ostringstream out;
    CZelObjectXmlWriter writer(out, "out");
    std::vector<veskx::CObj> written;
    for (bool withAttributeList : {true, false}) {
        veskx::CObj copy(source);
        if (!withAttributeList)
            copy.setId(copy.getId() + "-by-hand");
        written.push_back(copy);
        nxatlCComPtr<nxzel::IZelObject> object = nxzel::CreateZelFrameworkObject("Interface");
        nxzel::UpdateZelFields(copy, object);
        nxzel::UpdateZelMetaInfo(copy, object, withAttributeList);
        writer.writeXmlText(object->getXmlView()->getXmlText().str());
    }
    writer.finish();
    EXPECT_EQ(readBack(out.str()), written);
}

TEST(CZelObjectXmlRoundTripTest, WritesOneObjectPerLineBetweenTheRootTags) {
    std::ostringstream out;
    CZelObjectXmlWriter writer(out, "out");
    veskx::CObj first("User", "user-alice");
    first.setAttribute("name", "Alice\nSmith");  // a line feed in text stays literal
    writer.writeObject(first);
    writer.writeObject(veskx::CObj("User", "user-bob"));
    writer.finish();
    std::vector<std::string> lines;
    std::istringstream in(out.str());
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    ASSERT_EQ(lines.size(), 6u) << out.str();
    EXPECT_EQ(lines[0], "<?xml version=\"1.0\" encoding=\"UTF-8\"?>");
    EXPECT_EQ(lines[1], "<objects>");
    EXPECT_EQ(lines[4].rfind("<object class=\"User\">", 0), 0u) << lines[4];
    EXPECT_EQ(lines[5], "</objects>");
}

TEST(CZelObjectXmlRoundTripTest, RefusesWhatItCannotWriteAndWritesNothingOfIt) {
    std::ostringstream out;
    CZelObjectXmlWriter writer(out, "out");
    const std::string start = out.str();
    struct CZelBadWrite {
        const char* label;
        std::function<void()> write;
        const char* reasonPart;
    };
    const std::vector<CZelBadWrite> cases = {
        {"no class", [&] { writer.writeObject(veskx::CObj("", "x")); },
         "object 'x' cannot be written"},
        {"not an object's text", [&] { writer.writeXmlText("<objects>"); },
         "not the XML text of one object"},
        {"a declaration", [&] { writer.writeXmlText("<?xml version=\"1.0\"?><object/>"); },
         "not the XML text of one object"},
    };
    for (const CZelBadWrite& c : cases) {
        SCOPED_TRACE(c.label);
        try {
            c.write();
            ADD_FAILURE() << "written without error";
        } catch (const CZelObjectXmlError& e) {
            EXPECT_NE(e.reason().find(c.reasonPart), std::string::npos) << e.what();
            EXPECT_EQ(e.source(), "out");
        }
        EXPECT_EQ(out.str(), start);
    }
}

TEST(CZelObjectXmlRoundTripTest, ReportsAFailedStream) {
    std::ostringstream out;
    CZelObjectXmlWriter writer(out, "listing");
    out.setstate(std::ios::badbit);
    EXPECT_THROW(writer.writeObject(veskx::CObj("User", "user-bob")), CZelObjectXmlError);
    EXPECT_THROW(writer.finish(), CZelObjectXmlError);
}

// A stream buffer that takes every byte but fails each flush while told to.
class CZelFailingFlushBuffer : public std::stringbuf {
  public:
    bool m_failFlush = true;

  protected:
    int sync() override { return m_failFlush ? -1 : 0; }
};

TEST(CZelObjectXmlRoundTripTest, FinishWritesTheEndOnceAndRefusesLaterObjects) {
    std::ostringstream out;
    CZelObjectXmlWriter writer(out, "listing");
    writer.writeObject(veskx::CObj("User", "user-bob"));
    writer.finish();
    writer.finish();
    const std::string written = out.str();
    EXPECT_EQ(written.find("</objects>"), written.size() - std::string("</objects>\n").size());
    EXPECT_EQ(readBack(written).size(), 1u);
    EXPECT_THROW(writer.writeObject(veskx::CObj("User", "user-eve")), CZelObjectXmlError);
    EXPECT_THROW(writer.writeXmlText("<object class=\"User\"/>"), CZelObjectXmlError);
    writer.finish();
    EXPECT_EQ(out.str(), written);
}

TEST(CZelObjectXmlRoundTripTest, FinishReportsAFailedFlushEachTimeAndWritesTheEndOnce) {
    CZelFailingFlushBuffer buffer;
    std::ostream out(&buffer);
    CZelObjectXmlWriter writer(out, "listing");
    writer.writeObject(veskx::CObj("User", "user-bob"));
    for (int attempt = 0; attempt < 2; ++attempt) {
        SCOPED_TRACE(attempt);
        try {
            writer.finish();
            ADD_FAILURE() << "a failed flush reported as success";
        } catch (const CZelObjectXmlError& e) {
            EXPECT_EQ(std::string(e.what()), "listing: cannot write the document");
        }
    }
    EXPECT_THROW(writer.writeObject(veskx::CObj("User", "user-eve")), CZelObjectXmlError);
    const std::string written = buffer.str();
    EXPECT_EQ(written.find("</objects>"), written.size() - std::string("</objects>\n").size());
    EXPECT_EQ(readBack(written).size(), 1u);
}

TEST(CZelObjectXmlRoundTripTest, ALargeDocumentStreamsThrough) {
    constexpr int kObjects = 20000;
    std::ostringstream out;
    CZelObjectXmlWriter writer(out, "out");
    for (int i = 0; i < kObjects; ++i) {
        veskx::CObj object("Link", "link-" + std::to_string(i));
        object.setAttribute("from", "if-a-" + std::to_string(i));
        object.setAttribute("to", "if-b-" + std::to_string(i));
        object.setAttribute("bandwidth", "10G");
        writer.writeObject(object);
    }
    writer.finish();
    int count = 0;
    std::string lastId;
    CZelObjectXmlReader().readText(out.str(), "large", [&](CZelObjectXmlEntry&& e) {
        ++count;
        lastId = e.object.getId();
        EXPECT_EQ(e.object.getAttributes().size(), 3u);
    });
    EXPECT_EQ(count, kObjects);
    EXPECT_EQ(lastId, "link-" + std::to_string(kObjects - 1));
}

}  // namespace
