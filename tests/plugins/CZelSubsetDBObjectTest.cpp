// Reads of the subset-database plugin: building from the class name, error codes 2306 and 2309,
// meta-information failures.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>

#include "ZelPluginFixture.h"
#include "nxzelclient/CZelException.h"
#include "plugins/CZelSubsetDBObject.h"
#include "veskx/CVeskxException.h"

namespace {

using nxzel::CZelString;
using ::testing::_;
using ::testing::ElementsAre;
using ::testing::NiceMock;
using ::testing::StrictMock;
using zeltest::CZelTraceRecord;
using zeltest::MockZelObject;
using zeltest::MockZelVirtualObjectInfo;
using zeltest::ref;

// Runs the subset-database plugin's getObject with mocks for the framework, the object and the
// virtual-object information. A read takes the class name from the information, has the framework
// create an object of that class, fills its fields from the stored attributes and then sets its
// meta information. Failures in the steps up to the fields become E_FAIL with error code 2306 or
// 2309, depending on the exception type, whereas a failure in the meta step is merely traced.
// Exceptions of other types leave the read. The two exceptions here are shared by the tests, which
// throw them from different steps and compare their texts with the reported ones.
const nxzel::CZelException kZelError(nxzel::eZelNoSuchField, "ZEL_NO_SUCH_FIELD", "field missing",
                                     "test/source", 12, nullptr);
// The second exception type the plugin catches. Its text comes from ToString, where the other type
// uses getFullDataAsString.
const veskx::CVeskxException kVeskxError(veskx::eVeskxBadValue, "value rejected");

// The class name here differs from the InfoClass that the information gives, so a test can tell
// which of the two the plugin used for each purpose.
veskx::CObj storedHost() {
    veskx::CObj object("StoredClass", "h1");
    object.setAttribute("name", "alpha");
    object.setAttribute("size", "3");
    return object;
}

class CZelSubsetDBObjectTest : public zeltest::CZelPluginFixture<nxzel::CZelSubsetDBObject> {
  protected:
    // The default action logs the lookup and gives the class name. It also serves expectations
    // that name no action of their own, while a WillOnce takes its place for one call.
    void SetUp() override {
        CZelPluginFixture::SetUp();
        ON_CALL(m_info, getClassName()).WillByDefault([this] {
            m_log.push_back("getClassName");
            return CZelString("InfoClass");
        });
    }
    int read(const veskx::CObj& stored, nxatlCComPtr<nxzel::IZelObject>& result) {
        // The parameter is a reference to a pointer, so a named pointer is needed; the address
        // itself could not be bound to it.
        nxzel::CZelVirtualObjectInfo* info = &m_info;
        return m_plugin->getObject(stored, info, result, m_errorCode, m_unusedErrorParams,
                                   m_details, m_errorText);
    }
    // The argument is part of the expectation: a request for StoredClass would match nothing and
    // fail the test.
    void expectCreation() {
        EXPECT_CALL(m_framework, createObject(CZelString("InfoClass"))).WillOnce([this] {
            m_log.push_back("createObject InfoClass");
            return ref<nxzel::IZelObject>(&m_object);
        });
    }
    void expectReportingUntouched() {
        EXPECT_EQ(m_errorCode, 77u);
        EXPECT_EQ(m_errorText, "untouched error text");
        EXPECT_EQ(m_details, "untouched details");
        EXPECT_EQ(m_unusedErrorParams, "untouched params");
    }

