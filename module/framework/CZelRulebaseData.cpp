// Reference counting of the rulebase data.
#include "CZelRulebaseData.h"

namespace nxzel {

unsigned long CZelRulebaseData::AddRef() {
    return InternalAddRef();
}

unsigned long CZelRulebaseData::Release() {
    // The count is kept in a local because no member may be read once the object is deleted.
    const unsigned long count = InternalRelease();
    if (count == 0)
        delete this;
    return count;
}

// Refuses every identifier, nulling the caller's pointer and taking no reference.
nxRESULT CZelRulebaseData::QueryInterface(const tag_nxGUID& /*iid*/, void** out) {
    if (out == nullptr)
        return E_POINTER;
    *out = nullptr;
    return E_NOINTERFACE;
}

}  // namespace nxzel
