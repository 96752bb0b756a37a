// Reads of the fast-pass plugin: the base class's conversion, the XML dump and the failure details.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ZelPluginFixture.h"
#include "nxzelclient/CZelException.h"
#include "nxzelserverhandlers/CZelObjectStorageBasePlugin.h"
#include "plugins/CZelFastPass.h"

namespace {

using nxzel::CZelString;
using ::testing::_;
using ::testing::ElementsAre;
using ::testing::NiceMock;
using ::testing::StrictMock;
using zeltest::CZelTraceRecord;
using zeltest::MockZelObject;
using zeltest::MockZelObjectXmlView;
using zeltest::ref;

// Runs the fast-pass plugin's getObject against a mocked framework, object and XML view, and
// checks what comes back and what is traced. A read first converts the stored object to a new one
// obtained from the framework, then asks that object for its XML view and text, and traces the
// text at level 4. The mocks and the trace capture append to one shared log, so the order of these
// steps can be compared as a list. The output arguments start with marker values, so a test can
// tell an output left alone from one that was written. Further tests cover failing conversions,
// other success codes, exceptions from the XML step and tracing switched off.
veskx::CObj storedHost() {
    veskx::CObj object("Host", "h1");
    object.setAttribute("name", "alpha");
    return object;
}

class CZelFastPassTest : public zeltest::CZelPluginFixture<nxzel::CZelFastPass> {
  protected:
    // Passes the fixture's members as the output arguments, so that after the call a test can look
    // at the error code, the texts and the details directly. The result is the caller's, since
    // several tests need it to hold something beforehand or to let go of it midway.
    int read(const veskx::CObj& stored, nxatlCComPtr<nxzel::IZelObject>& result) {
        return m_plugin->getObject(stored, m_info, result, m_errorCode, m_unusedErrorParams,
                                   m_details, m_errorText);
    }
    // The framework hands out m_object for class Host, and its view gives
    // the XML text, logging each step.
    void expectObjectWithXml(const char* xml) {
        // WillOnce also fixes the count: a read that creates a second object, or asks twice for
        // the view or its text, fails the test.
        EXPECT_CALL(m_framework, createObject(CZelString("Host"))).WillOnce([this] {
            m_log.push_back("createObject");
            return ref<nxzel::IZelObject>(&m_object);
        });
        EXPECT_CALL(m_object, getXmlView()).WillOnce([this] {
            m_log.push_back("getXmlView");
            return ref<nxzel::IZelObjectXmlView>(&m_view);
        });
        EXPECT_CALL(m_view, getXmlText()).WillOnce([this, xml] {
            m_log.push_back("getXmlText");
            return CZelString(xml);
        });
        // The hook receives the count left after a release, so "refs 0" in the log marks the point
        // where the last reference to the view went away.
        m_view.onRelease(
            [this](long refs) { m_log.push_back("view released, refs " + std::to_string(refs)); });
    }

