// The data of an ordered rulebase, a reference-counted object of the framework.
#pragma once

#include "nxsrvis/nxTypes.h"
#include "nxsrvis/nxatlCComObjectRoot.h"
#include "zelPlatformApi.h"

namespace nxzel {

// Table of virtual operations: AddRef, Release, QueryInterface, destructor.
// The count lives in the multi-thread object root, starts at 0 and changes
// atomically, so AddRef and Release may come from any thread; the last
// Release deletes the object. The module defines and exports the three
// counting operations and the table (its key function is AddRef).
class ZEL_PLATFORM_API CZelRulebaseData : public nxatlCComObjectRootEx<nxatlCComMultiThreadModel> {
  public:
    CZelRulebaseData() noexcept {}
    CZelRulebaseData(const CZelRulebaseData&) = delete;
    CZelRulebaseData& operator=(const CZelRulebaseData&) = delete;

    // Return the new count.
    virtual unsigned long AddRef();
    virtual unsigned long Release();
    // Offers no interface, not even nxIUnknown: *out becomes null and the
    // result is E_NOINTERFACE. A null out gives E_POINTER.
    virtual nxRESULT QueryInterface(const tag_nxGUID& iid, void** out);
    virtual ~CZelRulebaseData() {}
};

}  // namespace nxzel
