// Copying and assignment of the map object container.
#include "CZelMapObjectContainer.h"

namespace nxzel {

// The object root is built afresh (count 0): a copy is a new object with no
// references yet.
// NOLINTNEXTLINE(bugprone-copy-constructor-init): a copy starts with a fresh object root
CZelMapObjectContainer::CZelMapObjectContainer(const CZelMapObjectContainer& other)
    : IZelMapObjectContainer(), nxatlCComObjectRootEx(), m_map(other.m_map) {}

CZelMapObjectContainer& CZelMapObjectContainer::operator=(const CZelMapObjectContainer& other) {
    if (this != &other) {
        m_map.clear();
        ContainerMap copy(other.m_map);  // if this fails, the map stays empty
        m_map.swap(copy);
    }
    return *this;
}

}  // namespace nxzel
