// The field-path element's accessors and its comparison.
#include "nxzel/CZelFieldPath.h"

#include "nxzelclient/CZelException.h"
#include "nxzelclient/EZelExceptionCode.h"

namespace nxzel {

namespace {

// Where the missing-interface failure is reported from, as the framework
// names it wherever the element is used.
constexpr const char* kElementSourceFile = "nxzel/CZelFieldPath";
constexpr unsigned int kNoInterfaceLine = 75;

}  // namespace

const CZelString CZelFPElement::getFieldName() const {
    return m_fieldName;
}

const CZelString CZelFPElement::getInterface() const {
    if (m_interface.empty())
        throw CZelException(eZelNoInterface, EZelExceptionCode2String(eZelNoInterface),
                            "CZelFPElement --> No interface for this Element", kElementSourceFile,
                            kNoInterfaceLine, nullptr);
    return m_interface;
}

bool CZelFPElement::hasInterface() const {
    return !m_interface.empty();
}

bool CZelFPElement::hasReference() const {
    return m_hasReference;
}

bool CZelFPElement::isUid() const {
    return m_isUid;
}

int CZelFPElement::compare(const CZelFPElement& other) const {
    // A mismatch in a flag orders the element without it first, so that
    // a.compare(b) and b.compare(a) have opposite signs.
    if (m_hasReference != other.m_hasReference)
        return m_hasReference ? 1 : -1;
    const bool mine = hasInterface();
    const bool theirs = other.hasInterface();
    if (mine != theirs)
        return mine ? 1 : -1;
    if (mine) {
        const int byInterface = m_interface.compare(other.getInterface());
        if (byInterface != 0)
            return byInterface;
    }
    return m_fieldName.compare(other.getFieldName());
}

}  // namespace nxzel
