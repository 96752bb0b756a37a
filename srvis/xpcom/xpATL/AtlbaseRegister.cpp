// The registration walks of the module record and the record of one class identifier.
#include <new>
#include <string>

#include "nxsrvis/NXAssert.h"
#include "nxsrvis/nxGUIDString.h"
#include "nxsrvis/srvRegistry.h"
#include "srvis/xpcom/xpATL/Atlbase.h"

namespace {

// The identifier text is written into a buffer of exactly this size.
constexpr int kNXAtlClsidTextSize = 39;

bool isProcessed(const _nxatlOBJMAP_ENTRY& entry, const tag_nxGUID* pclsid) noexcept {
    if (pclsid != nullptr)
        return *entry.pclsid == *pclsid;
    return entry.pfnGetObjectDescription == nullptr || entry.pfnGetObjectDescription() == nullptr;
}

// The three location values, in the order in which they are requested, and
// the class identifier's text. Stops at the first failing request and returns
// its result.
struct nxatlCClassLocation {
    std::string m_inprocServer;
    std::string m_clsidPath;
    srvHKEY m_rootKey = nullptr;
    std::string m_clsidText;

    nxRESULT fill(const tag_nxGUID& clsid) {
        nxRESULT hRes = srvGetNXCOMInprocServer(m_inprocServer);
        if (NX_FAILED(hRes))
            return hRes;
        hRes = srvGetNXCOMClsidRegistryPath(m_clsidPath);
        if (NX_FAILED(hRes))
            return hRes;
        hRes = srvGetNXCOMRootRegistryKey(m_rootKey);
        if (NX_FAILED(hRes))
            return hRes;
        // A failed conversion leaves the buffer empty, which the registry
        // refuses as a class text: nothing is written under a wrong name.
        char szClsid[kNXAtlClsidTextSize] = {};
        nxStringFromGUID2(clsid, szClsid, kNXAtlClsidTextSize);
        m_clsidText = szClsid;
        return S_OK;
    }
};

}  // namespace

nxRESULT NXAtlModuleRegisterServer(nxatlCComModule* pM, const tag_nxGUID* pclsid,
                                   const char* szDllPath) noexcept {
    if (pM == nullptr)
        return E_INVALIDARG;
    if (pM->m_pObjMap == nullptr)
        return E_UNEXPECTED;

    nxRESULT hRes = S_OK;
    for (_nxatlOBJMAP_ENTRY* pEntry = pM->m_pObjMap; pEntry->pclsid != nullptr; ++pEntry) {
        if (!isProcessed(*pEntry, pclsid))
            continue;
        if (pEntry->pfnUpdateInterfaceNames != nullptr)
            pEntry->pfnUpdateInterfaceNames(true);
        if (pEntry->pfnUpdateRegistry == nullptr)
            continue;
        hRes = pEntry->pfnUpdateRegistry(true, szDllPath);
        if (NX_FAILED(hRes))
            break;
    }
    return hRes;
}

nxRESULT NXAtlModuleUnregisterServer(nxatlCComModule* pM, const tag_nxGUID* pclsid) noexcept {
    if (pM == nullptr)
        return E_INVALIDARG;
    if (pM->m_pObjMap == nullptr)
        return S_OK;

    for (_nxatlOBJMAP_ENTRY* pEntry = pM->m_pObjMap; pEntry->pclsid != nullptr; ++pEntry) {
        if (!isProcessed(*pEntry, pclsid))
            continue;
        if (pEntry->pfnUpdateInterfaceNames != nullptr)
            pEntry->pfnUpdateInterfaceNames(false);
        if (pEntry->pfnUpdateRegistry != nullptr)
            pEntry->pfnUpdateRegistry(false, nullptr);
    }
    return S_OK;
}

nxRESULT NXAtlModuleRegisterCLSID(nxatlCComModule* /*pM*/, const tag_nxGUID* clsid,
                                  const char* szDllPath) noexcept {
    if (szDllPath == nullptr) {
        NXASSERTImpl("szDllPath", "srvis/xpcom/xpATL/Atlbase", 3139);
        return E_INVALIDARG;
    }
    if (clsid == nullptr)
        return E_INVALIDARG;
    try {
        nxatlCClassLocation location;
        nxRESULT hRes = location.fill(*clsid);
        if (NX_FAILED(hRes))
            return hRes;
        return srvRegisterCLSID(location.m_rootKey, location.m_clsidPath, location.m_inprocServer,
                                std::string(szDllPath), location.m_clsidText);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_FAIL;
    }
}

nxRESULT NXAtlModuleUnregisterCLSID(nxatlCComModule* /*pM*/, const tag_nxGUID* clsid) noexcept {
    if (clsid == nullptr)
        return E_INVALIDARG;
    try {
        nxatlCClassLocation location;
        nxRESULT hRes = location.fill(*clsid);
        if (NX_FAILED(hRes))
            return hRes;
        return srvUnregisterCLSID(location.m_rootKey, location.m_clsidPath, location.m_inprocServer,
                                  location.m_clsidText);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_FAIL;
    }
}
