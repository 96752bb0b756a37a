// Objects holding any byte string are written and read back by both storage plugins, with a real
// framework and store, and their XML text gives the bytes back.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "ZelPluginFixture.h"
#include "nxzelserverhandlers/CZelFrameworkFactory.h"
#include "plugins/CZelFastPass.h"
#include "plugins/CZelSubsetDBObject.h"
#include "support/CZelXmlViewReader.h"

namespace {

using nxzel::CZelNameValue;
using nxzel::CZelString;
using zeltest::CZelParsedXmlObject;
using zeltest::CZelXmlEntry;

// Writes objects containing awkward bytes through a plugin, reads them back and compares every
// part, using a real framework over an in-memory store. The same test body runs for both plugins,
// at trace levels 0 and 4. After each read it also obtains the object's XML, either from the trace
// or from the object's view, and parses it to see that the original bytes come out. Each case
// pairs a byte string with whether its XML has to use base64.
struct CByteCase {
    const char* what;
    std::string bytes;
    bool base64;  // whether the XML view must escape it
};

std::vector<CByteCase> byteCases() {
    std::string allControls;
    // Collects the 28 control characters from 0x01 to 0x1F other than tab, newline and carriage
    // return, which XML 1.0 allows. NUL has a row of its own because field names treat it
    // differently.
    for (char c = 0x01; c < 0x20; ++c)
        if (c != '\t' && c != '\n' && c != '\r')
            allControls.push_back(c);
    // Base64 is expected where XML 1.0 text cannot hold the characters or the bytes are not valid
    // UTF-8; markup characters need ordinary escapes only. The NUL row gives its length, 3, since
    // a plain literal would end at the NUL. The last literal is split because a hex escape takes
    // in every hex digit that follows, and the "e" would become part of it.
    return {
        {"NUL", std::string("a\0b", 3), true},
        {"control bytes", allControls, true},
        {"escape sequence", "\x1B[2J", true},
        {"U+FFFE", "\xEF\xBF\xBE", true},
        {"U+FFFF", "\xEF\xBF\xBF", true},
        {"encoded surrogate", "\xED\xA0\x80", true},
        {"invalid UTF-8", "\xC3(\xFF", true},
        {"overlong form", "\xC0\xAF", true},
        {"XML's own characters", "<a href=\"x\">&amp;'</a>", false},
        {"tab, newline and CR", "\t1\n2\r3\r\n", false},
        {"plain UTF-8",
         "Gr\xC3\xBC\xC3\x9F"
         "e \xE2\x82\xAC",
         false},
    };
}

template <class T>
class PluginByteStringRoundTripTest : public ::testing::Test {
  protected:
    // The plugin arrives with one reference, which the fixture owns through a raw pointer. Its
    // framework is built over m_store, so the test can look up there what the plugin wrote.
    void SetUp() override {
        ASSERT_EQ(T::_CreatorClass::CreateInstance(nullptr, nxzel::IID_IZelObjectStoragePlugin,
                                                   reinterpret_cast<void**>(&m_plugin)),
                  S_OK);
        ASSERT_EQ(m_plugin->setZelFramework(nxzel::CreateZelFramework(m_store)), S_OK);
    }
    void TearDown() override {
        // SetUp may have stopped before a plugin existed.
        if (m_plugin != nullptr) {
            // A result of 0 means the fixture held the last reference, so neither reads nor writes
            // left one behind.
            EXPECT_EQ(m_plugin->Release(), 0u);
        }
        nxzel::Nxzel2VeskxClearMemory();
    }

    // The plugin's read of a stored object; the subset plugin learns the
    // class from the virtual-object information.
    int read(const veskx::CObj& stored, nxatlCComPtr<nxzel::IZelObject>& result) {
        // The information lives just for this call. It is built from the stored object's class, so
        // both plugins create the same class of object.
        nxzel::CZelVirtualObjectInfo info(CZelString(stored.getClassName()),
                                          CZelString(stored.getId()));
        nxzel::CZelVirtualObjectInfo* infoPointer = &info;
        return m_plugin->getObject(stored, infoPointer, result, m_errorCode, m_unused, m_details,
                                   m_errorText);
    }
    int write(const nxatlCComPtr<nxzel::IZelObject>& object) {
        return m_plugin->updateObject(object, m_errorCode, m_unused, m_details, m_errorText);
    }

