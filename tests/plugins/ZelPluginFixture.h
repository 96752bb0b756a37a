// A plugin object created by its class's creator and attached to strict mocks of the framework and
// the store.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "nxsrvis/nxatlCComPtr.h"
#include "nxzelserverhandlers/IZelObjectStoragePlugin.h"
#include "plugins/CZelFastPass.h"
#include "plugins/CZelSubsetDBObject.h"
#include "srvis/xpcom/xpATL/Atlbase.h"
#include "support/ZelFrameworkMocks.h"
#include "support/ZelTestCaptures.h"
#include "vesk2zel/Vesk2Zel.h"

namespace zeltest {

template <class T>
struct CZelPluginTraits;
template <>
struct CZelPluginTraits<nxzel::CZelFastPass> {
    static constexpr const char* kName = "CZelFastPass";
};
template <>
struct CZelPluginTraits<nxzel::CZelSubsetDBObject> {
    static constexpr const char* kName = "CZelSubsetDBObject";
};

// The plugin under test lives between SetUp and TearDown; every fake must be
// back at zero references once it is gone. Trace lines and the fakes'
// calls go into one event log, so tests can check order across them.
template <class T>
class CZelPluginFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        m_trace.setListener([this](const CZelTraceRecord& line) {
            m_log.push_back("trace " + std::to_string(line.level) + " " + line.text);
        });
        ASSERT_EQ(T::_CreatorClass::CreateInstance(nullptr, nxzel::IID_IZelObjectStoragePlugin,
                                                   reinterpret_cast<void**>(&m_plugin)),
                  S_OK);
        EXPECT_CALL(m_framework, getContext()).WillOnce(::testing::Return(nullptr));
        EXPECT_CALL(m_framework, getStoreRef()).WillOnce([this] {
            return ref<nxzel::IZelObjectStoreRef>(&m_storeRef);
        });
        ASSERT_EQ(m_plugin->setZelFramework(ref<nxzel::IZelFramework>(&m_framework)), S_OK);
        ::testing::Mock::VerifyAndClearExpectations(&m_framework);
        m_log.clear();
        m_trace.take();
    }
    void TearDown() override {
        if (m_plugin != nullptr) {
            EXPECT_EQ(m_plugin->Release(), 0u);
        }
        m_plugin = nullptr;
        EXPECT_EQ(m_framework.refs(), 0);
        EXPECT_EQ(m_storeRef.refs(), 0);
        EXPECT_EQ(m_store.refs(), 0);
        EXPECT_EQ(nxatlModule.GetLockCount(), 0);
        EXPECT_EQ(nxzel::Nxzel2VeskxHeldMemory(), 0u);
        nxzel::Nxzel2VeskxClearMemory();  // so one failure does not spill into the next test
        m_trace.setListener(nullptr);
    }

    // The store reference hands out the store, logging both ends of the
    // temporary reference.
    void expectStoreHandedOut() {
        m_store.onRelease([this](long refs) {
            m_log.push_back("store released, held memory " +
                            std::string(nxzel::Nxzel2VeskxHeldMemory() > 0 ? "> 0" : "0") +
                            ", refs " + std::to_string(refs));
        });
        EXPECT_CALL(m_storeRef, getStore()).WillOnce([this] {
            m_log.push_back("getStore");
            return ref<nxzel::IZelObjectStore>(&m_store);
        });
    }

    static std::string op(const char* name) {
        return std::string(CZelPluginTraits<T>::kName) + "::" + name;
    }

    CZelEventLog m_log;
    CZelTraceCapture m_trace{4};
    CZelAssertCapture m_asserts;
    ::testing::StrictMock<MockZelFramework> m_framework;
    ::testing::StrictMock<MockZelObjectStoreRef> m_storeRef;
    ::testing::StrictMock<MockZelObjectStore> m_store;
    nxzel::IZelObjectStoragePlugin* m_plugin = nullptr;

    // Reporting arguments, preset so that a change shows.
    unsigned long m_errorCode = 77;
    nxzel::CZelString m_unusedErrorParams{"untouched params"};
    nxzel::CZelString m_details{"untouched details"};
    nxzel::CZelString m_errorText{"untouched error text"};
};

}  // namespace zeltest
