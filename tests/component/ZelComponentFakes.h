// Fakes for the component-layer tests: an outer object for aggregates and a counting class factory.
#pragma once

#include "nxsrvis/nxIClassFactory.h"
#include "nxsrvis/nxIUnknown.h"
#include "nxzelserverhandlers/IZelObjectStoragePlugin.h"

namespace zeltest {

// An outer object that aggregates one inner object. It answers
// IID_nxIUnknown itself and, while m_forwardPlugin is set, hands
// IID_IZelObjectStoragePlugin to the inner aggregate; anything else is
// refused. It is never destroyed by Release: the test owns it and checks
// m_dwRef.
class CZelTestOuter : public nxIUnknown {
  public:
    nxRESULT QueryInterface(const tag_nxGUID& riid, void** ppv) override {
        if (ppv == nullptr)
            return E_POINTER;
        *ppv = nullptr;
        if (riid == IID_nxIUnknown) {
            *ppv = static_cast<nxIUnknown*>(this);
            AddRef();
            return S_OK;
        }
        if (m_forwardPlugin && m_pInner != nullptr && riid == nxzel::IID_IZelObjectStoragePlugin) {
            return m_pInner->QueryInterface(riid, ppv);
        }
        return E_NOINTERFACE;
    }
    unsigned long AddRef() override { return static_cast<unsigned long>(++m_dwRef); }
    unsigned long Release() override { return static_cast<unsigned long>(--m_dwRef); }

    long m_dwRef = 1;
    bool m_forwardPlugin = true;
    nxIUnknown* m_pInner = nullptr;
};

// A class factory that counts its references and can be told to answer a
// query with success but no interface. Owned by the test, never deleted by
// Release.
class CZelCountingFactory : public nxIClassFactory {
  public:
    nxRESULT QueryInterface(const tag_nxGUID& riid, void** ppv) override {
        if (ppv == nullptr)
            return E_POINTER;
        *ppv = nullptr;
        if (m_succeedWithoutInterface)
            return S_OK;
        if (riid == IID_nxIUnknown || riid == IID_nxIClassFactory) {
            *ppv = static_cast<nxIClassFactory*>(this);
            AddRef();
            return S_OK;
        }
        return E_NOINTERFACE;
    }
    unsigned long AddRef() override {
        ++m_addRefs;
        return static_cast<unsigned long>(++m_dwRef);
    }
    unsigned long Release() override {
        ++m_releases;
        return static_cast<unsigned long>(--m_dwRef);
    }
    nxRESULT CreateInstance(nxIUnknown*, const tag_nxGUID&, void** ppv) override {
        if (ppv != nullptr)
            *ppv = nullptr;
        return E_NOTIMPL_FOR_TESTS;
    }
    nxRESULT LockServer(bool) override { return S_OK; }

    static constexpr nxRESULT E_NOTIMPL_FOR_TESTS = static_cast<nxRESULT>(0x80004001u);

    long m_dwRef = 0;
    int m_addRefs = 0;
    int m_releases = 0;
    bool m_succeedWithoutInterface = false;
};

}  // namespace zeltest