    // The XML text the read produced: the fast-pass plugin's level-4 trace
    // line, or for the subset plugin (which traces none) the read object's
    // own view.
    std::optional<std::string> xmlOfRead(const std::vector<zeltest::CZelTraceRecord>& lines,
                                         int level, const nxatlCComPtr<nxzel::IZelObject>& read) {
        const std::string prefix = "CZelFastPass::getObject--> Obj Xml: ";
        std::vector<std::string> xmlLines;
        for (const zeltest::CZelTraceRecord& line : lines)
            if (line.level == 4)
                xmlLines.push_back(line.text);
        // The branches are chosen by an ordinary if, so both compile for either plugin.
        constexpr bool kFastPass = std::is_same_v<T, nxzel::CZelFastPass>;
        // The subset plugin may write no level-4 line at all, and the fast-pass plugin none below
        // level 4.
        if (!kFastPass || level < 4) {
            EXPECT_TRUE(xmlLines.empty()) << "no XML line at this level";
            if (!kFastPass)
                return read->getXmlView()->getXmlText().str();
            // Tells the caller that there is no text to compare, which is not an error at this
            // level.
            return std::nullopt;
        }
        EXPECT_EQ(xmlLines.size(), 1u);
        // The expectation above does not stop the function, so the size is tested again before the
        // first element is used. The rfind from position 0 asks whether the line begins with the
        // prefix.
        if (xmlLines.size() != 1 || xmlLines[0].rfind(prefix, 0) != 0) {
            ADD_FAILURE() << "no XML line: " << ::testing::PrintToString(xmlLines);
            return std::nullopt;
        }
        return xmlLines[0].substr(prefix.size());
    }

    zeltest::CZelTraceCapture m_trace{0};
    nxatlCComPtr<nxzel::IZelObjectStore> m_store = nxzel::CreateZelMemoryStore();
    nxzel::IZelObjectStoragePlugin* m_plugin = nullptr;
    // The marker values stay through all the cases of a test, because successful writes and reads
    // leave them alone.
    unsigned long m_errorCode = 77;
    CZelString m_unused{"untouched"};
    CZelString m_details{"untouched details"};
    CZelString m_errorText{"untouched error text"};
};

using PluginClasses = ::testing::Types<nxzel::CZelFastPass, nxzel::CZelSubsetDBObject>;
TYPED_TEST_SUITE(PluginByteStringRoundTripTest, PluginClasses);

// Class name, identifier, field name and value carry the bytes (a field
// name cannot hold a NUL, so that row keeps its name plain).
TYPED_TEST(PluginByteStringRoundTripTest, WhatIsWrittenIsReadBackAndItsXmlGivesTheBytes) {
    for (const int level : {0, 4}) {
        // The store is shared by all passes, so the level is added to the identifier. The NUL case
        // at level 4 has the class "C", a, NUL, b and the identifier "i", a, NUL, b, "4".
        for (const CByteCase& c : byteCases()) {
            SCOPED_TRACE(std::string(c.what) + ", trace level " + std::to_string(level));
            this->m_trace.setLevel(level);
            const std::string className = "C" + c.bytes;
            const std::string id = "i" + c.bytes + std::to_string(level);
            const std::string fieldName =
                c.bytes.find('\0') == std::string::npos ? "f" + c.bytes : "f";
            nxatlCComPtr<nxzel::IZelObject> object =
                nxzel::CreateZelFrameworkObject(CZelString(className));
            object->setMetaInfo("id", CZelString(id));
            object->setField(CZelString(fieldName), CZelString(c.bytes));
            // An ordinary field next to the awkward one shows that encoding one field does not
            // disturb another, and that their order is kept.
            object->setField("plain", "v");

            // A failed write ends the whole test here, with the plugin's error text in the
            // message.
            ASSERT_EQ(this->write(object), S_OK) << this->m_errorText.str();
            const std::optional<veskx::CObj> stored = this->m_store->findObject(className, id);
            ASSERT_TRUE(stored.has_value());
            // Discards what the write traced, so the lines examined later belong to the read.
            this->m_trace.take();
            nxatlCComPtr<nxzel::IZelObject> result;
            ASSERT_EQ(this->read(*stored, result), S_OK) << this->m_errorText.str();

            ASSERT_TRUE(result);
            EXPECT_EQ(result->getClassName().str(), className);
            // Compares the number and order of the fields as well as their bytes.
            EXPECT_THAT(
                result->getFields(),
                ::testing::ElementsAre(CZelNameValue{CZelString(fieldName), CZelString(c.bytes)},
                                       CZelNameValue{"plain", "v"}));
            EXPECT_EQ(this->m_errorCode, 77u);
            EXPECT_EQ(this->m_errorText, "untouched error text");
            const std::optional<std::string> xml =
                this->xmlOfRead(this->m_trace.take(), level, result);
            // Reached for the fast-pass plugin at level 0; the subset plugin gives a text at both
            // levels.
            if (!xml)
                continue;
            const CZelParsedXmlObject parsed = zeltest::CZelXmlViewReader::read(*xml);
            EXPECT_TRUE(parsed.unexpected.empty()) << ::testing::PrintToString(parsed.unexpected);
            // Checked both ways: a string that needs base64 must have it, and one that does not
            // must stay readable.
            EXPECT_EQ(parsed.anyBase64, c.base64) << *xml;
            EXPECT_EQ(parsed.className, className);
            // Other meta entries may be present, so this looks for the identifier alone, while the
            // fields below must match exactly.
            EXPECT_THAT(parsed.metas, ::testing::Contains(CZelXmlEntry{"id", id}));
            EXPECT_THAT(parsed.fields, ::testing::ElementsAre(CZelXmlEntry{fieldName, c.bytes},
                                                              CZelXmlEntry{"plain", "v"}));
        }
    }
}

}  // namespace
