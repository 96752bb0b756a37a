// GoogleMock mocks and counting fakes of the framework, the store, framework objects and XML
// views, with real reference counts; the one set every test folder uses.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "nxsrvis/nxatlCComPtr.h"
#include "nxzelclient/CZelString.h"
#include "nxzelclient/IZelObject.h"
#include "nxzelserver/CZelVirtualObjectInfo.h"
#include "nxzelserverhandlers/CZelFrameworkFactory.h"
#include "nxzelserverhandlers/IZelFramework.h"
#include "nxzelserverhandlers/IZelObjectStore.h"
#include "veskx/CObj.h"

namespace zeltest {

// One log of what the fakes saw, in order, shared by all fakes of a test.
using CZelEventLog = std::vector<std::string>;

// Reference counting for a fake interface: AddRef and Release keep a real
// count (the test owns the object, so nothing is deleted), and a release
// below zero fails the test. QueryInterface answers nxIUnknown and iid. The
// count is atomic, so fakes may be shared by threads; the release callback
// is set before any thread starts.
template <class I>
class CZelCounted : public I {
  public:
    explicit CZelCounted(const tag_nxGUID& iid) : m_iid(iid) {}

    nxRESULT QueryInterface(const tag_nxGUID& riid, void** ppv) override {
        if (ppv == nullptr)
            return E_POINTER;
        *ppv = nullptr;
        if (!(riid == IID_nxIUnknown) && !(riid == m_iid))
            return E_NOINTERFACE;
        *ppv = static_cast<I*>(this);
        AddRef();
        return S_OK;
    }
    unsigned long AddRef() override { return static_cast<unsigned long>(++m_refs); }
    unsigned long Release() override {
        const long refs = --m_refs;
        EXPECT_GE(refs, 0) << "released more often than referenced";
        if (m_onRelease)
            m_onRelease(refs);
        return static_cast<unsigned long>(refs);
    }

    long refs() const { return m_refs.load(); }
    // Called after each Release with the new count.
    void onRelease(std::function<void(long)> callback) { m_onRelease = std::move(callback); }

  private:
    tag_nxGUID m_iid;
    std::atomic<long> m_refs{0};
    std::function<void(long)> m_onRelease;
};

// An unknown object that counts its references and answers no interface at
// all, not even nxIUnknown.
class CZelFakeUnknown : public CZelCounted<nxIUnknown> {
  public:
    CZelFakeUnknown() : CZelCounted(IID_nxIUnknown) {}
    nxRESULT QueryInterface(const tag_nxGUID&, void** ppv) override {
        if (ppv == nullptr)
            return E_POINTER;
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
};

class MockZelObjectXmlView : public CZelCounted<nxzel::IZelObjectXmlView> {
  public:
    MockZelObjectXmlView() : CZelCounted(nxzel::IID_IZelObjectXmlView) {}
    MOCK_METHOD(nxzel::CZelString, getXmlText, (), (override));
};

// A framework object. Made without a class name, its operations answer
// GoogleMock's default values until a test arranges otherwise. Made with a
// class name, its data operations go by default to a real framework object
// of that class, so the conversion library works on it as on any object,
// and the setters are logged to log when one is given; tests override
// single operations either way.
class MockZelObject : public CZelCounted<nxzel::IZelObject> {
  public:
    MockZelObject() : CZelCounted(nxzel::IID_IZelObject) {}
    explicit MockZelObject(const nxzel::CZelString& className, CZelEventLog* log = nullptr)
        : CZelCounted(nxzel::IID_IZelObject), m_real(nxzel::CreateZelFrameworkObject(className)) {
        using ::testing::_;
        ON_CALL(*this, getClassName()).WillByDefault([this] { return m_real->getClassName(); });
        ON_CALL(*this, setField(_, _))
            .WillByDefault([this, log](const nxzel::CZelString& n, const nxzel::CZelString& v) {
                if (log)
                    log->push_back(std::string("setField ") + n.c_str());
                m_real->setField(n, v);
            });
        ON_CALL(*this, hasField(_)).WillByDefault([this](const nxzel::CZelString& n) {
            return m_real->hasField(n);
        });
        ON_CALL(*this, getField(_)).WillByDefault([this](const nxzel::CZelString& n) {
            return m_real->getField(n);
        });
        ON_CALL(*this, getFields()).WillByDefault([this] { return m_real->getFields(); });
        ON_CALL(*this, setMetaInfo(_, _))
            .WillByDefault([this, log](const nxzel::CZelString& n, const nxzel::CZelString& v) {
                if (log)
                    log->push_back(std::string("setMetaInfo ") + n.c_str());
                m_real->setMetaInfo(n, v);
            });
        ON_CALL(*this, hasMetaInfo(_)).WillByDefault([this](const nxzel::CZelString& n) {
            return m_real->hasMetaInfo(n);
        });
        ON_CALL(*this, getMetaInfo(_)).WillByDefault([this](const nxzel::CZelString& n) {
            return m_real->getMetaInfo(n);
        });
        ON_CALL(*this, getMetaInfos()).WillByDefault([this] { return m_real->getMetaInfos(); });
    }

