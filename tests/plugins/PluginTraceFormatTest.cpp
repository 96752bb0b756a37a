// Object texts and exception texts holding printf directives are traced literally by both storage
// plugins, at every level that writes them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ZelPluginFixture.h"
#include "nxzelclient/CZelException.h"
#include "nxzelserverhandlers/CZelFrameworkFactory.h"
#include "plugins/CZelFastPass.h"
#include "plugins/CZelSubsetDBObject.h"
#include "veskx/CVeskxException.h"

namespace {

using nxzel::CZelString;
using ::testing::_;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::NiceMock;
using zeltest::CZelTraceRecord;
using zeltest::MockZelObject;
using zeltest::MockZelVirtualObjectInfo;
using zeltest::ref;

// Directives that read arguments that are not there, write through one, or
// change what a literal would show.
const std::string kDirectives = "%s%n%%%x%p%d%99999999s";

// The lines of one level in the order written.
std::vector<std::string> linesOfLevel(const std::vector<CZelTraceRecord>& lines, int level) {
    // Only an exact match counts: with the capture at level 9, a call for level 4 drops the lines
    // of all other levels. Walking the input front to back keeps the order.
    std::vector<std::string> texts;
    for (const CZelTraceRecord& line : lines)
        if (line.level == level)
            texts.push_back(line.text);
    return texts;
}

class FastPassTraceFormatTest : public zeltest::CZelPluginFixture<nxzel::CZelFastPass> {};

TEST_F(FastPassTraceFormatTest, XmlLineShowsDirectivesInClassNamesAndValuesLiterally) {
    // The XML line belongs to level 4, so it must appear with the limit at 4 and also above it, at
    // 9. The limit is set before getObject runs because it decides what is captured.
    for (const int level : {4, 9}) {
        SCOPED_TRACE(level);
        m_trace.setLevel(level);
        const std::string className = "C" + kDirectives;
        veskx::CObj stored(className, "id" + kDirectives);
        stored.setAttribute("f" + kDirectives, "v" + kDirectives);
        nxatlCComPtr<nxzel::IZelObject> made;
        // The creation request must carry the class name unchanged. The action builds a real
        // framework object, so the XML read back below comes from real fields and not from a mock.
        EXPECT_CALL(m_framework, createObject(CZelString(className)))
            .WillOnce([&made](const CZelString& name) {
                made = nxzel::CreateZelFrameworkObject(name);
                return made;
            });
        nxatlCComPtr<nxzel::IZelObject> result;
        nxzel::CZelVirtualObjectInfo* info = nullptr;

        ASSERT_EQ(m_plugin->getObject(stored, info, result, m_errorCode, m_unusedErrorParams,
                                      m_details, m_errorText),
                  S_OK);

        const std::string xml = result->getXmlView()->getXmlText().str();
        // The expected trace line is built from the object's own XML, so XML that had lost the
        // directives would still match it. This check rules that out. The directives hold no
        // character that XML escapes, so they can be searched for as they are.
        EXPECT_THAT(xml, HasSubstr("v" + kDirectives));
        EXPECT_THAT(linesOfLevel(m_trace.take(), 4),
                    ElementsAre("CZelFastPass::getObject--> Obj Xml: " + xml));
        ::testing::Mock::VerifyAndClearExpectations(&m_framework);
    }
}

class SubsetTraceFormatTest : public zeltest::CZelPluginFixture<nxzel::CZelSubsetDBObject> {
  protected:
    NiceMock<MockZelVirtualObjectInfo> m_info;
    NiceMock<MockZelObject> m_object{"InfoClass"};
};

TEST_F(SubsetTraceFormatTest, CaughtExceptionLinesShowDirectivesInTheirTextsLiterally) {
    const nxzel::CZelException zelError(nxzel::eZelNoSuchField, "ZEL_NO_SUCH_FIELD",
                                        ("field " + kDirectives).c_str(), "test", 1, nullptr);
    const veskx::CVeskxException veskxError(veskx::eVeskxBadValue, "value " + kDirectives);
    veskx::CObj withClass("Stored" + kDirectives, "h1");
    // One attribute gives the conversion a field to set, which the row with the throwing setField
    // depends on.
    withClass.setAttribute("name", "alpha");
    const veskx::CObj withoutClass("", "id" + kDirectives);  // the meta step refuses it
    // The expectations sit in a function because one call uses them up and they have to be set
    // again for each level. The last member is the complete text of the one level-1 line the row
    // must produce.
    struct Row {
        const char* what;
        veskx::CObj stored;
        std::function<void()> arrange;
        std::string line;
    };
    const auto created = [this] {
        // A default action leaves the number of lookups open. VerifyAndClearExpectations does not
        // remove it, so it is still there when the next level starts, but the first row's
        // EXPECT_CALL takes precedence over it.
        ON_CALL(m_info, getClassName()).WillByDefault([] { return CZelString("InfoClass"); });
        EXPECT_CALL(m_framework, createObject(_)).WillOnce([this] {
            return ref<nxzel::IZelObject>(&m_object);
        });
    };
    const Row rows[] = {
        {"CZelException from the class-name lookup", withClass,
         [&] {
             EXPECT_CALL(m_info, getClassName()).WillOnce([&]() -> const CZelString {
                 throw zelError;
             });
         },
         "CZelSubsetDBObject::getObject--> FAILURE: " + zelError.getFullDataAsString()},
        {"CVeskxException from the field conversion", withClass,
         [&] {
             created();
             EXPECT_CALL(m_object, setField(_, _))
                 .WillOnce([&](const CZelString&, const CZelString&) { throw veskxError; });
         },
         "CZelSubsetDBObject::getObject--> VESKX exception: " + veskxError.ToString().str()},
        {"CZelException from the meta information", withClass,
         [&] {
             created();
             // Creation succeeds and the throw comes at the meta step, so the line starts with
             // UpdateZelMetaInfoException and not with getObject.
             EXPECT_CALL(m_object, setMetaInfo(_, _))
                 .WillOnce([&](const CZelString&, const CZelString&) { throw zelError; });
         },
         "CZelSubsetDBObject::UpdateZelMetaInfoException--> ZEL Exception: " +
             zelError.getFullDataAsString()},
        {"CVeskxException naming the stored object's identifier", withoutClass, created,
         "CZelSubsetDBObject::UpdateZelMetaInfoException--> VESKX exception: VESKX error 3: "
         "object with id 'id" +
             kDirectives + "' has no class name"},
    };
    // Exception lines belong to level 1, so each limit must let them through once. Limits 3 and 4
    // may add other lines, which linesOfLevel filters out before the comparison.
    for (const int level : {1, 3, 4}) {
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(row.what) + ", level " + std::to_string(level));
            m_trace.setLevel(level);
            row.arrange();
            nxatlCComPtr<nxzel::IZelObject> result;
            nxzel::CZelVirtualObjectInfo* info = &m_info;

            m_plugin->getObject(row.stored, info, result, m_errorCode, m_unusedErrorParams,
                                m_details, m_errorText);

            EXPECT_THAT(linesOfLevel(m_trace.take(), 1), ElementsAre(row.line));
            result.reset();
            ::testing::Mock::VerifyAndClearExpectations(&m_framework);
            ::testing::Mock::VerifyAndClearExpectations(&m_object);
            ::testing::Mock::VerifyAndClearExpectations(&m_info);
        }
    }
}

}  // namespace
