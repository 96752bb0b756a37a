// The store update that both plugins' writes end with, refused cleanly when no store is attached.
#pragma once

#include "nxzelclient/CZelString.h"
#include "nxzelserverhandlers/CZelObjectStorageBasePlugin.h"
#include "nxzelserverhandlers/IZelObjectStore.h"
#include "veskx/CObj.h"

namespace nxzel {

// Hands converted to the store behind storeRef and returns S_OK; the store
// throws when a write cannot be made, and its result carries nothing. A
// plugin used before setZelFramework has no store reference (and a store
// reference may answer no store): then errorCode is kZelErrNoFramework,
// errorText names szWhere, nothing is written and the result is E_POINTER,
// as the base class's removal reports the same case.
inline int zelWriteToStore(const nxatlCComPtr<IZelObjectStoreRef>& storeRef, veskx::CObj& converted,
                           unsigned long& errorCode, CZelString& errorText, const char* szWhere) {
    nxatlCComPtr<IZelObjectStore> store;
    if (storeRef)
        store = storeRef->getStore();
    if (!store) {
        errorCode = kZelErrNoFramework;
        errorText = CZelString(std::string(szWhere) + "-->no store");
        return E_POINTER;
    }
    store->updateObject(converted);
    return S_OK;
}

}  // namespace nxzel
