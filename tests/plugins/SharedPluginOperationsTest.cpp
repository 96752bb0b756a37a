// Writes and removals, which both storage plugins perform alike, checked on each plugin.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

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

std::string heldMemory() {
    return nxzel::Nxzel2VeskxHeldMemory() > 0 ? "> 0" : "0";
}

// A framework object with class, identifier and two fields, as a host
// hands it to updateObject.
void fillHost(MockZelObject& object) {
    object.real().setMetaInfo("id", "h1");
    object.real().setField("name", "alpha");
    object.real().setField("size", "3");
}

veskx::CObj storedHost() {
    veskx::CObj object("Host", "h1");
    object.setAttribute("name", "alpha");
    object.setAttribute("size", "3");
    return object;
}

template <class T>
class SharedPluginOperationsTest : public zeltest::CZelPluginFixture<T> {
  protected:
    int update(const nxatlCComPtr<nxzel::IZelObject>& object) {
        return this->m_plugin->updateObject(object, this->m_errorCode, this->m_unusedErrorParams,
                                            this->m_details, this->m_errorText);
    }
    int remove(const veskx::CObj& object) {
        return this->m_plugin->deleteObject(object, this->m_errorCode, this->m_unusedErrorParams,
                                            this->m_details, this->m_errorText);
    }
    void expectReportingUntouched() {
        EXPECT_EQ(this->m_errorCode, 77u);
        EXPECT_EQ(this->m_errorText, "untouched error text");
        EXPECT_EQ(this->m_details, "untouched details");
        EXPECT_EQ(this->m_unusedErrorParams, "untouched params");
    }
};

using PluginClasses = ::testing::Types<nxzel::CZelFastPass, nxzel::CZelSubsetDBObject>;
TYPED_TEST_SUITE(SharedPluginOperationsTest, PluginClasses);

TYPED_TEST(SharedPluginOperationsTest, WriteStoresTheConvertedObjectThenClearsTheMemory) {
    NiceMock<MockZelObject> object("Host");
    fillHost(object);
    this->expectStoreHandedOut();
    EXPECT_CALL(this->m_store, updateObject(_)).WillOnce([this](veskx::CObj& converted) {
        this->m_log.push_back("updateObject, held memory " + heldMemory());
        EXPECT_EQ(converted, storedHost());
        return S_OK;
    });

    EXPECT_EQ(this->update(nxatlCComPtr<nxzel::IZelObject>(&object)), S_OK);

    EXPECT_THAT(this->m_log, ElementsAre("trace 3 " + this->op("updateObject-->Enter"), "getStore",
                                         "updateObject, held memory > 0",
                                         "store released, held memory > 0, refs 0"));
    EXPECT_EQ(nxzel::Nxzel2VeskxHeldMemory(), 0u);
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
        EXPECT_THROW(nxzel::Nxzel2VeskxConvert(nxatlCComPtr<nxzel::IZelObject>(&object), target),
                     veskx::CVeskxException);
        ASSERT_GT(nxzel::Nxzel2VeskxHeldMemory(), 0u);
        nxzel::Nxzel2VeskxClearMemory();
    }

    const int code = this->update(nxatlCComPtr<nxzel::IZelObject>(&object));

    EXPECT_LT(code, 0);
    EXPECT_EQ(this->m_errorCode, nxzel::kZelErrWriteConversion);
    EXPECT_NE(this->m_errorText, "untouched error text");
    EXPECT_EQ(this->m_details, "untouched details");  // a failed write fills no details
    EXPECT_EQ(nxzel::Nxzel2VeskxHeldMemory(), 0u);
    EXPECT_THAT(this->m_log, ElementsAre("trace 3 " + this->op("updateObject-->Enter")));
}

TYPED_TEST(SharedPluginOperationsTest, StoreThatCannotWriteMakesTheWriteThrowAfterClearingMemory) {
    NiceMock<MockZelObject> object("Host");
    fillHost(object);
    this->expectStoreHandedOut();
    EXPECT_CALL(this->m_store, updateObject(_)).WillOnce([this](veskx::CObj&) -> nxRESULT {
        this->m_log.push_back("updateObject, held memory " + heldMemory());
        throw nxzel::CZelException(nxzel::eZelStoreFailure, "ZEL_STORE_FAILURE", "disk full",
                                   "test", 1, nullptr);
    });

    EXPECT_THROW(this->update(nxatlCComPtr<nxzel::IZelObject>(&object)), nxzel::CZelException);

    EXPECT_THAT(this->m_log, ElementsAre("trace 3 " + this->op("updateObject-->Enter"), "getStore",
                                         "updateObject, held memory > 0",
                                         "store released, held memory > 0, refs 0"));
    EXPECT_EQ(nxzel::Nxzel2VeskxHeldMemory(), 0u);
    EXPECT_EQ(object.refs(), 0);
}

