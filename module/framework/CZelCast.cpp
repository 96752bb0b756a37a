// Assignment of the interface holder.
#include "CZelCast.h"

namespace nxzel {

CZelCast& CZelCast::operator=(const CZelCast& other) {
    m_value = other.m_value;
    return *this;
}

}  // namespace nxzel
