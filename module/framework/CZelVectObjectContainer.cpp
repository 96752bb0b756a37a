// The vector container's default construction and its casts to its interface.
#include "CZelVectObjectContainer.h"

namespace nxzel {

CZelVectObjectContainer::CZelVectObjectContainer() : CZelVectObjectContainer(eZelNotifyNone) {}

nxatlCComPtr<IZelVectObjectContainer> CZelVectObjectContainer::castToInterface() {
    return nxatlCComPtr<IZelVectObjectContainer>(static_cast<IZelVectObjectContainer*>(this));
}

nxatlCComPtr<IZelVectObjectContainer> CZelVectObjectContainer::castToInterface(
    // NOLINTNEXTLINE(performance-unnecessary-value-param): the exported signature
    nxatlCComPtr<CZelVectObjectContainer> container) {
    // The conversion of a null pointer through the virtual-base link gives null.
    return nxatlCComPtr<IZelVectObjectContainer>(
        static_cast<IZelVectObjectContainer*>(container.get()));
}

}  // namespace nxzel
