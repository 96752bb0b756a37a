// Start and stop of the module record, the class-object lookup and the module trace hook.
#include "srvis/xpcom/xpATL/Atlbase.h"

#include <new>

#include "nxsrvis/NXAssert.h"
#include "srvis/xpcom/xpATL/AtlThreadCache.h"

namespace {

// Holds a recursive mutex for one scope; the lock can fail for a handle that
// Init could not create.
class nxatlCMutexLock {
  public:
    // A negative result from MtMutexLock means the mutex was not taken. The constructor cannot
    // report that, so callers test isLocked before they touch what the mutex guards.
    explicit nxatlCMutexLock(MtMutexHandle mutex) noexcept
        : m_mutex(mutex), m_locked(MtMutexLock(mutex) >= 0) {}
    ~nxatlCMutexLock() {
        if (m_locked)
            MtMutexUnLock(m_mutex);
    }
    nxatlCMutexLock(const nxatlCMutexLock&) = delete;
    nxatlCMutexLock& operator=(const nxatlCMutexLock&) = delete;

    bool isLocked() const noexcept { return m_locked; }

  private:
    MtMutexHandle m_mutex;
    bool m_locked;
};

// Keeps the low 32 bits, to fit the trace line's 0x%x: 0x7f0012345678 becomes 0x12345678. Such a
// value serves as trace text only and cannot be turned back into a pointer.
unsigned int traceAddress(const void* p) noexcept {
    return static_cast<unsigned int>(reinterpret_cast<std::uintptr_t>(p));
}

}  // namespace

nxRESULT nxatlCComModule::Init(_nxatlOBJMAP_ENTRY* pObjMap) noexcept {
    return NXAtlModuleInit(this, pObjMap);
}

nxRESULT nxatlCComModule::Term() noexcept {
    return NXAtlModuleTerm(this);
}

std::int32_t nxatlCComModule::GetLockCount() const noexcept {
    std::int64_t nCount = m_nLockCnt.load(std::memory_order_acquire);
    if (this == &nxatlModule)
        nCount += NXAtlThreadLockCount();
    return static_cast<std::int32_t>(nCount);
}

nxRESULT nxatlCComModule::AddTermFunc(void (*pfn)(std::uintptr_t dw), std::uintptr_t dw) noexcept {
    // Allocated before the mutex is taken, so the lock covers just the two pointer writes that
    // link the node.
    auto* pElem = new (std::nothrow) _nxatlTERMFUNC_ELEM{pfn, dw, nullptr};
    if (pElem == nullptr)
        return E_OUTOFMEMORY;
    nxatlCMutexLock lock(m_mtxModule);
    if (!lock.isLocked()) {
        delete pElem;
        return E_UNEXPECTED;
    }
    // Linking at the head gives the reverse order: after adding A, B and C the list reads C, B, A,
    // and Term walks it from the head.
    pElem->pNext = m_pTermFuncs;
    m_pTermFuncs = pElem;
    return S_OK;
}

nxRESULT NXAtlModuleInit(nxatlCComModule* pM, _nxatlOBJMAP_ENTRY* pObjMap) noexcept {
    if (pM == nullptr)
        return E_INVALIDARG;
    NXAtlModuleTrace(kNXAtlTraceModuleCategory, kNXAtlTraceModuleLevel,
                     "nxatlCComModule::Init: pM=%p pObjMap=%p", static_cast<void*>(pM),
                     static_cast<void*>(pObjMap));

    pM->m_pObjMap = pObjMap;
    pM->m_nLockCnt.store(0, std::memory_order_release);
    pM->m_mtxModule = MtMutexCreateRecursive(nullptr);
    pM->m_mtxObjMap = MtMutexCreateRecursive(nullptr);
    // Emptied before the start hooks run, so that a callback added by a hook stays on the list.
    pM->m_pTermFuncs = nullptr;

    if (pObjMap != nullptr) {
        for (_nxatlOBJMAP_ENTRY* pEntry = pObjMap; pEntry->pclsid != nullptr; ++pEntry) {
            // Neither hook pointer is tested for null, so each entry of the map must supply both.
            // The result of pfnClassMain is ignored.
            pEntry->pfnObjectMain(true);
            pEntry->pfnClassMain(true);
        }
    }
    if (pM->m_mtxModule == nullptr || pM->m_mtxObjMap == nullptr)
        return E_OUTOFMEMORY;
    return S_OK;
}

