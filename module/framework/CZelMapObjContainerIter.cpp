// Copying and assignment of the map container's iterator.
#include "CZelMapObjectContainer.h"

namespace nxzel {

// The object root is built afresh (count 0). The position is an index, so it
// names the same entry in the copied map.
// NOLINTNEXTLINE(bugprone-copy-constructor-init): a copy starts with a fresh object root
CZelMapObjContainerIter::CZelMapObjContainerIter(const CZelMapObjContainerIter& other)
    : IZelMapObjContainerIter(),
      nxatlCComObjectRootEx(),
      m_map(other.m_map),
      m_position(other.m_position) {}

CZelMapObjContainerIter& CZelMapObjContainerIter::operator=(const CZelMapObjContainerIter& other) {
    if (this != &other) {
        m_map.clear();
        ContainerMap copy(other.m_map);  // if this fails, the map stays empty
        m_map.swap(copy);
    }
    m_position = other.m_position;
    return *this;
}

}  // namespace nxzel
