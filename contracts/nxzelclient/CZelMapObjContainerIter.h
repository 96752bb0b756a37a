// The iterator of the map object container.
#pragma once

#include <cstddef>

#include "nxsrvis/nxTypes.h"
#include "nxsrvis/nxatlCComObjectRoot.h"
#include "nxzelclient/IZelMapObjectContainer.h"
#include "nxzelclient/zelModuleInline.h"
#include "zelPlatformApi.h"

namespace nxzel {

// Walks its own copy of a map container's entries. Table of virtual
// operations: QueryInterface, AddRef, Release, end, begin, next, prev,
// getFirst, getSecond, destructor.
//
// The class has no key function: every virtual member is defined in this
// header, so the table is emitted wherever an iterator is built or destroyed.
// The module exports its copy of the table, the copy constructor, the
// assignment, the reference counting and the destructor; the walking
// operations forward to the client library, which needs nothing from the
// module.
//
// The count is that of the single-thread object root and starts at 0; the
// last Release deletes the iterator, so one that lives in an array or on the
// stack must never be released to 0. One thread at a time.
class ZEL_PLATFORM_API CZelMapObjContainerIter
    : public IZelMapObjContainerIter,
      public nxatlCComObjectRootEx<nxatlCComSingleThreadModel> {
  public:
    // No entries, count 0.
    CZelMapObjContainerIter() noexcept {}
    // A copy of map's entries (one reference taken on each container), at the first entry.
    explicit CZelMapObjContainerIter(const ContainerMap& map) : m_map(map) {}

    // A copy of other's entries in the same order, at the same entry; the
    // count starts at 0. If copying fails, the entries copied so far are
    // released and the failure propagates.
    CZelMapObjContainerIter(const CZelMapObjContainerIter& other);
    // Keeps this iterator's own count. Unless other is this iterator, releases
    // every entry and copies other's; then takes other's position. If the
    // copy fails, the entries are gone and the walk stands past the end.
    CZelMapObjContainerIter& operator=(const CZelMapObjContainerIter& other);

    // Offers no interface, not even nxIUnknown: *out becomes null and the
    // result is E_NOINTERFACE. A null out gives E_POINTER.
    ZEL_MODULE_INLINE nxRESULT QueryInterface(const tag_nxGUID& /*iid*/, void** out) override {
        if (out == nullptr)
            return E_POINTER;
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ZEL_MODULE_INLINE unsigned long AddRef() override { return InternalAddRef(); }
    // Deletes the iterator when the count reaches 0.
    ZEL_MODULE_INLINE unsigned long Release() override {
        const unsigned long count = InternalRelease();
        if (count == 0)
            delete this;
        return count;
    }

    bool end() override { return endImpl(); }
    void begin() override { beginImpl(); }
    bool next() override { return nextImpl(); }
    bool prev() override { return prevImpl(); }
    const CZelString getFirst() override { return getFirstImpl(); }
    const nxatlCAdapt<nxatlCComPtr<IZelVectObjectContainer>> getSecond() override {
        return getSecondImpl();
    }

    // Releases every entry's container, then destroys its name.
    ZEL_MODULE_INLINE virtual ~CZelMapObjContainerIter() {}

  private:
    // The client library's side of the walking operations.
    bool endImpl() const noexcept;
    void beginImpl() noexcept;
    bool nextImpl() noexcept;
    bool prevImpl() noexcept;
    ContainerMap::const_iterator currentEntry(const char* operation) const;
    CZelString getFirstImpl() const;
    nxatlCAdapt<nxatlCComPtr<IZelVectObjectContainer>> getSecondImpl() const;

    ContainerMap m_map;
    // Index of the current entry in m_map; m_map.size() or more is past the
    // last entry. An index keeps its meaning in a copy of the entries.
    std::size_t m_position = 0;
};

}  // namespace nxzel
