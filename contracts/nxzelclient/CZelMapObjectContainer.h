// The map object container: vector containers filed under names.
#pragma once

#include <xercesc/util/XercesDefs.hpp>

#include "nxsrvis/nxTypes.h"
#include "nxsrvis/nxatlCComObjectRoot.h"
#include "nxzelclient/IZelMapObjectContainer.h"
#include "nxzelclient/hvset.h"
#include "nxzelclient/zelModuleInline.h"
#include "zelPlatformApi.h"

XERCES_CPP_NAMESPACE_BEGIN
class DOMLSParser;
class DOMLSSerializer;
XERCES_CPP_NAMESPACE_END

namespace nxzel {

class CZelClient;
class CZelSchemaMgr;

// Table of virtual operations: QueryInterface, AddRef, Release,
// getDereference, hasDereference, getSize, toHvset, getIter (those of
// IZelMapObjectContainer), then the destructor, addContainer, initFromHvset.
//
// The class has no key function: every virtual member is defined in this
// header, so the table is emitted wherever a container is built or destroyed.
// The module exports its copy of the table, the copy constructor, the
// assignment, the reference counting and the destructor; the map operations
// forward to the client library, which needs nothing from the module.
//
// The count is that of the single-thread object root and starts at 0; the
// last Release deletes the container, so one that lives in an array or on the
// stack must never be released to 0. One thread at a time.
class ZEL_PLATFORM_API CZelMapObjectContainer
    : public IZelMapObjectContainer,
      public nxatlCComObjectRootEx<nxatlCComSingleThreadModel> {
  public:
    // No entries, count 0.
    CZelMapObjectContainer() noexcept {}

    // A copy of other's entries in the same order, one reference taken on
    // each container; the count starts at 0. If copying fails, the entries
    // copied so far are released and the failure propagates.
    CZelMapObjectContainer(const CZelMapObjectContainer& other);
    // Keeps this container's own count. Unless other is this container,
    // releases every entry and then copies other's. If the copy fails, this
    // container is left empty and the failure propagates.
    CZelMapObjectContainer& operator=(const CZelMapObjectContainer& other);

    // Offers no interface, not even nxIUnknown: *out becomes null and the
    // result is E_NOINTERFACE. A null out gives E_POINTER.
    ZEL_MODULE_INLINE nxRESULT QueryInterface(const tag_nxGUID& /*iid*/, void** out) override {
        if (out == nullptr)
            return E_POINTER;
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ZEL_MODULE_INLINE unsigned long AddRef() override { return InternalAddRef(); }
    // Deletes the container when the count reaches 0.
    ZEL_MODULE_INLINE unsigned long Release() override {
        const unsigned long count = InternalRelease();
        if (count == 0)
            delete this;
        return count;
    }

    nxatlCAdapt<nxatlCComPtr<IZelVectObjectContainer>> getDereference(CZelString& name) override {
        return getDereferenceImpl(name);
    }
    bool hasDereference(CZelString& name) override { return hasDereferenceImpl(name); }
    unsigned long getSize() override { return getSizeImpl(); }
    hvset* toHvset() override { return toHvsetImpl(); }
    nxatlCComPtr<IZelMapObjContainerIter> getIter() override { return getIterImpl(); }

    // Releases every entry's container, then destroys its name.
    ZEL_MODULE_INLINE virtual ~CZelMapObjectContainer() {}

    // Files container under name, taking one reference on it. Throws
    // CZelException for a null container (eZelNullPointer), an empty name or
    // a name already in use (eZelInvalidArgument); nothing changes then.
    virtual void addContainer(nxatlCComPtr<IZelVectObjectContainer>& container, CZelString& name) {
        addContainerImpl(container, name);
    }
    // Throws CZelException (eZelNotSupported): value sets are not supported.
    // Nothing changes.
    virtual void initFromHvset(hvset* set, CZelSchemaMgr* schemaMgr, CZelClient* client,
                               xercesc::DOMLSParser* builder, xercesc::DOMLSSerializer* writer) {
        initFromHvsetImpl(set, schemaMgr, client, builder, writer);
    }

  private:
    // The client library's side of the map operations.
    nxatlCAdapt<nxatlCComPtr<IZelVectObjectContainer>> getDereferenceImpl(
        const CZelString& name) const;
    bool hasDereferenceImpl(const CZelString& name) const;
    unsigned long getSizeImpl() const noexcept;
    [[noreturn]] hvset* toHvsetImpl() const;
    nxatlCComPtr<IZelMapObjContainerIter> getIterImpl() const;
    void addContainerImpl(const nxatlCComPtr<IZelVectObjectContainer>& container,
                          const CZelString& name);
    [[noreturn]] void initFromHvsetImpl(hvset* set, CZelSchemaMgr* schemaMgr, CZelClient* client,
                                        xercesc::DOMLSParser* builder,
                                        xercesc::DOMLSSerializer* writer);

    ContainerMap m_map;
};

}  // namespace nxzel
