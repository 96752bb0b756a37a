// Helpers for zelhost's plugin calls: out-pointers, reporting arguments, result checks, store size.
#pragma once

#include <string>

#include "nxsrvis/nxTypes.h"
#include "nxsrvis/nxatlCComPtr.h"
#include "nxzelclient/CZelString.h"
#include "nxzelserverhandlers/IZelObjectStore.h"

namespace nxzel::host {

// The out-parameter form of an empty smart pointer, for calls that hand back
// one reference through a void**.
template <class T>
void** outPointer(nxatlCComPtr<T>& pointer) {
    return reinterpret_cast<void**>(pointer.receive());
}

// The reporting arguments of one plugin call.
struct CZelPluginReporting {
    unsigned long m_nErrorCode = 0;
    CZelString m_errorParams;
    CZelString m_details;
    CZelString m_errorText;

    // "error code N, error text "...", details "..."".
    std::string describe() const;
};

// Throw CZelHostError "<what> failed: <result>" for a failed result; the
// second adds the plugin's reporting arguments.
void requireZelSuccess(nxRESULT result, const std::string& what);
void requirePluginSuccess(nxRESULT result, const std::string& what,
                          const CZelPluginReporting& reporting);

// "the store is empty", "the store holds 1 object", "... 2 objects".
std::string zelStoreContents(IZelObjectStore& store);

}  // namespace nxzel::host
