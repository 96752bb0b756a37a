// The vector object container: framework objects in the order they were added.
#pragma once

#include <vector>

#include "nxsrvis/nxTypes.h"
#include "nxsrvis/nxatlCComObjectRoot.h"
#include "nxsrvis/nxatlCComPtr.h"
#include "nxzelclient/IZelObject.h"
#include "nxzelclient/IZelObjectContainer.h"
#include "nxzelclient/zelModuleInline.h"
#include "zelPlatformApi.h"

namespace nxzel {

// IZelVectObjectContainer is a virtual base, so the interface's place in the
// object is found at run time; castToInterface does that conversion. The
// count lives in the single-thread object root and starts at 0; AddRef and
// Release are the interface's, so counting through a CZelVectObjectContainer*
// and through the converted interface pointer changes the same count. The
// last Release deletes the container. One thread at a time.
//
// The client library holds the table of virtual operations (its key function
// is QueryInterface). The module exports the default constructor, the casts
// and the destructor, which is defined here (see zelModuleInline.h).
class ZEL_PLATFORM_API CZelVectObjectContainer
    : public virtual IZelVectObjectContainer,
      public nxatlCComObjectRootEx<nxatlCComSingleThreadModel> {
  public:
    // The same as CZelVectObjectContainer(eZelNotifyNone).
    CZelVectObjectContainer();
    // No objects, count 0. Throws CZelException (eZelInvalidArgument) for a
    // value that is not a tNotification enumerator.
    explicit CZelVectObjectContainer(tNotification notification);
    CZelVectObjectContainer(const CZelVectObjectContainer&) = delete;
    CZelVectObjectContainer& operator=(const CZelVectObjectContainer&) = delete;
    // Releases every object, then ends the virtual base.
    ZEL_MODULE_INLINE ~CZelVectObjectContainer() override {}

    // Answers IID_nxIUnknown, IID_IZelObjectContainer and
    // IID_IZelVectObjectContainer with one added reference; anything else
    // gives E_NOINTERFACE and a null *out. A null out gives E_POINTER.
    nxRESULT QueryInterface(const tag_nxGUID& iid, void** out) override;
    unsigned long AddRef() override;
    // Deletes the container when the count reaches 0.
    unsigned long Release() override;

    unsigned long getCount() override;
    nxatlCComPtr<IZelObject> getObject(unsigned long index) override;
    void addObject(const nxatlCComPtr<IZelObject>& object) override;
    void removeObject(unsigned long index) override;
    void clear() override;
    tNotification getNotification() const override;

    // This container's IZelVectObjectContainer, with one reference taken there.
    nxatlCComPtr<IZelVectObjectContainer> castToInterface();
    // container converted to its IZelVectObjectContainer: null gives null, a
    // non-null result takes one reference. The argument releases its own
    // reference when the call ends.
    static nxatlCComPtr<IZelVectObjectContainer> castToInterface(
        nxatlCComPtr<CZelVectObjectContainer> container);

  private:
    tNotification m_notification;
    std::vector<nxatlCComPtr<IZelObject>> m_objects;
};

}  // namespace nxzel
