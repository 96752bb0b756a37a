// The fast-pass storage plugin: objects go straight through the base class's conversions.
#pragma once

#include "nxsrvis/nxatlCComObjectRoot.h"
#include "nxzelserverhandlers/CZelObjectStorageBasePlugin.h"
#include "plugins/ZelPluginTrace.h"
#include "srvis/xpcom/xpATL/Atlcom.h"
#include "zelStoragePlugin/ZelStoragePluginClassIds.h"

namespace nxzel {

// Reads with Veskx2Zel and dumps each object read to the trace (level 4),
// writes with Zel2Veskx and the store, removes with removeObject. Catches no
// exceptions. QueryInterface, AddRef and Release come from the component
// wrappers (nxatlCComObject, nxatlCComContainedObject). Single-thread count:
// one thread at a time. Keeps no state of its own between calls.
class CZelFastPass : public nxatlCComObjectRootEx<nxatlCComSingleThreadModel>,
                     public nxatlCComCoClass<CZelFastPass, &CLSID_CZelFastPass>,
                     public CZelObjectStorageBasePlugin {
  public:
    // Construction and destruction are inline, so that the creators and the
    // wrappers' Release build and destroy the object without a call.
    CZelFastPass() { ZEL_PLUGIN_TRACE(3, "CZelFastPass::CZelFastPass-->c'tor"); }
    ~CZelFastPass() override { ZEL_PLUGIN_TRACE(3, "CZelFastPass::~CZelFastPass-->d'tor"); }

    // IZelObjectStoragePlugin, offset 0.
    static const _nxatlINTMAP_ENTRY* _GetEntries() noexcept {
        static const _nxatlINTMAP_ENTRY entries[] = {
            {&IID_IZelObjectStoragePlugin,
             NXATL_OFFSETOFCLASS(IZelObjectStoragePlugin, CZelFastPass), _NXATL_SIMPLEMAPENTRY},
            {nullptr, 0, nullptr}};
        return entries;
    }

    // The code of Veskx2Zel. On success result holds the new object and its
    // XML text is traced; on failure details is filled for the stored object.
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
};

}  // namespace nxzel
