// The interface-map walk and the class factory's own operations.
#include "srvis/xpcom/xpATL/Atlcom.h"

namespace {

nxIUnknown* interfaceAt(void* pThis, std::uintptr_t offset) noexcept {
    return reinterpret_cast<nxIUnknown*>(static_cast<char*>(pThis) + offset);
}

// Hands out the interface at offset dw of the object with one added reference.
__attribute__((noinline)) nxRESULT answerWith(void* pThis, std::uintptr_t dw, void** ppv) noexcept {
    nxIUnknown* pUnk = interfaceAt(pThis, dw);
    pUnk->AddRef();
    *ppv = pUnk;
    return S_OK;
}

// The walk from the first entry that may answer riid: a simple entry for
// riid answers; a function entry (for riid, or blind) is asked.
__attribute__((noinline)) nxRESULT walkFrom(void* pThis, const _nxatlINTMAP_ENTRY* pEntries,
                                            const tag_nxGUID& riid, void** ppv) noexcept {
    for (; pEntries->pFunc != nullptr; ++pEntries) {
        const bool bBlind = pEntries->piid == nullptr;
        if (!bBlind && !(*pEntries->piid == riid))
            continue;

        if (pEntries->pFunc == _NXATL_SIMPLEMAPENTRY)
            return answerWith(pThis, pEntries->dw, ppv);
        const nxRESULT hRes = pEntries->pFunc(pThis, riid, ppv, pEntries->dw);
        if (hRes == S_OK)
            return S_OK;
        // An entry for this very identifier has the last word on a failure;
        // a blind entry's failure, and any success other than S_OK, lets the
        // walk go on.
        if (!bBlind && NX_FAILED(hRes))
            return hRes;
    }
    return E_NOINTERFACE;
}

}  // namespace

// The scan up to the first entry that may answer needs no registers saved:
// a miss over simple entries returns from here, and what calls out (AddRef,
// an entry's function) is left to the helpers above.
nxRESULT NXAtlInternalQueryInterface(void* pThis, const _nxatlINTMAP_ENTRY* pEntries,
                                     const tag_nxGUID& riid, void** ppv) noexcept {
    if (ppv == nullptr)
        return E_POINTER;
    *ppv = nullptr;

    if (riid == IID_nxIUnknown)
        return answerWith(pThis, pEntries->dw, ppv);

    for (; pEntries->pFunc != nullptr; ++pEntries) {
        if (pEntries->piid != nullptr && !(*pEntries->piid == riid))
            continue;
        if (pEntries->pFunc == _NXATL_SIMPLEMAPENTRY)
            return answerWith(pThis, pEntries->dw, ppv);
        return walkFrom(pThis, pEntries, riid, ppv);
    }
    return E_NOINTERFACE;
}

nxRESULT nxatlCComClassFactory::CreateInstance(nxIUnknown* pUnkOuter, const tag_nxGUID& riid,
                                               void** ppv) {
    if (m_pfnCreateInstance == nullptr) {
        NXASSERTImpl("m_pfnCreateInstance", "srvis/xpcom/xpATL/Atlcom", 1622);
        if (ppv != nullptr)
            *ppv = nullptr;
        return E_UNEXPECTED;
    }
    if (ppv == nullptr)
        return E_POINTER;
    *ppv = nullptr;
    if (pUnkOuter != nullptr && !(riid == IID_nxIUnknown))
        return CLASS_E_NOAGGREGATION;
    return m_pfnCreateInstance(pUnkOuter, riid, ppv);
}

nxRESULT nxatlCComClassFactory::LockServer(bool fLock) {
    if (fLock) {
        nxatlModule.Lock();
    } else {
        nxatlModule.Unlock();
    }
    return S_OK;
}

nxatlCComClassFactory::~nxatlCComClassFactory() = default;

const _nxatlINTMAP_ENTRY* nxatlCComClassFactory::_GetEntries() noexcept {
    static const _nxatlINTMAP_ENTRY entries[] = {
        {&IID_nxIClassFactory, NXATL_OFFSETOFCLASS(nxIClassFactory, nxatlCComClassFactory),
         _NXATL_SIMPLEMAPENTRY},
        {nullptr, 0, nullptr}};
    return entries;
}