TYPED_TEST(SharedPluginOperationsTest, ExceptionFromTheStoreAccessorStillClearsTheMemory) {
    NiceMock<MockZelObject> object("Host");
    fillHost(object);
    EXPECT_CALL(this->m_storeRef, getStore())
        .WillOnce([]() -> nxatlCComPtr<nxzel::IZelObjectStore> {
            throw std::runtime_error("store gone");
        });

    EXPECT_THROW(this->update(nxatlCComPtr<nxzel::IZelObject>(&object)), std::runtime_error);

    EXPECT_EQ(nxzel::Nxzel2VeskxHeldMemory(), 0u);
    EXPECT_EQ(object.refs(), 0);
}

TYPED_TEST(SharedPluginOperationsTest, RemovalReturnsTheStoresSuccessAndFillsNoDetails) {
    this->expectStoreHandedOut();
    EXPECT_CALL(this->m_store, removeObject(_)).WillOnce([this](const veskx::CObj& object) {
        this->m_log.push_back("removeObject " + object.getClassName() + "/" + object.getId());
        return S_OK;
    });

    EXPECT_EQ(this->remove(storedHost()), S_OK);

    EXPECT_THAT(this->m_log,
                ElementsAre("trace 3 " + this->op("deleteObject-->Enter"), "getStore",
                            "removeObject Host/h1", "store released, held memory 0, refs 0"));
    this->expectReportingUntouched();
}

TYPED_TEST(SharedPluginOperationsTest, FailedRemovalTracesAndFillsTheDetailsOfTheStoredObject) {
    this->expectStoreHandedOut();
    EXPECT_CALL(this->m_store, removeObject(_)).WillOnce(Return(S_FALSE));  // nothing stored

    const int code = this->remove(storedHost());

    EXPECT_LT(code, 0);
    EXPECT_EQ(this->m_errorCode, nxzel::kZelErrRemoval);
    EXPECT_NE(this->m_errorText, "untouched error text");
    EXPECT_EQ(this->m_details, "class=Host id=h1");
    EXPECT_EQ(this->m_unusedErrorParams, "untouched params");
    EXPECT_THAT(this->m_log,
                ElementsAre("trace 3 " + this->op("deleteObject-->Enter"), "getStore",
                            "store released, held memory 0, refs 0",
                            "trace 3 " + this->op("deleteObject-->Failed deleting object")));
}

// Which lines a write and a failed removal write at each trace level.
TYPED_TEST(SharedPluginOperationsTest, LinesAppearOnlyFromTheirLevelOn) {
    struct Row {
        int level;
        bool expectLines;
    };
    for (const Row row : {Row{0, false}, Row{2, false}, Row{3, true}, Row{9, true}}) {
        SCOPED_TRACE(row.level);
        this->m_trace.setLevel(row.level);
        NiceMock<MockZelObject> object("Host");
        fillHost(object);
        EXPECT_CALL(this->m_storeRef, getStore()).WillRepeatedly([this] {
            return zeltest::ref<nxzel::IZelObjectStore>(&this->m_store);
        });
        EXPECT_CALL(this->m_store, updateObject(_)).WillOnce(Return(S_OK));
        EXPECT_CALL(this->m_store, removeObject(_)).WillOnce(Return(S_FALSE));

        EXPECT_EQ(this->update(nxatlCComPtr<nxzel::IZelObject>(&object)), S_OK);
        EXPECT_LT(this->remove(storedHost()), 0);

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
    nxzel::IZelObjectStoragePlugin* plugin = nullptr;
    ASSERT_EQ(TypeParam::_CreatorClass::CreateInstance(nullptr, nxzel::IID_IZelObjectStoragePlugin,
                                                       reinterpret_cast<void**>(&plugin)),
              S_OK);
    plugin->Release();
    const std::string name = zeltest::CZelPluginTraits<TypeParam>::kName;
    EXPECT_THAT(this->m_trace.take(),
                ElementsAre(CZelTraceRecord{"ZEL", 3, name + "::" + name + "-->c'tor"},
                            CZelTraceRecord{"ZEL", 3, name + "::~" + name + "-->d'tor"}));
}

}  // namespace