nxRESULT NXAtlModuleTerm(nxatlCComModule* pM) noexcept {
    if (pM == nullptr)
        return E_INVALIDARG;

    if (pM->m_pObjMap != nullptr) {
        for (_nxatlOBJMAP_ENTRY* pEntry = pM->m_pObjMap; pEntry->pclsid != nullptr; ++pEntry) {
            // Take the map's reference out first, so that nothing the
            // factory's destruction does can find it in the map again.
            nxIUnknown* pCF = pEntry->pCF.exchange(nullptr, std::memory_order_acq_rel);
            // Destroys the factory if the map held the last reference; it happens before the stop
            // hooks of the same class.
            if (pCF != nullptr)
                pCF->Release();
            pEntry->pfnObjectMain(false);
            pEntry->pfnClassMain(false);
        }
    }

    // The mutexes go after the stop hooks but before the termination callbacks, so those callbacks
    // run with both handles already null.
    MtMutexDestroy(pM->m_mtxModule);
    pM->m_mtxModule = nullptr;
    MtMutexDestroy(pM->m_mtxObjMap);
    pM->m_mtxObjMap = nullptr;

    _nxatlTERMFUNC_ELEM* pElem = pM->m_pTermFuncs;
    pM->m_pTermFuncs = nullptr;
    while (pElem != nullptr) {
        pElem->pfn(pElem->dw);
        // Read before the node is deleted, as the link lives in the node itself.
        _nxatlTERMFUNC_ELEM* pNext = pElem->pNext;
        delete pElem;
        pElem = pNext;
    }
    return S_OK;
}

nxRESULT NXAtlModuleGetClassObject(nxatlCComModule* pM, const tag_nxGUID& rclsid,
                                   const tag_nxGUID& riid, void** ppv) noexcept {
    if (pM == nullptr) {
        NXASSERTImpl("pM", "srvis/xpcom/xpATL/Atlbase", 408);
        // Every failure leaves the out-parameter null, this one included.
        if (ppv != nullptr)
            *ppv = nullptr;
        return E_INVALIDARG;
    }
    if (ppv == nullptr)
        return E_POINTER;
    *ppv = nullptr;
    if (pM->m_pObjMap == nullptr) {
        NXASSERTImpl("pM->m_pObjMap", "srvis/xpcom/xpATL/Atlbase", 413);
        return E_UNEXPECTED;
    }

    _nxatlOBJMAP_ENTRY* pEntry = pM->m_pObjMap;
    // An entry without a class-factory creator is passed over even when its identifier matches. Of
    // several usable entries with one identifier, the first wins.
    for (; pEntry->pclsid != nullptr; ++pEntry) {
        if (pEntry->pfnGetClassObject != nullptr && *pEntry->pclsid == rclsid)
            break;
    }
    if (pEntry->pclsid == nullptr)
        return CLASS_E_CLASSNOTAVAILABLE;

    nxRESULT hRes = S_OK;
    // Once a factory is cached, requests take this path without the mutex; the acquire pairs with
    // the release store below.
    nxIUnknown* pCF = pEntry->pCF.load(std::memory_order_acquire);
    if (pCF == nullptr) {
        nxatlCMutexLock lock(pM->m_mtxObjMap);
        // Without the mutex two threads could both create a factory, and one
        // of them would be lost with its reference.
        if (!lock.isLocked())
            return E_UNEXPECTED;
        // Another thread may have stored a factory while this one waited. Relaxed is enough here,
        // since the mutex already orders the two threads.
        pCF = pEntry->pCF.load(std::memory_order_relaxed);
        if (pCF == nullptr) {
            NXAtlModuleTrace(
                kNXAtlTraceModuleCategory, kNXAtlTraceModuleLevel,
                "NXAtlModuleGetClassObject: pEntry=0x%x pfnGetClassObject=0x%x",
                traceAddress(pEntry),
                traceAddress(reinterpret_cast<const void*>(pEntry->pfnGetClassObject)));
            // Must start null: nxatlCComCreator refuses a non-null out-parameter with
            // E_INVALIDARG.
            nxIUnknown* pNew = nullptr;
            hRes = pEntry->pfnGetClassObject(reinterpret_cast<void*>(pEntry->pfnCreateInstance),
                                             IID_nxIUnknown, reinterpret_cast<void**>(&pNew));
            // Published with release ordering: a thread that reads pCF
            // without the mutex sees the factory fully built.
            pEntry->pCF.store(pNew, std::memory_order_release);
            // After a failed creation this is null and so is the cache, so hRes goes back to the
            // caller and the next request tries again.
            pCF = pNew;
        }
    }

    // Adds the caller's own reference. For an nxatlCComObjectCached held by the map alone, the
    // count goes from 1 to 2, which also locks the module.
    if (pCF != nullptr)
        hRes = pCF->QueryInterface(riid, ppv);
    // Success without an interface is turned into a failure, so a caller that sees S_OK can use
    // *ppv.
    if (*ppv == nullptr && hRes == S_OK)
        return CLASS_E_CLASSNOTAVAILABLE;
    return hRes;
}
