// The subset-database storage plugin: builds each object read from its class name.
#pragma once

#include "nxsrvis/nxatlCComObjectRoot.h"
#include "nxzelserverhandlers/CZelObjectStorageBasePlugin.h"
#include "plugins/ZelPluginTrace.h"
#include "srvis/xpcom/xpATL/Atlcom.h"
#include "zelStoragePlugin/ZelStoragePluginClassIds.h"

namespace nxzel {

// Reads by asking the framework for a new object of the class that the
// virtual-object information names and filling it through the conversion
// library; CZelException and CVeskxException from those steps become an
// error code, an error text and E_FAIL. Writes and removals work as in
// CZelFastPass. QueryInterface, AddRef and Release come from the component
// wrappers. Single-thread count: one thread at a time. Keeps no state of its
// own between calls.
class CZelSubsetDBObject : public nxatlCComObjectRootEx<nxatlCComSingleThreadModel>,
                           public nxatlCComCoClass<CZelSubsetDBObject, &CLSID_CZelSubsetDBObject>,
                           public CZelObjectStorageBasePlugin {
  public:
    // Error codes of a read whose building steps threw.
    static constexpr unsigned long kErrZelException = 2306;
    static constexpr unsigned long kErrVeskxException = 2309;

    // Construction and destruction are inline, so that the creators and the
    // wrappers' Release build and destroy the object without a call.
    CZelSubsetDBObject() { ZEL_PLUGIN_TRACE(3, "CZelSubsetDBObject::CZelSubsetDBObject-->c'tor"); }
    ~CZelSubsetDBObject() override {
        ZEL_PLUGIN_TRACE(3, "CZelSubsetDBObject::~CZelSubsetDBObject-->d'tor");
    }

    // IZelObjectStoragePlugin, offset 0.
    static const _nxatlINTMAP_ENTRY* _GetEntries() noexcept {
        static const _nxatlINTMAP_ENTRY entries[] = {
            {&IID_IZelObjectStoragePlugin,
             NXATL_OFFSETOFCLASS(IZelObjectStoragePlugin, CZelSubsetDBObject),
             _NXATL_SIMPLEMAPENTRY},
            {nullptr, 0, nullptr}};
        return entries;
    }

    // 0 on success, with result holding the new object (the object it held
    // before has lost its reference) and the reporting arguments untouched.
    // E_FAIL when the class-name lookup, the object creation or the field
    // conversion threw CZelException (error code 2306) or CVeskxException
    // (2309): errorText holds the exception's text, details is filled for
    // the stored object, and result keeps whatever the creation put there.
    // A failed meta-information step is only traced. Other exceptions pass.
    // Before setZelFramework: E_POINTER with kZelErrNoFramework, details
    // filled, result untouched. info must point to a live information
    // object: that is the caller's to keep, and is not tested.
    int getObject(const veskx::CObj& stored, CZelVirtualObjectInfo*& info,
                  nxatlCComPtr<IZelObject>& result, unsigned long& errorCode,
                  CZelString& unusedErrorParams, CZelString& details,
                  CZelString& errorText) override;
    // The code of Zel2Veskx; a converted object goes to the store, whose
    // failures throw. The conversion memory is cleared on every path. Before
    // setZelFramework (no store): E_POINTER with kZelErrNoFramework.
    int updateObject(const nxatlCComPtr<IZelObject>& object, unsigned long& errorCode,
                     CZelString& unusedErrorParams, CZelString& unusedDetails,
                     CZelString& errorText) override;
    // The code of removeObject; on failure details is filled.
    int deleteObject(const veskx::CObj& stored, unsigned long& errorCode,
                     CZelString& unusedErrorParams, CZelString& details,
                     CZelString& errorText) override;

  protected:
    // Fills the meta information (UpdateZelMetaInfo with false); a
    // CZelException or CVeskxException is traced at level 1 and swallowed.
    void UpdateZelMetaInfoException(veskx::CObj& object, nxatlCComPtr<IZelObject>& result);
};

}  // namespace nxzel
