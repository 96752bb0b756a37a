// The host's outer object: identity of its own, the plugin interface from the aggregate inside.
#include "host/CZelHostOuterObject.h"

#include <new>

#include "nxzelserverhandlers/IZelObjectStoragePlugin.h"

namespace nxzel::host {

nxRESULT CZelHostOuterObject::create(nxIClassFactory& factory, nxatlCComPtr<nxIUnknown>& outer) {
    outer.reset();
    auto* object = new (std::nothrow) CZelHostOuterObject;
    if (!object)
        return E_OUTOFMEMORY;
    // Hold the outer object while the aggregate is built, so that any AddRef
    // and Release the inner object makes on it cannot destroy it half-made.
    nxatlCComPtr<nxIUnknown> holder(object);
    nxIUnknown* inner = nullptr;
    const nxRESULT result =
        factory.CreateInstance(object, IID_nxIUnknown, reinterpret_cast<void**>(&inner));
    if (NX_FAILED(result) || !inner) {
        if (inner)
            inner->Release();
        return NX_FAILED(result) ? result : E_UNEXPECTED;
    }
    object->m_pInner.attach(inner);
    outer = std::move(holder);
    return S_OK;
}

nxRESULT CZelHostOuterObject::QueryInterface(const tag_nxGUID& riid, void** ppv) {
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    if (riid == IID_nxIUnknown) {
        AddRef();
        *ppv = static_cast<nxIUnknown*>(this);
        return S_OK;
    }
    if (riid == IID_IZelObjectStoragePlugin && m_pInner)
        return m_pInner->QueryInterface(riid, ppv);
    return E_NOINTERFACE;
}

unsigned long CZelHostOuterObject::AddRef() {
    return ++m_nRef;
}

unsigned long CZelHostOuterObject::Release() {
    const unsigned long count = --m_nRef;
    if (count == 0) {
        // A stray AddRef and Release from the inner object's destruction must
        // not come back here and destroy this object a second time.
        m_nRef = 1;
        m_pInner.reset();
        delete this;
    }
    return count;
}

}  // namespace nxzel::host
