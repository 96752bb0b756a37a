// The DOM element iterator's begin and end tests and assignment, and the XML helpers' assignment.
#include "CZelXerces.h"

namespace nxzel {

// NOLINTNEXTLINE(bugprone-unhandled-self-assignment): copies plain values, safe on itself
CZelXerces::CDomElementsIter& CZelXerces::CDomElementsIter::operator=(
    const CDomElementsIter& other) {
    m_nodeList = other.m_nodeList;
    m_index = other.m_index;
    return *this;
}

bool CZelXerces::CDomElementsIter::atNodeListBegin() const {
    return m_index == -1;
}

bool CZelXerces::CDomElementsIter::atNodeListEnd() const {
    // Both signed, so the index -1 before the first node is below every length.
    return m_index >= static_cast<std::int32_t>(m_nodeList->getLength());
}

CZelXerces& CZelXerces::operator=(const CZelXerces& /*other*/) {
    return *this;
}

}  // namespace nxzel