    nxzel::CZelVirtualObjectInfo* m_info = nullptr;  // not read by this plugin
    // Nice, because the conversion also sets fields and meta information on the object, and those
    // calls are not announced here.
    NiceMock<MockZelObject> m_object{"Host"};
    // Strict, so a call on the view beyond the one expected getXmlText fails the test.
    StrictMock<MockZelObjectXmlView> m_view;
};

TEST_F(CZelFastPassTest, ReadConvertsThenDumpsTheObjectsXmlAtLevelFour) {
    expectObjectWithXml("<object class=\"Host\"/>");
    nxatlCComPtr<nxzel::IZelObject> result;

    EXPECT_EQ(read(storedHost(), result), S_OK);

    EXPECT_EQ(result.get(), &m_object);
    EXPECT_EQ(m_object.refs(), 1);  // the result's reference only
    // The stored attribute has become a field, which shows that the conversion filled the very
    // object the framework handed out.
    EXPECT_EQ(m_object.real().getField("name"), "alpha");
    // The view is released before the level-4 line is written, so the traced text has to be a copy
    // that outlives the view.
    EXPECT_THAT(m_log, ElementsAre("trace 3 CZelFastPass::getObject-->Enter", "createObject",
                                   "getXmlView", "getXmlText", "view released, refs 0",
                                   "trace 4 CZelFastPass::getObject--> Obj Xml: <object "
                                   "class=\"Host\"/>"));
    EXPECT_EQ(m_view.refs(), 0);
    // A successful read writes none of the error outputs; they still hold the values the fixture
    // gave them.
    EXPECT_EQ(m_errorCode, 77u);
    EXPECT_EQ(m_errorText, "untouched error text");
    EXPECT_EQ(m_details, "untouched details");
    result.reset();
    EXPECT_EQ(m_object.refs(), 0);
}

TEST_F(CZelFastPassTest, ReadWithLevelFourOffStillAsksForTheXmlOnce) {
    // Level 3 keeps the Enter line and drops the XML line. The expectations below still demand one
    // getXmlText call, so skipping the XML when its line is off would break this test.
    m_trace.setLevel(3);
    expectObjectWithXml("<x/>");
    nxatlCComPtr<nxzel::IZelObject> result;

    EXPECT_EQ(read(storedHost(), result), S_OK);

    EXPECT_THAT(m_trace.take(),
                ElementsAre(CZelTraceRecord{"ZEL", 3, "CZelFastPass::getObject-->Enter"}));
    EXPECT_THAT(m_log, ElementsAre("trace 3 CZelFastPass::getObject-->Enter", "createObject",
                                   "getXmlView", "getXmlText", "view released, refs 0"));
}

TEST_F(CZelFastPassTest, FailedReadFillsDetailsAndMakesNoCallOnTheResult) {
    // The result holds an object before the read. As a strict mock, it turns any unannounced call
    // the plugin makes on it into a failure.
    StrictMock<MockZelObject> previous("Old");
    nxatlCComPtr<nxzel::IZelObject> result(&previous);
    EXPECT_CALL(m_framework, createObject(_)).WillOnce([]() -> nxatlCComPtr<nxzel::IZelObject> {
        throw nxzel::CZelException(nxzel::eZelUnknownClass, "ZEL_UNKNOWN_CLASS", "no such class",
                                   "test", 1, nullptr);
    });

    const int code = read(storedHost(), result);

    EXPECT_EQ(code, E_FAIL);
    // The failed conversion neither replaces nor clears the result, and the count of 1 is the
    // reference taken when the result was constructed.
    EXPECT_EQ(result.get(), &previous);
    EXPECT_EQ(previous.refs(), 1);
    EXPECT_EQ(m_errorCode, nxzel::kZelErrReadConversion);
    // The expected text comes from an exception built with the same arguments as the one thrown,
    // so the whole text can be compared without spelling out its format.
    EXPECT_EQ(m_errorText.str(), nxzel::CZelException(nxzel::eZelUnknownClass, "ZEL_UNKNOWN_CLASS",
                                                      "no such class", "test", 1, nullptr)
                                     .getFullDataAsString());
    // The details name the stored object by class and identifier, taken from the source because
    // there is no converted object to ask.
    EXPECT_EQ(m_details, "class=Host id=h1");
    EXPECT_EQ(m_unusedErrorParams, "untouched params");
    // Both lines are at level 3, and no level-4 line follows, because the XML step is skipped
    // after a failure.
    EXPECT_THAT(m_trace.take(),
                ElementsAre(CZelTraceRecord{"ZEL", 3, "CZelFastPass::getObject-->Enter"},
                            CZelTraceRecord{"ZEL", 3,
                                            "CZelFastPass::getObject-->Failed converting from "
                                            "veskx to zel"}));
}

// The code the replaced read conversion gives after a successful default
// conversion.
int g_conversionCode = S_OK;
// Does the real conversion first, so the result holds a proper object for the XML step, and then
// swaps the code. It has the plain function signature the hook takes, so the wanted code reaches
// it through g_conversionCode.
int convertWithCode(nxzel::IZelFramework& framework, const veskx::CObj& source,
                    nxatlCComPtr<nxzel::IZelObject>& result, unsigned long& errorCode,
                    CZelString& errorText) {
    const int code = nxzel::CZelObjectStorageBasePlugin::defaultReadConversion(
        framework, source, result, errorCode, errorText);
    // Only S_OK is replaced. With g_conversionCode at 2, a good conversion gives 2, while one that
    // failed with E_FAIL still gives E_FAIL.
    return code == S_OK ? g_conversionCode : code;
}

// Installs convertWithCode for one test and puts back what was there.
class CReadConversionReplaced {
  public:
    // The setter returns the conversion that was installed before, and this is kept for the
    // destructor.
    CReadConversionReplaced()
        : m_previous(nxzel::CZelObjectStorageBasePlugin::setReadConversion(&convertWithCode)) {}
    // Runs on an early return or an exception too, so the replacement, which is static to the base
    // class, does not leak into later tests.
    ~CReadConversionReplaced() {
        nxzel::CZelObjectStorageBasePlugin::setReadConversion(m_previous);
    }
    // A copy would put the old conversion back when it was destroyed, while the original still
    // counted on the replacement.
    CReadConversionReplaced(const CReadConversionReplaced&) = delete;
    CReadConversionReplaced& operator=(const CReadConversionReplaced&) = delete;