    MOCK_METHOD(nxzel::CZelString, getClassName, (), (const, override));
    MOCK_METHOD(void, setField, (const nxzel::CZelString&, const nxzel::CZelString&), (override));
    MOCK_METHOD(bool, hasField, (const nxzel::CZelString&), (const, override));
    MOCK_METHOD(nxzel::CZelString, getField, (const nxzel::CZelString&), (const, override));
    MOCK_METHOD(std::vector<nxzel::CZelNameValue>, getFields, (), (const, override));
    MOCK_METHOD(void, setMetaInfo, (const nxzel::CZelString&, const nxzel::CZelString&),
                (override));
    MOCK_METHOD(bool, hasMetaInfo, (const nxzel::CZelString&), (const, override));
    MOCK_METHOD(nxzel::CZelString, getMetaInfo, (const nxzel::CZelString&), (const, override));
    MOCK_METHOD(std::vector<nxzel::CZelNameValue>, getMetaInfos, (), (const, override));
    MOCK_METHOD(nxatlCComPtr<nxzel::IZelObjectXmlView>, getXmlView, (), (override));

    // The object behind the default actions; only for one made with a class
    // name.
    nxzel::IZelObject& real() { return *m_real; }

  private:
    nxatlCComPtr<nxzel::IZelObject> m_real;
};

class MockZelObjectStore : public CZelCounted<nxzel::IZelObjectStore> {
  public:
    MockZelObjectStore() : CZelCounted(nxzel::IID_IZelObjectStore) {}
    MOCK_METHOD(nxRESULT, updateObject, (veskx::CObj&), (override));
    MOCK_METHOD(nxRESULT, removeObject, (const veskx::CObj&), (override));
    MOCK_METHOD(std::optional<veskx::CObj>, findObject, (const std::string&, const std::string&),
                (override));
    MOCK_METHOD(std::vector<veskx::CObj>, listObjects, (), (override));
};

class MockZelObjectStoreRef : public CZelCounted<nxzel::IZelObjectStoreRef> {
  public:
    MockZelObjectStoreRef() : CZelCounted(nxzel::IID_IZelObjectStoreRef) {}
    MOCK_METHOD(nxatlCComPtr<nxzel::IZelObjectStore>, getStore, (), (override));
};

class MockZelFramework : public CZelCounted<nxzel::IZelFramework> {
  public:
    MockZelFramework() : CZelCounted(nxzel::IID_IZelFramework) {}
    MOCK_METHOD(nxatlCComPtr<nxzel::IZelObject>, createObject, (const nxzel::CZelString&),
                (override));
    MOCK_METHOD(nxatlCComPtr<nxIUnknown>, getContext, (), (override));
    MOCK_METHOD(nxatlCComPtr<nxzel::IZelObjectStoreRef>, getStoreRef, (), (override));
};

// Virtual-object information whose class-name lookup a test controls.
class MockZelVirtualObjectInfo : public nxzel::CZelVirtualObjectInfo {
  public:
    MockZelVirtualObjectInfo() : CZelVirtualObjectInfo("unused", "unused") {}
    MOCK_METHOD(const nxzel::CZelString, getClassName, (), (const, override));
};

// A new reference to a fake, as the fakes' operations return it.
template <class I>
nxatlCComPtr<I> ref(I* p) {
    return nxatlCComPtr<I>(p);
}

// A mock action that returns a new reference to the fake on each call and
// keeps none of its own.
template <class Interface, class Fake>
auto refTo(Fake& fake) {
    return [&fake] { return nxatlCComPtr<Interface>(&fake); };
}

}  // namespace zeltest
