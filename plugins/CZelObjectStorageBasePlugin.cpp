// The copy construction and copy assignment of the storage-plugin base class; defining them emits
// its table of virtual operations here.
#include "nxzelserverhandlers/CZelObjectStorageBasePlugin.h"

namespace nxzel {

// Copies the framework, context and store references in field order; each
// smart-pointer copy takes one reference on a non-null interface, and a
// failure part-way releases the ones already copied.
CZelObjectStorageBasePlugin::CZelObjectStorageBasePlugin(const CZelObjectStorageBasePlugin& other)
    : IZelObjectStoragePlugin(other),
      m_pZelFramework(other.m_pZelFramework),
      m_pZelContext(other.m_pZelContext),
      m_pZelStoreRef(other.m_pZelStoreRef) {}

// Each smart-pointer assignment takes the source's reference before it
// releases the target's old one, so assigning an object to itself changes
// nothing.
CZelObjectStorageBasePlugin& CZelObjectStorageBasePlugin::operator=(
    const CZelObjectStorageBasePlugin& other) {
    m_pZelFramework = other.m_pZelFramework;
    m_pZelContext = other.m_pZelContext;
    m_pZelStoreRef = other.m_pZelStoreRef;
    return *this;
}

}  // namespace nxzel
