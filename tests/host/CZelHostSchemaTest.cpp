// The host's schema of known classes: the example file, and the XML it refuses with file, line
// and column.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/CZelHostError.h"
#include "host/CZelHostSchema.h"
#include "support/CZelScratchFolder.h"
#include "support/ZelFileBytes.h"

namespace zeltest {
namespace {

using nxzel::host::CZelHostError;
using nxzel::host::CZelHostSchema;
using nxzel::host::CZelSchemaClass;
using nxzel::host::loadZelSchema;
using nxzel::host::parseZelSchema;
using nxzel::host::zelDefaultSchema;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Feeds XML text to the schema parser and checks either the classes it yields or the message it
// refuses with. This helper returns the text of the refusal; if the parser accepts the input, it
// records a failure and returns an empty string, so the calling test goes on to its next row. Text
// parsed from memory is reported under the name in.xml, while a schema loaded from disk is
// reported under its own path.
std::string refusalOf(const std::string& xml) {
    try {
        parseZelSchema(xml, "in.xml");
    } catch (const CZelHostError& e) {
        return e.what();
    }
    ADD_FAILURE() << "accepted: " << xml;
    return {};
}

TEST(CZelHostSchemaTest, ExampleFileListsTheClassesOfTheDefaultSchema) {
    const CZelHostSchema schema = loadZelSchema(ZEL_EXAMPLE_SCHEMA_PATH);
    // Ties the example file to the built-in default: a class or attribute changed in one must be
    // changed in the other.
    EXPECT_EQ(schema, zelDefaultSchema());
    EXPECT_EQ(schema.classNames(), "Router, Interface, Link, User");
    const CZelSchemaClass* link = schema.find("Link");
    ASSERT_NE(link, nullptr);
    EXPECT_THAT(link->m_attributes, ElementsAre("from", "to", "bandwidth"));
    // Lookup is case-sensitive, so "router" does not find Router.
    EXPECT_FALSE(schema.knows("router"));
    EXPECT_FALSE(schema.knows(""));
}

TEST(CZelHostSchemaTest, ClassesKeepTheirOrderAndAnAttributeListMayBeEmpty) {
    const CZelHostSchema schema = parseZelSchema(
        "<?xml version='1.0'?>\n<!-- c -->\n<schema>\n <class name='B'/>\n"
        " <class name='A'><attribute name='x'/></class>\n</schema>\n",
        "in.xml");
    // B stays ahead of A, so the classes follow the file and are not sorted.
    EXPECT_EQ(schema.classes(), (std::vector<CZelSchemaClass>{{"B", {}}, {"A", {"x"}}}));
}

TEST(CZelHostSchemaTest, XmlThatIsNotASchemaIsRefusedWithWhereAndWhy) {
    struct CRow {
        const char* m_label;
        std::string m_xml;
        const char* m_where;
        const char* m_why;
    };
    const std::string bomb =
        "<?xml version='1.0'?>\n<!DOCTYPE schema [\n <!ENTITY a 'aaaaaaaaaa'>\n"
        " <!ENTITY b '&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;'>\n"
        " <!ENTITY c '&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;'>\n]>\n<schema>&c;</schema>\n";
    std::string deep = "<schema><class name='A'><attribute name='x'>";
    // None of these elements is closed, yet the expected message is about the first <d> inside
    // <attribute>. The parser has to object there and not at the end of the text.
    for (int i = 0; i < 10000; ++i)
        deep += "<d>";
    // The last row writes the character U+009B into a class name. Its UTF-8 bytes are C2 9B, and
    // the message must show them as escaped text and not send the raw control bytes to a terminal.
    const std::vector<CRow> rows = {
        {"malformed", "<schema>\n  <class name='A'>\n</schema>\n", "in.xml:3:", "class"},
        {"not XML", "hello", "in.xml:1:", ""},
        {"empty", "", "in.xml:", ""},
        {"DOCTYPE", "<?xml version='1.0'?>\n<!DOCTYPE schema>\n<schema/>",
         "in.xml:2:", "a DOCTYPE is not allowed"},
        {"external entity",
         "<!DOCTYPE schema [<!ENTITY x SYSTEM 'file:///etc/passwd'>]>\n<schema>&x;</schema>",
         "in.xml:1:", "a DOCTYPE is not allowed"},
        {"entity bomb", bomb, "in.xml:2:", "a DOCTYPE is not allowed"},
        {"nesting 10000 deep", deep, "in.xml:1:", "<attribute> holds <d>"},
        {"other root", "<classes/>", "in.xml:1:", "not <schema>"},
        {"other element", "<schema>\n<klass name='A'/></schema>",
         "in.xml:2:", "where only <class> may stand"},
        {"text", "<schema>Router</schema>", "in.xml:1:", "text is not allowed"},
        {"class without name", "<schema><class/></schema>", "in.xml:1:", "needs a name"},
        {"class with empty name", "<schema><class name=''/></schema>", "in.xml:1:", "needs a name"},
        {"unknown attribute", "<schema><class name='A' kind='x'/></schema>",
         "in.xml:1:", "does not take the attribute \"kind\""},
        {"class twice", "<schema><class name='A'/>\n<class name='A'/></schema>",
         "in.xml:2:", "class \"A\" is listed twice"},
        {"attribute twice",
         "<schema><class name='A'><attribute name='x'/><attribute name='x'/></class></schema>",
         "in.xml:1:", "attribute \"x\" is listed twice in class \"A\""},
        {"no class", "<schema/>", "in.xml:1:1:", "lists no class"},
        {"control bytes in a name",
         "<schema><class name='&#x9b;2J'/><class name='&#x9b;2J'/></schema>",
         "in.xml:1:", "class \"\\xC2\\x9B2J\" is listed twice"},
    };
    for (const CRow& row : rows) {
        SCOPED_TRACE(row.m_label);
        const std::string message = refusalOf(row.m_xml);
        EXPECT_THAT(message, StartsWith(row.m_where));
        EXPECT_THAT(message, HasSubstr(row.m_why));
    }
}

TEST(CZelHostSchemaTest, FileThatCannotBeReadIsNamed) {
    CZelScratchFolder scratch;
    // The second path is the scratch folder itself: it exists but cannot be read as a file, and it
    // must give the same message as a missing one.
    for (const std::string& path : {scratch.file("missing.xml"), scratch.path().string()}) {
        SCOPED_TRACE(path);
        try {
            loadZelSchema(path);
            ADD_FAILURE() << "loaded";
        } catch (const CZelHostError& e) {
            EXPECT_THAT(e.what(), HasSubstr("cannot read the schema file \"" + path + "\""));
        }
    }
    const std::string bad = scratch.file("bad.xml");
    writeFile(bad, "<schema>\n<class name='A'>");
    try {
        loadZelSchema(bad);
        ADD_FAILURE() << "loaded";
    } catch (const CZelHostError& e) {
        EXPECT_THAT(e.what(), StartsWith(bad + ":2:"));
    }
}

}  // namespace
}  // namespace zeltest
