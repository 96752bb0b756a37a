// The ordered rulebase's accessors, setters, casts, counting and value-set conversion.
#include "CZelOrderedRulebase.h"

#include "nxzelclient/CZelException.h"
#include "nxzelclient/EZelExceptionCode.h"

namespace nxzel {

namespace {

constexpr const char* kRulebaseSourceFile = "CZelOrderedRulebase";
constexpr unsigned int kToHvsetLine = 67;

}  // namespace

nxRESULT CZelOrderedRulebase::QueryInterface(const tag_nxGUID& /*iid*/, void** out) {
    if (out == nullptr)
        return E_POINTER;
    *out = nullptr;
    return E_NOINTERFACE;
}

unsigned long CZelOrderedRulebase::AddRef() {
    return InternalAddRef();
}

unsigned long CZelOrderedRulebase::Release() {
    const unsigned long count = InternalRelease();
    if (count == 0)
        delete this;
    return count;
}

nxatlCComPtr<IZelObject> CZelOrderedRulebase::getDataObject() {
    return m_dataObject;
}

ChvsetSP CZelOrderedRulebase::toHvset() {
    throw CZelException(eZelNotSupported, "", "", kRulebaseSourceFile, kToHvsetLine, nullptr);
}

nxatlCComPtr<IZelOrderedRulebase> CZelOrderedRulebase::castToInterface() {
    return nxatlCComPtr<IZelOrderedRulebase>(this);
}

nxatlCComPtr<IZelOrderedRulebase> CZelOrderedRulebase::castToInterface(
    // NOLINTNEXTLINE(performance-unnecessary-value-param): the exported signature
    nxatlCComPtr<CZelOrderedRulebase> rulebase) {
    return nxatlCComPtr<IZelOrderedRulebase>(rulebase.get());
}

nxatlCComPtr<CZelRulebaseData> CZelOrderedRulebase::getRulebaseData() {
    return m_rulebaseData;
}

nxatlCComPtr<CZelVectObjectContainer> CZelOrderedRulebase::getEliContainer() {
    return m_eliContainer;
}

nxatlCComPtr<CZelVectObjectContainer> CZelOrderedRulebase::getEntityContainer() {
    return m_entityContainer;
}

// The smart pointer's assignment takes the new reference, then releases the
// old one, then stores the new pointer. The argument is copied, not moved, to
// keep that order of reference counts.
void CZelOrderedRulebase::setZelClient(nxatlCComPtr<CZelClient> client) {
    m_client = client;  // NOLINT(performance-unnecessary-value-param): see above
}

void CZelOrderedRulebase::setEliContainer(nxatlCComPtr<CZelVectObjectContainer> container) {
    m_eliContainer = container;  // NOLINT(performance-unnecessary-value-param): see above
}

void CZelOrderedRulebase::setEntityContainer(nxatlCComPtr<CZelVectObjectContainer> container) {
    m_entityContainer = container;  // NOLINT(performance-unnecessary-value-param): see above
}

bool CZelOrderedRulebase::isInDerefAllState() const {
    return m_inDerefAllState;
}

}  // namespace nxzel
