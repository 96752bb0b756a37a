// Counting fakes and GoogleMock mocks of the framework interfaces, for the platform tests.
#pragma once

#include <gmock/gmock.h>

#include <atomic>

#include "nxzelclient/IZelObject.h"
#include "nxzelserverhandlers/IZelFramework.h"
#include "nxzelserverhandlers/IZelObjectStore.h"

namespace zeltest {

// Counts references without ever destroying itself: the fakes live on the
// test's stack and the count shows what the code under test took and gave
// back.
template <class Interface>
class CCountedRefs : public Interface {
  public:
    unsigned long AddRef() override { return static_cast<unsigned long>(++m_refs); }
    unsigned long Release() override { return static_cast<unsigned long>(--m_refs); }
    long refs() const { return m_refs.load(); }

  private:
    std::atomic<long> m_refs{0};
};

class CFakeUnknown : public CCountedRefs<nxIUnknown> {
  public:
    nxRESULT QueryInterface(const tag_nxGUID&, void** ppv) override {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
};

class MockZelObject : public CCountedRefs<nxzel::IZelObject> {
  public:
    MOCK_METHOD(nxRESULT, QueryInterface, (const tag_nxGUID&, void**), (override));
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
};

class MockZelFramework : public CCountedRefs<nxzel::IZelFramework> {
  public:
    MOCK_METHOD(nxRESULT, QueryInterface, (const tag_nxGUID&, void**), (override));
    MOCK_METHOD(nxatlCComPtr<nxzel::IZelObject>, createObject, (const nxzel::CZelString&),
                (override));
    MOCK_METHOD(nxatlCComPtr<nxIUnknown>, getContext, (), (override));
    MOCK_METHOD(nxatlCComPtr<nxzel::IZelObjectStoreRef>, getStoreRef, (), (override));
};

class MockZelObjectStore : public CCountedRefs<nxzel::IZelObjectStore> {
  public:
    MOCK_METHOD(nxRESULT, QueryInterface, (const tag_nxGUID&, void**), (override));
    MOCK_METHOD(nxRESULT, updateObject, (veskx::CObj&), (override));
    MOCK_METHOD(nxRESULT, removeObject, (const veskx::CObj&), (override));
    MOCK_METHOD(std::optional<veskx::CObj>, findObject, (const std::string&, const std::string&),
                (override));
    MOCK_METHOD(std::vector<veskx::CObj>, listObjects, (), (override));
};

class MockZelObjectStoreRef : public CCountedRefs<nxzel::IZelObjectStoreRef> {
  public:
    MOCK_METHOD(nxRESULT, QueryInterface, (const tag_nxGUID&, void**), (override));
    MOCK_METHOD(nxatlCComPtr<nxzel::IZelObjectStore>, getStore, (), (override));
};

// A new smart pointer on a fake, taking one reference, for mock actions that
// must not keep a reference of their own.
template <class Interface, class Fake>
auto refTo(Fake& fake) {
    return [&fake] { return nxatlCComPtr<Interface>(&fake); };
}

}  // namespace zeltest