  private:
    nxzel::CZelObjectStorageBasePlugin::CZelReadConversion m_previous;
};

// A success code other than S_OK is a success: the XML is asked for and
// traced as after S_OK, and the code comes back unchanged.
TEST_F(CZelFastPassTest, PositiveConversionCodeComesBackUnchangedAfterTheXmlDump) {
    const CReadConversionReplaced replaced;
    for (const int level : {4, 3}) {
        // These are the smallest positive code, S_FALSE with the value 1, its neighbour 2, and the
        // largest value a 32-bit int can hold. A check for equality with S_OK in place of a check
        // for failure would stumble on them.
        for (const int positive : {S_FALSE, 2, 0x7FFFFFFF}) {
            SCOPED_TRACE("level " + std::to_string(level) + ", code " + std::to_string(positive));
            m_trace.setLevel(level);
            g_conversionCode = positive;
            expectObjectWithXml("<object class=\"Host\"/>");
            // The log still holds the steps of the pass before; without clearing it the comparison
            // below would see both.
            m_log.clear();
            nxatlCComPtr<nxzel::IZelObject> result;

            EXPECT_EQ(read(storedHost(), result), positive);

            EXPECT_EQ(result.get(), &m_object);
            std::vector<std::string> expected = {"trace 3 CZelFastPass::getObject-->Enter",
                                                 "createObject", "getXmlView", "getXmlText",
                                                 "view released, refs 0"};
            if (level >= 4)
                expected.push_back(
                    "trace 4 CZelFastPass::getObject--> Obj Xml: <object class=\"Host\"/>");
            EXPECT_EQ(m_log, expected);
            EXPECT_EQ(m_errorCode, 77u);
            EXPECT_EQ(m_errorText, "untouched error text");
            EXPECT_EQ(m_details, "untouched details");
            // Gives back the object's reference before the next pass hands out the same mock
            // again. The captured trace records are then dropped, and the expectations are
            // verified and cleared so that every pass starts with fresh ones.
            result.reset();
            m_trace.take();
            ::testing::Mock::VerifyAndClearExpectations(&m_framework);
            ::testing::Mock::VerifyAndClearExpectations(&m_object);
            ::testing::Mock::VerifyAndClearExpectations(&m_view);
        }
    }
}

// The read's failure is the base class's, whatever its code: a read without
// a framework gives E_POINTER and the base class's own error code and text.
TEST_F(CZelFastPassTest, ReadWithoutFrameworkKeepsTheBaseClassesCodeAndText) {
    // The null framework is reported with E_POINTER but still takes effect: the read below finds
    // no framework. The assertion stops the test here if the call gives another code, since the
    // rest depends on it.
    ASSERT_EQ(m_plugin->setZelFramework(nxatlCComPtr<nxzel::IZelFramework>()), E_POINTER);
    nxatlCComPtr<nxzel::IZelObject> result;

    EXPECT_EQ(read(storedHost(), result), E_POINTER);

    EXPECT_FALSE(result);
    EXPECT_EQ(m_errorCode, nxzel::kZelErrNoFramework);
    EXPECT_EQ(m_errorText, "CZelObjectStorageBasePlugin::Veskx2Zel-->no framework");
    // The details are added by this plugin for a failure of any origin, while the code and text
    // beside them come from the base class.
    EXPECT_EQ(m_details, "class=Host id=h1");
}

TEST_F(CZelFastPassTest, ExceptionFromTheXmlTextPassesAfterTheViewIsReleased) {
    EXPECT_CALL(m_framework, createObject(_)).WillOnce([this] {
        return ref<nxzel::IZelObject>(&m_object);
    });
    EXPECT_CALL(m_object, getXmlView()).WillOnce([this] {
        return ref<nxzel::IZelObjectXmlView>(&m_view);
    });
    // The conversion has succeeded by now, so this exception is outside the part of the read that
    // turns exceptions into error codes.
    EXPECT_CALL(m_view, getXmlText()).WillOnce([]() -> CZelString {
        throw nxzel::CZelException(nxzel::eZelXmlFailure, "ZEL_XML_FAILURE", "bad text", "test", 1,
                                   nullptr);
    });
    nxatlCComPtr<nxzel::IZelObject> result;

    EXPECT_THROW(read(storedHost(), result), nxzel::CZelException);

    // Unwinding released the view, although getXmlText never returned.
    EXPECT_EQ(m_view.refs(), 0);
    // Details are written for a failure code that comes back, not for an exception that passes
    // through.
    EXPECT_EQ(m_details, "untouched details");
}

TEST_F(CZelFastPassTest, NoLineIsWrittenWithTracingOff) {
    m_trace.setLevel(0);
    expectObjectWithXml("<x/>");
    nxatlCComPtr<nxzel::IZelObject> result;
    EXPECT_EQ(read(storedHost(), result), S_OK);
    // The first read has used up its creation expectation, so this newer one serves the second
    // read.
    EXPECT_CALL(m_framework, createObject(_)).WillOnce([]() -> nxatlCComPtr<nxzel::IZelObject> {
        // The null texts also take the failure path through an exception that has nothing to say.
        throw nxzel::CZelException(nxzel::eZelUnknownClass, nullptr, nullptr, nullptr, 0, nullptr);
    });
    EXPECT_EQ(read(storedHost(), result), E_FAIL);
    EXPECT_TRUE(m_trace.take().empty());
}

}  // namespace
