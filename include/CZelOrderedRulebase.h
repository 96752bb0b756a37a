// The ordered rulebase: a client, a data object, rulebase data and two vector containers.
#pragma once

#include <utility>

#include "CZelRulebaseData.h"
#include "nxsrvis/nxIUnknown.h"
#include "nxsrvis/nxTypes.h"
#include "nxsrvis/nxatlCComObjectRoot.h"
#include "nxsrvis/nxatlCComPtr.h"
#include "nxzelclient/CZelClient.h"
#include "nxzelclient/CZelVectObjectContainer.h"
#include "nxzelclient/IZelObject.h"
#include "nxzelclient/hvset.h"
#include "zelPlatformApi.h"

namespace nxzel {

// The rulebase interface.
class IZelOrderedRulebase : public nxIUnknown {
  public:
    // The data object, with one reference of its own; null when there is none.
    virtual nxatlCComPtr<IZelObject> getDataObject() = 0;
    // Throws CZelException (eZelNotSupported): value sets are not supported.
    virtual ChvsetSP toHvset() = 0;

  protected:
    ~IZelOrderedRulebase() = default;
};

// Table of virtual operations: QueryInterface, AddRef, Release, getDataObject,
// toHvset, destructor. The interface begins the object, so a pointer to the
// rulebase is also a pointer to its IZelOrderedRulebase.
//
// Each pointer member owns one reference to its object or is null. Every
// accessor that returns a pointer hands out a new reference of the caller's
// own; every setter takes the new reference before it drops the old one, so
// setting the object a member already holds changes no count and never
// destroys it. The count lives in the multi-thread object root, starts at 0
// and changes atomically, so AddRef and Release may come from any thread; the
// last Release deletes the rulebase. Setting and reading one member from
// several threads must be serialised by the caller.
//
// The module defines and exports the members below except the constructors
// and the destructor, and the table (its key function is QueryInterface).
class ZEL_PLATFORM_API CZelOrderedRulebase
    : public IZelOrderedRulebase,
      public nxatlCComObjectRootEx<nxatlCComMultiThreadModel> {
  public:
    // Nothing held, not in the dereference-all state, count 0.
    CZelOrderedRulebase() noexcept {}
    // Holds dataObject and rulebaseData (one reference each, if not null).
    CZelOrderedRulebase(nxatlCComPtr<IZelObject> dataObject,
                        nxatlCComPtr<CZelRulebaseData> rulebaseData, bool inDerefAllState) noexcept
        : m_dataObject(std::move(dataObject)),
          m_rulebaseData(std::move(rulebaseData)),
          m_inDerefAllState(inDerefAllState) {}
    CZelOrderedRulebase(const CZelOrderedRulebase&) = delete;
    CZelOrderedRulebase& operator=(const CZelOrderedRulebase&) = delete;

    // Offers no interface, not even nxIUnknown: *out becomes null and the
    // result is E_NOINTERFACE. A null out gives E_POINTER.
    nxRESULT QueryInterface(const tag_nxGUID& iid, void** out) override;
    // Return the new count.
    unsigned long AddRef() override;
    unsigned long Release() override;

    nxatlCComPtr<IZelObject> getDataObject() override;
    // Throws CZelException with code 1 (eZelNotSupported), empty code text and
    // message, source file "CZelOrderedRulebase" and line 67. Nothing changes.
    ChvsetSP toHvset() override;

    // Drops the references of the members that hold one.
    virtual ~CZelOrderedRulebase() {}

    // This rulebase's interface, with one reference taken for it.
    nxatlCComPtr<IZelOrderedRulebase> castToInterface();
    // rulebase's interface, or null. A non-null result takes one reference;
    // the argument gives back its own when the call ends, so the object ends
    // the call with one reference more than before the argument was made.
    static nxatlCComPtr<IZelOrderedRulebase> castToInterface(
        nxatlCComPtr<CZelOrderedRulebase> rulebase);

    nxatlCComPtr<CZelRulebaseData> getRulebaseData();
    nxatlCComPtr<CZelVectObjectContainer> getEliContainer();
    nxatlCComPtr<CZelVectObjectContainer> getEntityContainer();

    // Each passing null clears the member and drops its reference.
    void setZelClient(nxatlCComPtr<CZelClient> client);
    void setEliContainer(nxatlCComPtr<CZelVectObjectContainer> container);
    void setEntityContainer(nxatlCComPtr<CZelVectObjectContainer> container);

    bool isInDerefAllState() const;

  private:
    nxatlCComPtr<CZelClient> m_client;
    nxatlCComPtr<IZelObject> m_dataObject;
    nxatlCComPtr<CZelRulebaseData> m_rulebaseData;
    nxatlCComPtr<CZelVectObjectContainer> m_eliContainer;
    nxatlCComPtr<CZelVectObjectContainer> m_entityContainer;
    bool m_inDerefAllState = false;
};

}  // namespace nxzel