    NiceMock<MockZelVirtualObjectInfo> m_info;
    // Given the log, the mock records its field and meta calls there, in one sequence with the
    // lookup and the creation.
    NiceMock<MockZelObject> m_object{"InfoClass", &m_log};
};

TEST_F(CZelSubsetDBObjectTest, ReadCreatesFromTheInfosClassThenFillsFieldsThenMetaInfo) {
    // Sets just the number of calls; the logging default from SetUp still supplies the name.
    EXPECT_CALL(m_info, getClassName()).Times(1);
    expectCreation();
    nxatlCComPtr<nxzel::IZelObject> result;

    EXPECT_EQ(read(storedHost(), result), S_OK);

    EXPECT_EQ(result.get(), &m_object);
    EXPECT_EQ(m_object.refs(), 1);
    // Both fields are set before any meta information, so a failure in the meta step finds the
    // fields complete.
    EXPECT_THAT(m_log, ElementsAre("trace 3 CZelSubsetDBObject::getObject-->Enter", "getClassName",
                                   "createObject InfoClass", "setField name", "setField size",
                                   "setMetaInfo class", "setMetaInfo id"));
    // The meta class is that of the stored object, although the object was created as an
    // InfoClass.
    EXPECT_EQ(m_object.real().getMetaInfo("class"), "StoredClass");
    EXPECT_FALSE(m_object.real().hasMetaInfo("attributes"));  // the meta step runs with false
    expectReportingUntouched();
}

TEST_F(CZelSubsetDBObjectTest, ResultThatHeldAnObjectEndsUpHoldingOnlyTheNewOne) {
    StrictMock<MockZelObject> previous("Old");
    expectCreation();
    nxatlCComPtr<nxzel::IZelObject> result(&previous);

    EXPECT_EQ(read(storedHost(), result), S_OK);

    // The old object's one reference was released when the result took the new object.
    EXPECT_EQ(previous.refs(), 0);
    EXPECT_EQ(m_object.refs(), 1);
}

TEST_F(CZelSubsetDBObjectTest, ExceptionsFromTheBuildingStepsBecomeErrorCodes) {
    struct Row {
        const char* name;
        // Sets up the row's expectations. It is a function run inside the loop because the mocks
        // are verified and cleared after each row.
        std::function<void()> arrange;
        unsigned long errorCode;
        std::string errorText;
        std::string line;
        // Whether the object existed when the exception came, and so whether the result is
        // expected to hold it.
        bool created;
    };
    const std::string zelText = kZelError.getFullDataAsString();
    const std::string veskxText = kVeskxError.ToString().str();
    const Row rows[] = {
        {"CZelException from the class-name lookup",
         [this] {
             // The return type is spelled out because a lambda that only throws would otherwise be
             // deduced to return void.
             EXPECT_CALL(m_info, getClassName()).WillOnce([]() -> const CZelString {
                 throw kZelError;
             });
         },
         2306, zelText, "CZelSubsetDBObject::getObject--> FAILURE: " + zelText, false},
        {"CVeskxException from the class-name lookup",
         [this] {
             EXPECT_CALL(m_info, getClassName()).WillOnce([]() -> const CZelString {
                 throw kVeskxError;
             });
         },
         2309, veskxText, "CZelSubsetDBObject::getObject--> VESKX exception: " + veskxText, false},
        {"CZelException from the object creation",
         [this] {
             EXPECT_CALL(m_framework, createObject(_))
                 .WillOnce([]() -> nxatlCComPtr<nxzel::IZelObject> { throw kZelError; });
         },
         2306, zelText, "CZelSubsetDBObject::getObject--> FAILURE: " + zelText, false},
        {"CVeskxException from the field conversion",
         [this] {
             // The creation succeeds and the very first setField throws. As one call is expected,
             // carrying on with the second attribute would fail the test.
             expectCreation();
             EXPECT_CALL(m_object, setField(_, _))
                 .WillOnce([](const CZelString&, const CZelString&) { throw kVeskxError; });
         },
         2309, veskxText, "CZelSubsetDBObject::getObject--> VESKX exception: " + veskxText, true},
        {"CZelException from the field conversion",
         [this] {
             expectCreation();
             EXPECT_CALL(m_object, setField(_, _))
                 .WillOnce([](const CZelString&, const CZelString&) { throw kZelError; });
         },
         2306, zelText, "CZelSubsetDBObject::getObject--> FAILURE: " + zelText, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        row.arrange();
        // The previous row's failure overwrote these outputs, so they are set back before each
        // read.
        m_errorCode = 77;
        m_errorText = CZelString("untouched error text");
        m_details = CZelString("untouched details");
        nxatlCComPtr<nxzel::IZelObject> result;

        // This is the value of E_FAIL. The literal is unsigned and the read returns int, so the
        // cast makes it the same negative number.
        EXPECT_EQ(read(storedHost(), result), static_cast<int>(0x80004005u));

        EXPECT_EQ(m_errorCode, row.errorCode);
        EXPECT_EQ(m_errorText.str(), row.errorText);
        // The details describe the stored object even when the lookup of the class name was what
        // failed.
        EXPECT_EQ(m_details, "class=StoredClass id=h1");
        EXPECT_EQ(m_unusedErrorParams, "untouched params");
        // A created object stays in the result: the read does not reset it.
        EXPECT_EQ(result.get(), row.created ? &m_object : nullptr);
        // The failure line is at level 1 and the Enter line at level 3, so a trace level of 1 or 2
        // would show just the failure.
        EXPECT_THAT(m_trace.take(),
                    ElementsAre(CZelTraceRecord{"ZEL", 3, "CZelSubsetDBObject::getObject-->Enter"},
                                CZelTraceRecord{"ZEL", 1, row.line}));
        // Releasing the result brings the count to 0, which shows that the failed read kept no
        // reference of its own. In rows without a created object it was 0 all along.
        result.reset();
        EXPECT_EQ(m_object.refs(), 0);
        ::testing::Mock::VerifyAndClearExpectations(&m_framework);
        ::testing::Mock::VerifyAndClearExpectations(&m_object);
        ::testing::Mock::VerifyAndClearExpectations(&m_info);
    }
}

// Only the trace lines depend on the level: with level 1 off, each caught
// type still sets its own error code and text and the details.
TEST_F(CZelSubsetDBObjectTest, CaughtExceptionWithLevelOneOffWritesNoLineButSetsTheCodes) {
    struct Row {
        const char* name;
        // The function is itself the mock's action, so a row needs no separate setup step.
        std::function<const CZelString()> lookup;
        unsigned long errorCode;
        std::string errorText;
    };
    // The named constants are used here and plain numbers in the table above, so the two tests
    // together tie the constants to 2306 and 2309.
    const Row rows[] = {
        {"CZelException", []() -> const CZelString { throw kZelError; },
         nxzel::CZelSubsetDBObject::kErrZelException, kZelError.getFullDataAsString()},
        {"CVeskxException", []() -> const CZelString { throw kVeskxError; },
         nxzel::CZelSubsetDBObject::kErrVeskxException, kVeskxError.ToString().str()},
    };
    // Level 0 silences the Enter line as well, which is why the trace is expected to be entirely
    // empty.
    m_trace.setLevel(0);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_CALL(m_info, getClassName()).WillOnce(row.lookup);
        m_errorCode = 77;
        m_errorText = CZelString("untouched error text");
        m_details = CZelString("untouched details");
        nxatlCComPtr<nxzel::IZelObject> result;

        EXPECT_EQ(read(storedHost(), result), E_FAIL);

        EXPECT_EQ(m_errorCode, row.errorCode);
        EXPECT_EQ(m_errorText.str(), row.errorText);
        EXPECT_EQ(m_details, "class=StoredClass id=h1");
        EXPECT_EQ(m_unusedErrorParams, "untouched params");
        EXPECT_TRUE(m_trace.take().empty());
        ::testing::Mock::VerifyAndClearExpectations(&m_info);
    }
}

TEST_F(CZelSubsetDBObjectTest, MetaInformationFailureIsOnlyTracedAndTheReadSucceeds) {
    struct Row {
        const char* name;
        // A source for each row, because the second failure comes from the stored object and not
        // from a mock.
        veskx::CObj stored;
        bool zelErrorFromObject;
        std::string line;
    };
    veskx::CObj withoutClass("", "h1");  // the conversion library refuses it
    withoutClass.setAttribute("name", "alpha");
    const Row rows[] = {
        {"CZelException from the object", storedHost(), true,
         "CZelSubsetDBObject::UpdateZelMetaInfoException--> ZEL Exception: " +
             kZelError.getFullDataAsString()},
        {"CVeskxException from the conversion library", withoutClass, false,
         "CZelSubsetDBObject::UpdateZelMetaInfoException--> VESKX exception: VESKX error 3: object "
         "with id 'h1' has no class name"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        expectCreation();
        // In the other row setMetaInfo is left without an expectation, and the conversion
        // library's own exception is what ends the step.
        if (row.zelErrorFromObject) {
            // The first meta call throws, and a second one would exceed the expectation, so the
            // step is given up at once.
            EXPECT_CALL(m_object, setMetaInfo(_, _))
                .WillOnce([](const CZelString&, const CZelString&) { throw kZelError; });
        }
        nxatlCComPtr<nxzel::IZelObject> result;

        EXPECT_EQ(read(row.stored, result), S_OK);

        EXPECT_EQ(result.get(), &m_object);
        // The fields were filled before the meta step, and its failure does not undo them.
        EXPECT_EQ(m_object.real().getField("name"), "alpha");
        // Nothing is written to the error outputs, so unlike the tables above this loop has no
        // need to set them back.
        expectReportingUntouched();
        EXPECT_THAT(m_trace.take(),
                    ElementsAre(CZelTraceRecord{"ZEL", 3, "CZelSubsetDBObject::getObject-->Enter"},
                                CZelTraceRecord{"ZEL", 1, row.line}));
        ::testing::Mock::VerifyAndClearExpectations(&m_framework);
        ::testing::Mock::VerifyAndClearExpectations(&m_object);
    }
}

TEST_F(CZelSubsetDBObjectTest, OtherExceptionsPassWithoutDetailsAndReleaseTheTemporaries) {
    // A standard exception is neither of the two types the plugin turns into codes.
    EXPECT_CALL(m_framework, createObject(_)).WillOnce([]() -> nxatlCComPtr<nxzel::IZelObject> {
        throw std::runtime_error("framework broken");
    });
    nxatlCComPtr<nxzel::IZelObject> result;

    EXPECT_THROW(read(storedHost(), result), std::runtime_error);

    expectReportingUntouched();
    // Creation threw before there was an object to store, so the result is still null.
    EXPECT_EQ(result.get(), nullptr);
    // A reference taken for the duration of the read would show here as a count of 2 if unwinding
    // had not released it.
    EXPECT_EQ(m_framework.refs(), 1);  // the plugin's own reference only
}

}  // namespace
