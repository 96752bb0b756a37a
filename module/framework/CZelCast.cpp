// Assignment of the interface holder.
#include "CZelCast.h"

namespace nxzel {

// NOLINTNEXTLINE(bugprone-unhandled-self-assignment): copies plain values, safe on itself
CZelCast& CZelCast::operator=(const CZelCast& other) {
    m_value = other.m_value;
    return *this;
}

}  // namespace nxzel
