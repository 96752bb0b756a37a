// Writes and removals, which both storage plugins perform alike, checked on each plugin.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "ZelPluginFixture.h"
#include "nxzelclient/CZelException.h"
#include "nxzelserverhandlers/CZelObjectStorageBasePlugin.h"
#include "plugins/CZelFastPass.h"
#include "plugins/CZelSubsetDBObject.h"
#include "vesk2zel/Vesk2Zel.h"
#include "veskx/CVeskxException.h"

namespace {

using nxzel::CZelString;
using ::testing::_;
using ::testing::ElementsAre;
using ::testing::NiceMock;
using ::testing::Return;
using zeltest::CZelTraceRecord;
using zeltest::MockZelObject;

// Reduces the held amount to zero or not zero, so the expected logs don't depend on how much a
// conversion keeps. The wording matches the fixture's "store released" entry.
std::string heldMemory() {
    return nxzel::Nxzel2VeskxHeldMemory() > 0 ? "> 0" : "0";
}

// A framework object with class, identifier and two fields, as a host
// hands it to updateObject.
void fillHost(MockZelObject& object) {
    // The values go in through real() and are read back through the mock when updateObject
    // converts it. They have to agree with storedHost, which the write test compares with the
    // converted object.
    object.real().setMetaInfo("id", "h1");
    object.real().setField("name", "alpha");
    object.real().setField("size", "3");
}

// The stored counterpart of fillHost. Its class and identifier also produce the "class=Host id=h1"
// that the failed removals expect in their details.
veskx::CObj storedHost() {
    veskx::CObj object("Host", "h1");
    object.setAttribute("name", "alpha");
    object.setAttribute("size", "3");
    return object;
}

// The base class depends on T, so its members are not found by plain name lookup in a template.
// That is why they are reached through "this->" here and in every typed test.
template <class T>
class SharedPluginOperationsTest : public zeltest::CZelPluginFixture<T> {
  protected:
    // Passes the fixture's preset reporting members, so after the call a test can tell from them
    // what the plugin filled in and what it left alone.
    int update(const nxatlCComPtr<nxzel::IZelObject>& object) {
        return this->m_plugin->updateObject(object, this->m_errorCode, this->m_unusedErrorParams,
                                            this->m_details, this->m_errorText);
    }
    int remove(const veskx::CObj& object) {
        return this->m_plugin->deleteObject(object, this->m_errorCode, this->m_unusedErrorParams,
                                            this->m_details, this->m_errorText);
    }
    // The four values repeat the fixture's presets and must change together with them. A test that
    // has already had a failing call on the same fixture can't use this without presetting them
    // again.
    void expectReportingUntouched() {
        EXPECT_EQ(this->m_errorCode, 77u);
        EXPECT_EQ(this->m_errorText, "untouched error text");
        EXPECT_EQ(this->m_details, "untouched details");
        EXPECT_EQ(this->m_unusedErrorParams, "untouched params");
    }
};

using PluginClasses = ::testing::Types<nxzel::CZelFastPass, nxzel::CZelSubsetDBObject>;
// Each test below runs once per plugin class. Texts that differ between the two only by class name
// are built with op(), for example "CZelFastPass::updateObject-->Enter".
TYPED_TEST_SUITE(SharedPluginOperationsTest, PluginClasses);

TYPED_TEST(SharedPluginOperationsTest, WriteStoresTheConvertedObjectThenClearsTheMemory) {
    NiceMock<MockZelObject> object("Host");
    fillHost(object);
    this->expectStoreHandedOut();
    EXPECT_CALL(this->m_store, updateObject(_)).WillOnce([this](veskx::CObj& converted) {
        this->m_log.push_back("updateObject, held memory " + heldMemory());
        // The comparison is made inside the call, while the converted object is certain to exist;
        // the reference is not kept for later.
        EXPECT_EQ(converted, storedHost());
        return S_OK;
    });

    EXPECT_EQ(this->update(nxatlCComPtr<nxzel::IZelObject>(&object)), S_OK);

    // The order matters here: the store is released while the conversion memory is still held, and
    // the memory is cleared only after that. The zero checked next therefore comes from a step
    // after the release.
    EXPECT_THAT(this->m_log, ElementsAre("trace 3 " + this->op("updateObject-->Enter"), "getStore",
                                         "updateObject, held memory > 0",
                                         "store released, held memory > 0, refs 0"));
    EXPECT_EQ(nxzel::Nxzel2VeskxHeldMemory(), 0u);
    // The object is a local variable, so its count has to be back at zero before the test returns;
    // a reference kept by the plugin would outlive it.
    EXPECT_EQ(object.refs(), 0);
    this->expectReportingUntouched();
}

TYPED_TEST(SharedPluginOperationsTest, FailedConversionClearsTheMemoryAndLeavesTheStoreAlone) {
    NiceMock<MockZelObject> object("Host");
    fillHost(object);
    object.real().setField("bad,name", "x");  // not a valid attribute name
    {
        // What a conversion of this object leaves behind when nobody clears it.
        veskx::CObj target;
        // Converting directly first shows that this object does leave memory behind. Without that
        // proof, the zero after update could just mean that nothing had been kept.
        EXPECT_THROW(nxzel::Nxzel2VeskxConvert(nxatlCComPtr<nxzel::IZelObject>(&object), target),
                     veskx::CVeskxException);
        ASSERT_GT(nxzel::Nxzel2VeskxHeldMemory(), 0u);
        // Clears what the direct conversion left, so that update starts from zero and the later
        // check concerns its own memory only.
        nxzel::Nxzel2VeskxClearMemory();
    }
    // The expected text comes from provoking the same refusal on a bare object, so the test does
    // not spell out the message. If the probe did not throw, the string would stay empty.
    std::string conversionError;
    try {
        veskx::CObj probe;
        probe.setAttribute("bad,name", "x");
    } catch (const veskx::CVeskxException& e) {
        conversionError = e.ToString().str();
    }

    const int code = this->update(nxatlCComPtr<nxzel::IZelObject>(&object));

    EXPECT_EQ(code, E_FAIL);
    EXPECT_EQ(this->m_errorCode, nxzel::kZelErrWriteConversion);
    EXPECT_EQ(this->m_errorText.str(), conversionError);
    EXPECT_EQ(this->m_details, "untouched details");  // a failed write fills no details
    EXPECT_EQ(nxzel::Nxzel2VeskxHeldMemory(), 0u);
    // No "getStore" entry may follow: the conversion comes before the store is asked for, so a
    // failed one never reaches it. The strict store reference would report such a call as well.
    EXPECT_THAT(this->m_log, ElementsAre("trace 3 " + this->op("updateObject-->Enter")));
}

TYPED_TEST(SharedPluginOperationsTest, StoreThatCannotWriteMakesTheWriteThrowAfterClearingMemory) {
    NiceMock<MockZelObject> object("Host");
    fillHost(object);
    this->expectStoreHandedOut();
    // The return type has to be written out, because a body that only throws would be deduced as
    // void and would not fit the mocked method.
    EXPECT_CALL(this->m_store, updateObject(_)).WillOnce([this](veskx::CObj&) -> nxRESULT {
        this->m_log.push_back("updateObject, held memory " + heldMemory());
        throw nxzel::CZelException(nxzel::eZelStoreFailure, "ZEL_STORE_FAILURE", "disk full",
                                   "test", 1, nullptr);
    });

    EXPECT_THROW(this->update(nxatlCComPtr<nxzel::IZelObject>(&object)), nxzel::CZelException);

    // The same four entries as for a successful write: unwinding releases the store first and the
    // memory goes afterwards.
    EXPECT_THAT(this->m_log, ElementsAre("trace 3 " + this->op("updateObject-->Enter"), "getStore",
                                         "updateObject, held memory > 0",
                                         "store released, held memory > 0, refs 0"));
    EXPECT_EQ(nxzel::Nxzel2VeskxHeldMemory(), 0u);
    EXPECT_EQ(object.refs(), 0);
}

TYPED_TEST(SharedPluginOperationsTest, StoreReferenceWithoutAStoreRefusesTheWrite) {
    NiceMock<MockZelObject> object("Host");
    fillHost(object);
    // Set directly and not through expectStoreHandedOut, because the reference answers with an
    // empty pointer and there is no store to log a release for.
    EXPECT_CALL(this->m_storeRef, getStore()).WillOnce([this] {
        this->m_log.push_back("getStore");
        return nxatlCComPtr<nxzel::IZelObjectStore>();
    });

    EXPECT_EQ(this->update(nxatlCComPtr<nxzel::IZelObject>(&object)), E_POINTER);

    EXPECT_EQ(this->m_errorCode, nxzel::kZelErrNoFramework);
    // A refused write names the plugin class in its text, while a refused removal names
    // CZelObjectStorageBasePlugin. It also leaves the details alone, which a removal fills.
    EXPECT_EQ(this->m_errorText.str(), this->op("updateObject-->no store"));
    EXPECT_EQ(this->m_details, "untouched details");
    EXPECT_EQ(nxzel::Nxzel2VeskxHeldMemory(), 0u);
    EXPECT_EQ(object.refs(), 0);
}

TYPED_TEST(SharedPluginOperationsTest, ExceptionFromTheStoreAccessorStillClearsTheMemory) {
    NiceMock<MockZelObject> object("Host");
    fillHost(object);
    // Conversion has already run when the store is asked for, so this throw leaves with memory
    // held and no store reference to release.
    EXPECT_CALL(this->m_storeRef, getStore())
        .WillOnce([]() -> nxatlCComPtr<nxzel::IZelObjectStore> {
            throw std::runtime_error("store gone");
        });

    EXPECT_THROW(this->update(nxatlCComPtr<nxzel::IZelObject>(&object)), std::runtime_error);

    EXPECT_EQ(nxzel::Nxzel2VeskxHeldMemory(), 0u);
    EXPECT_EQ(object.refs(), 0);
}

// The store's answer to an update is not looked at: a store reports a lost
// write by throwing, so a code it returns changes nothing.
TYPED_TEST(SharedPluginOperationsTest, StoreUpdateCodeWithoutThrowingLeavesTheWriteAsConverted) {
    // Two failure codes and S_FALSE, a success code other than S_OK. All three must end in S_OK
    // with the reporting arguments as they were.
    for (const nxRESULT answer : {E_FAIL, E_UNEXPECTED, S_FALSE}) {
        SCOPED_TRACE(answer);
        NiceMock<MockZelObject> object("Host");
        fillHost(object);
        this->expectStoreHandedOut();
        EXPECT_CALL(this->m_store, updateObject(_)).WillOnce(Return(answer));

        EXPECT_EQ(this->update(nxatlCComPtr<nxzel::IZelObject>(&object)), S_OK);

        EXPECT_EQ(nxzel::Nxzel2VeskxHeldMemory(), 0u);
        EXPECT_EQ(this->m_store.refs(), 0);
        this->expectReportingUntouched();
        ::testing::Mock::VerifyAndClearExpectations(&this->m_storeRef);
        ::testing::Mock::VerifyAndClearExpectations(&this->m_store);
    }
}

// An exception that the conversion does not turn into a code (it is neither
// of the framework's two types) leaves the write, and the memory that the
// conversion had filled before it is cleared on the way out.
TYPED_TEST(SharedPluginOperationsTest, ExceptionInsideTheConversionStillClearsTheMemory) {
    NiceMock<MockZelObject> object("Host");
    fillHost(object);
    std::size_t heldWhenThrown = 0;
    EXPECT_CALL(object, getFields())
        .WillOnce([&heldWhenThrown]() -> std::vector<nxzel::CZelNameValue> {
            // Read at the moment of the throw, since by the time update has returned control the
            // memory is already cleared and nothing would show that it was ever filled.
            heldWhenThrown = nxzel::Nxzel2VeskxHeldMemory();
            throw std::runtime_error("fields unreadable");
        });

    EXPECT_THROW(this->update(nxatlCComPtr<nxzel::IZelObject>(&object)), std::runtime_error);

    EXPECT_GT(heldWhenThrown, 0u) << "the class and identifier were kept before the fields";
    EXPECT_EQ(nxzel::Nxzel2VeskxHeldMemory(), 0u);
    EXPECT_EQ(object.refs(), 0);
    this->expectReportingUntouched();
    EXPECT_THAT(this->m_log, ElementsAre("trace 3 " + this->op("updateObject-->Enter")));
}

TYPED_TEST(SharedPluginOperationsTest, RemovalReturnsTheStoresSuccessAndFillsNoDetails) {
    this->expectStoreHandedOut();
    EXPECT_CALL(this->m_store, removeObject(_)).WillOnce([this](const veskx::CObj& object) {
        this->m_log.push_back("removeObject " + object.getClassName() + "/" + object.getId());
        return S_OK;
    });

    EXPECT_EQ(this->remove(storedHost()), S_OK);

    // Held memory is 0 at the release, unlike in a write, because a removal passes the stored
    // object on without converting it.
    EXPECT_THAT(this->m_log,
                ElementsAre("trace 3 " + this->op("deleteObject-->Enter"), "getStore",
                            "removeObject Host/h1", "store released, held memory 0, refs 0"));
    this->expectReportingUntouched();
}

TYPED_TEST(SharedPluginOperationsTest, FailedRemovalTracesAndFillsTheDetailsOfTheStoredObject) {
    this->expectStoreHandedOut();
    EXPECT_CALL(this->m_store, removeObject(_)).WillOnce(Return(S_FALSE));  // nothing stored

    const int code = this->remove(storedHost());

    // S_FALSE counts as success by COM rules, but here it means nothing was removed, so the plugin
    // turns it into E_FAIL with the removal error code.
    EXPECT_EQ(code, E_FAIL);
    EXPECT_EQ(this->m_errorCode, nxzel::kZelErrRemoval);
    EXPECT_EQ(this->m_errorText,
              "CZelObjectStorageBasePlugin::removeObject-->no stored object class=Host id=h1");
    EXPECT_EQ(this->m_details, "class=Host id=h1");
    EXPECT_EQ(this->m_unusedErrorParams, "untouched params");
    // The failure line comes after the store's release: the base class's removal has finished and
    // let go of the store before the plugin traces the result.
    EXPECT_THAT(this->m_log,
                ElementsAre("trace 3 " + this->op("deleteObject-->Enter"), "getStore",
                            "store released, held memory 0, refs 0",
                            "trace 3 " + this->op("deleteObject-->Failed deleting object")));
}

// Each failed removal comes back with the base class's own result code,
// error code and text, and the details of the stored object.
TYPED_TEST(SharedPluginOperationsTest, FailedRemovalsKeepTheBaseClassesExactReport) {
    struct Row {
        const char* what;
        std::function<void()> arrange;
        int code;
        unsigned long errorCode;
        std::string errorText;
    };
    const Row rows[] = {
        {"the store answers a failure",
         [this] {
             this->expectStoreHandedOut();
             // E_UNEXPECTED is 0x8000FFFF. The caller gets E_FAIL, and the store's own answer
             // survives only as that hexadecimal number in the error text.
             EXPECT_CALL(this->m_store, removeObject(_)).WillOnce(Return(E_UNEXPECTED));
         },
         E_FAIL, nxzel::kZelErrRemoval,
         "CZelObjectStorageBasePlugin::removeObject-->the store answered 0x8000FFFF for "
         "class=Host id=h1"},
        {"the store reference has no store",
         [this] {
             EXPECT_CALL(this->m_storeRef, getStore())
                 .WillOnce(Return(nxatlCComPtr<nxzel::IZelObjectStore>()));
         },
         E_POINTER, nxzel::kZelErrNoFramework,
         "CZelObjectStorageBasePlugin::removeObject-->no store"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        row.arrange();
        // The first row overwrites these three, so they are preset again; otherwise the second row
        // could pass on leftovers. The unused parameters need no reset, since the check below
        // shows that no row changes them.
        this->m_errorCode = 77;
        this->m_errorText = CZelString("untouched error text");
        this->m_details = CZelString("untouched details");

        EXPECT_EQ(this->remove(storedHost()), row.code);

        EXPECT_EQ(this->m_errorCode, row.errorCode);
        EXPECT_EQ(this->m_errorText.str(), row.errorText);
        EXPECT_EQ(this->m_details, "class=Host id=h1");
        EXPECT_EQ(this->m_unusedErrorParams, "untouched params");
        // Complete records are compared, so the "ZEL" tag and the level count as well as the text.
        // Taking them also empties the capture for the next row.
        EXPECT_THAT(this->m_trace.take(),
                    ElementsAre(CZelTraceRecord{"ZEL", 3, this->op("deleteObject-->Enter")},
                                CZelTraceRecord{
                                    "ZEL", 3, this->op("deleteObject-->Failed deleting object")}));
        ::testing::Mock::VerifyAndClearExpectations(&this->m_storeRef);
        ::testing::Mock::VerifyAndClearExpectations(&this->m_store);
    }
}

// Which lines a write and a failed removal write at each trace level.
TYPED_TEST(SharedPluginOperationsTest, LinesAppearOnlyFromTheirLevelOn) {
    struct Row {
        int level;
        bool expectLines;
    };
    // Levels 2 and 3 are the two sides of the threshold; 0 and 9 show that nothing changes further
    // away from it.
    for (const Row row : {Row{0, false}, Row{2, false}, Row{3, true}, Row{9, true}}) {
        SCOPED_TRACE(row.level);
        this->m_trace.setLevel(row.level);
        NiceMock<MockZelObject> object("Host");
        fillHost(object);
        // The write and the removal each ask for the store, so one pass makes two calls, which the
        // single-use expectation of expectStoreHandedOut would not allow.
        EXPECT_CALL(this->m_storeRef, getStore()).WillRepeatedly([this] {
            return zeltest::ref<nxzel::IZelObjectStore>(&this->m_store);
        });
        EXPECT_CALL(this->m_store, updateObject(_)).WillOnce(Return(S_OK));
        EXPECT_CALL(this->m_store, removeObject(_)).WillOnce(Return(S_FALSE));

        EXPECT_EQ(this->update(nxatlCComPtr<nxzel::IZelObject>(&object)), S_OK);
        EXPECT_EQ(this->remove(storedHost()), E_FAIL);

        if (row.expectLines) {
            EXPECT_THAT(
                this->m_trace.take(),
                ElementsAre(
                    CZelTraceRecord{"ZEL", 3, this->op("updateObject-->Enter")},
                    CZelTraceRecord{"ZEL", 3, this->op("deleteObject-->Enter")},
                    CZelTraceRecord{"ZEL", 3, this->op("deleteObject-->Failed deleting object")}));
        } else {
            EXPECT_TRUE(this->m_trace.take().empty());
        }
        EXPECT_EQ(this->m_details, "class=Host id=h1");  // whatever the level
        ::testing::Mock::VerifyAndClearExpectations(&this->m_storeRef);
        ::testing::Mock::VerifyAndClearExpectations(&this->m_store);
    }
}

// Plugin objects come and go with their level-3 construction and
// destruction lines.
TYPED_TEST(SharedPluginOperationsTest, ConstructionAndDestructionAreTraced) {
    // A second plugin beside the fixture's own. SetUp has already emptied the capture, so the
    // lines taken below belong to this one alone.
    nxzel::IZelObjectStoragePlugin* plugin = nullptr;
    ASSERT_EQ(TypeParam::_CreatorClass::CreateInstance(nullptr, nxzel::IID_IZelObjectStoragePlugin,
                                                       reinterpret_cast<void**>(&plugin)),
              S_OK);
    // The creator handed out the only reference, so this release destroys the plugin and writes
    // the destruction line, for example "CZelFastPass::~CZelFastPass-->d'tor".
    plugin->Release();
    const std::string name = zeltest::CZelPluginTraits<TypeParam>::kName;
    EXPECT_THAT(this->m_trace.take(),
                ElementsAre(CZelTraceRecord{"ZEL", 3, name + "::" + name + "-->c'tor"},
                            CZelTraceRecord{"ZEL", 3, name + "::~" + name + "-->d'tor"}));
}

}  // namespace
