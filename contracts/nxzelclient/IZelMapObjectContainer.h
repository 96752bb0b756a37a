// Interfaces of the map object container and of its iterator.
#pragma once

#include "nxsrvis/nxIUnknown.h"
#include "nxsrvis/nxatlCComPtr.h"
#include "nxzelclient/CZelString.h"
#include "nxzelclient/IZelObjectContainer.h"
#include "nxzelclient/hvset.h"

namespace nxzel {

// A walk over the entries of a map container, in the order of their names.
// The iterator holds its own copy of the entries, so changes to the container
// after getIter do not reach it. Used by one thread at a time.
class IZelMapObjContainerIter : public nxIUnknown {
  public:
    // True when the walk is past the last entry (at once for an empty map).
    virtual bool end() = 0;
    // Goes back to the first entry.
    virtual void begin() = 0;
    // Steps to the next entry; true when there is one. Past the last entry
    // nothing moves and the result is false.
    virtual bool next() = 0;
    // Steps to the previous entry; true when there is one. At the first entry
    // nothing moves and the result is false; past the last entry it goes to
    // the last one.
    virtual bool prev() = 0;
    // The current entry's name and container. Both throw CZelException
    // (eZelInvalidArgument) when the walk is past the last entry.
    virtual const CZelString getFirst() = 0;
    virtual const nxatlCAdapt<nxatlCComPtr<IZelVectObjectContainer>> getSecond() = 0;

  protected:
    ~IZelMapObjContainerIter() = default;
};

// Vector containers filed under names (the dereferences of a field path).
// Used by one thread at a time.
class IZelMapObjectContainer : public nxIUnknown {
  public:
    // The container filed under name, with one reference of its own. Throws
    // CZelException (eZelObjectNotFound) naming name when there is none.
    virtual nxatlCAdapt<nxatlCComPtr<IZelVectObjectContainer>> getDereference(CZelString& name) = 0;
    virtual bool hasDereference(CZelString& name) = 0;
    // The number of entries.
    virtual unsigned long getSize() = 0;
    // Throws CZelException (eZelNotSupported): value sets are not supported.
    virtual hvset* toHvset() = 0;
    // A new iterator over a copy of the entries, standing on the first one;
    // the returned pointer owns the iterator's only reference.
    virtual nxatlCComPtr<IZelMapObjContainerIter> getIter() = 0;

  protected:
    ~IZelMapObjectContainer() = default;
};

}  // namespace nxzel
