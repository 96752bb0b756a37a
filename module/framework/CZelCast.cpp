// Assignment of the interface holder.
#include "CZelCast.h"

namespace nxzel {

// Copies plain values, so assigning an object to itself leaves it as it was.
// NOLINTNEXTLINE(bugprone-unhandled-self-assignment)
CZelCast& CZelCast::operator=(const CZelCast& other) {
    m_value = other.m_value;
    return *this;
}

}  // namespace nxzel
