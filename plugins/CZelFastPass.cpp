// Reads, writes and removals of the fast-pass storage plugin.
#include "plugins/CZelFastPass.h"

#include "plugins/CZelConversionMemoryGuard.h"
#include "plugins/ZelPluginStoreWrite.h"
#include "plugins/ZelPluginTrace.h"

namespace nxzel {

int CZelFastPass::getObject(const veskx::CObj& stored, CZelVirtualObjectInfo*& /*info*/,
                            nxatlCComPtr<IZelObject>& result, unsigned long& errorCode,
                            CZelString& /*unusedErrorParams*/, CZelString& details,
                            CZelString& errorText) {
    ZEL_PLUGIN_TRACE(3, "CZelFastPass::getObject-->Enter");
    const int code = Veskx2Zel(result, stored, errorCode, errorText);
    if (code < 0) {
        ZEL_PLUGIN_TRACE(3, "CZelFastPass::getObject-->Failed converting from veskx to zel");
        setDetailsProperties(stored, details);
        return code;
    }
    // The view is a temporary: released as soon as it has given its text,
    // whatever the trace level.
    const CZelString xml = result->getXmlView()->getXmlText();
    ZEL_PLUGIN_TRACE(4, "CZelFastPass::getObject--> Obj Xml: %s", static_cast<const char*>(xml));
    return code;
}

int CZelFastPass::updateObject(const nxatlCComPtr<IZelObject>& object, unsigned long& errorCode,
                               CZelString& /*unusedErrorParams*/, CZelString& /*unusedDetails*/,
                               CZelString& errorText) {
    ZEL_PLUGIN_TRACE(3, "CZelFastPass::updateObject-->Enter");
    veskx::CObj converted;
    // Declared after the object, so the memory is cleared before the object
    // goes, on every path out of here.
    const CZelConversionMemoryGuard clearMemory;
    const int code = Zel2Veskx(object, converted, errorCode, errorText);
    if (code >= 0) {
        const int written = zelWriteToStore(m_pZelStoreRef, converted, errorCode, errorText,
                                            "CZelFastPass::updateObject");
        if (written < 0)
            return written;
    }
    return code;
}

int CZelFastPass::deleteObject(const veskx::CObj& stored, unsigned long& errorCode,
                               CZelString& /*unusedErrorParams*/, CZelString& details,
                               CZelString& errorText) {
    ZEL_PLUGIN_TRACE(3, "CZelFastPass::deleteObject-->Enter");
    const int code = removeObject(stored, errorCode, errorText);
    if (code < 0) {
        ZEL_PLUGIN_TRACE(3, "CZelFastPass::deleteObject-->Failed deleting object");
        setDetailsProperties(stored, details);
    }
    return code;
}

}  // namespace nxzel
