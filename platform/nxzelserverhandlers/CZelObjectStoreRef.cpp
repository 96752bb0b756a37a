// The plugin's handle on a store: hands out the one store it holds.
#include "CZelObjectStoreRef.h"

#include <utility>

#include "nxatlCComSimpleObject.h"

namespace nxzel {

namespace {

class CZelObjectStoreRef final
    : public nxatlCComSimpleObject<CZelObjectStoreRef, IZelObjectStoreRef, IID_IZelObjectStoreRef> {
  public:
    explicit CZelObjectStoreRef(nxatlCComPtr<IZelObjectStore> store) : m_store(std::move(store)) {}

    nxatlCComPtr<IZelObjectStore> getStore() override { return m_store; }

  private:
    nxatlCComPtr<IZelObjectStore> m_store;
};

}  // namespace

nxatlCComPtr<IZelObjectStoreRef> CreateZelObjectStoreRef(nxatlCComPtr<IZelObjectStore> store) {
    return nxatlCComPtr<IZelObjectStoreRef>(new CZelObjectStoreRef(std::move(store)));
}

}  // namespace nxzel
