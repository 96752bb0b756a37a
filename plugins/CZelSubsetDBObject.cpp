// Reads, writes and removals of the subset-database storage plugin.
#include "plugins/CZelSubsetDBObject.h"

#include <string>

#include "nxzelclient/CZelException.h"
#include "plugins/CZelConversionMemoryGuard.h"
#include "plugins/ZelPluginStoreWrite.h"
#include "plugins/ZelPluginTrace.h"
#include "vesk2zel/Vesk2Zel.h"
#include "veskx/CVeskxException.h"

namespace nxzel {

int CZelSubsetDBObject::getObject(const veskx::CObj& stored, CZelVirtualObjectInfo*& info,
                                  nxatlCComPtr<IZelObject>& result, unsigned long& errorCode,
                                  CZelString& /*unusedErrorParams*/, CZelString& details,
                                  CZelString& errorText) {
    ZEL_PLUGIN_TRACE(3, "CZelSubsetDBObject::getObject-->Enter");
    // Used before setZelFramework: refused as the base class refuses a read
    // without a framework.
    if (!m_pZelFramework) {
        errorCode = kZelErrNoFramework;
        errorText = CZelString("CZelSubsetDBObject::getObject-->no framework");
        setDetailsProperties(stored, details);
        return E_POINTER;
    }
    int code = S_OK;
    // The conversion functions take the object by non-const reference.
    veskx::CObj local(stored);
    bool failed = false;
    try {
        // The class name and the reference the framework returns are
        // temporaries; result takes over the new object and lets go of the
        // one it held.
        result = m_pZelFramework->createObject(info->getClassName());
        UpdateZelFields(local, result);
    } catch (const CZelException& e) {
        const std::string text = e.getFullDataAsString();
        ZEL_PLUGIN_TRACE(1, "CZelSubsetDBObject::getObject--> FAILURE: %s", text.c_str());
        errorCode = kErrZelException;
        errorText = text;
        code = E_FAIL;
        failed = true;
    } catch (const veskx::CVeskxException& e) {
        const veskx::CVeskxStr text = e.ToString();
        ZEL_PLUGIN_TRACE(1, "CZelSubsetDBObject::getObject--> VESKX exception: %s", text.c_str());
        errorCode = kErrVeskxException;
        code = E_FAIL;
        errorText = static_cast<std::string>(text);
        failed = true;
    }
    if (failed) {
        // Details name the object the framework asked for, not the copy.
        setDetailsProperties(stored, details);
        return code;
    }
    UpdateZelMetaInfoException(local, result);
    return code;
}

void CZelSubsetDBObject::UpdateZelMetaInfoException(veskx::CObj& object,
                                                    nxatlCComPtr<IZelObject>& result) {
    try {
        UpdateZelMetaInfo(object, result, false);
    } catch (const CZelException& e) {
        ZEL_PLUGIN_TRACE(1, "CZelSubsetDBObject::UpdateZelMetaInfoException--> ZEL Exception: %s",
                         e.getFullDataAsString().c_str());
    } catch (const veskx::CVeskxException& e) {
        ZEL_PLUGIN_TRACE(1, "CZelSubsetDBObject::UpdateZelMetaInfoException--> VESKX exception: %s",
                         e.ToString().c_str());
    }
}

int CZelSubsetDBObject::updateObject(const nxatlCComPtr<IZelObject>& object,
                                     unsigned long& errorCode, CZelString& /*unusedErrorParams*/,
                                     CZelString& /*unusedDetails*/, CZelString& errorText) {
    ZEL_PLUGIN_TRACE(3, "CZelSubsetDBObject::updateObject-->Enter");
    veskx::CObj converted;
    // Declared after the object, so the memory is cleared before the object
    // goes, on every path out of here.
    const CZelConversionMemoryGuard clearMemory;
    const int code = Zel2Veskx(object, converted, errorCode, errorText);
    if (code >= 0) {
        const int written = zelWriteToStore(m_pZelStoreRef, converted, errorCode, errorText,
                                            "CZelSubsetDBObject::updateObject");
        if (written < 0)
            return written;
    }
    return code;
}

int CZelSubsetDBObject::deleteObject(const veskx::CObj& stored, unsigned long& errorCode,
                                     CZelString& /*unusedErrorParams*/, CZelString& details,
                                     CZelString& errorText) {
    ZEL_PLUGIN_TRACE(3, "CZelSubsetDBObject::deleteObject-->Enter");
    const int code = removeObject(stored, errorCode, errorText);
    if (code < 0) {
        ZEL_PLUGIN_TRACE(3, "CZelSubsetDBObject::deleteObject-->Failed deleting object");
        setDetailsProperties(stored, details);
    }
    return code;
}

}  // namespace nxzel
