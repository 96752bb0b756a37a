// The storage-plugin base class's operations: framework hand-over, conversions, removal, details.
//
// Only out-of-line members that need no table of virtual operations live
// here; the copy constructor, the copy assignment and the table belong to
// the module that exports them.
#include "nxzelserverhandlers/CZelObjectStorageBasePlugin.h"

#include <atomic>
#include <cstdio>
#include <string>
#include <utility>

#include "nxzelclient/CZelException.h"
#include "vesk2zel/Vesk2Zel.h"
#include "veskx/CVeskxException.h"

namespace nxzel {

namespace {

// Connects a storage plugin to a framework: it takes over the framework's context and store
// reference, converts objects in both directions and removes stored ones. attachZelFramework must
// succeed before Veskx2Zel or removeObject can work, while Zel2Veskx uses none of the attached
// members. The two conversions and removeObject turn both exception types into an error code and
// text through fail, and leave other exceptions to the caller. The read conversion can be replaced
// for all plugins at once.
std::string objectName(const veskx::CObj& object) {
    return "class=" + object.getClassName() + " id=" + object.getId();
}

// Fills both outputs and hands back the result, so a caller can report and return in one
// statement. The error outputs are written only on this path, so after a success they may still
// hold older values.
int fail(unsigned long code, std::string text, unsigned long& errorCode, CZelString& errorText,
         int result = E_FAIL) {
    errorCode = code;
    errorText = CZelString(std::move(text));
    return result;
}

// The replaced read conversion; null means the default.
std::atomic<CZelObjectStorageBasePlugin::CZelReadConversion>& readConversion() noexcept {
    // Shared by all plugin objects and created on first use, so it does not depend on the order in
    // which static objects are set up.
    static std::atomic<CZelObjectStorageBasePlugin::CZelReadConversion> conversion{nullptr};
    return conversion;
}

}  // namespace

int CZelObjectStorageBasePlugin::attachZelFramework(const nxatlCComPtr<IZelFramework>& framework) {
    // Null detaches the plugin and still answers E_POINTER, so a caller that detaches on purpose
    // must expect that result.
    if (!framework) {
        m_pZelFramework.reset();
        m_pZelContext.reset();
        m_pZelStoreRef.reset();
        return E_POINTER;
    }
    // Asked for before anything is changed, so a framework that throws
    // leaves the plugin as it was.
    nxatlCComPtr<IZelFramework> keep(framework);
    nxatlCComPtr<nxIUnknown> context = framework->getContext();
    nxatlCComPtr<IZelObjectStoreRef> storeRef = framework->getStoreRef();
    // From here on there are only moves of pointers already obtained, so the three members change
    // together.
    m_pZelFramework = std::move(keep);
    m_pZelContext = std::move(context);
    m_pZelStoreRef = std::move(storeRef);
    return S_OK;
}

int CZelObjectStorageBasePlugin::defaultReadConversion(IZelFramework& framework,
                                                       const veskx::CObj& source,
                                                       nxatlCComPtr<IZelObject>& result,
                                                       unsigned long& errorCode,
                                                       CZelString& errorText) {
    nxatlCComPtr<IZelObject> object = framework.createObject(source.getClassName());
    if (!object)
        return fail(kZelErrReadConversion,
                    "CZelObjectStorageBasePlugin::Veskx2Zel-->the framework created no "
                    "object for " +
                        objectName(source),
                    errorCode, errorText);
    UpdateZelFields(source, object);
    UpdateZelMetaInfo(source, object, true);
    result = std::move(object);
    return S_OK;
}

CZelObjectStorageBasePlugin::CZelReadConversion CZelObjectStorageBasePlugin::setReadConversion(
    CZelReadConversion conversion) noexcept {
    // Returns the previous conversion, so a caller can put it back later; passing null brings back
    // the default.
    return readConversion().exchange(conversion, std::memory_order_acq_rel);
}

int CZelObjectStorageBasePlugin::Veskx2Zel(nxatlCComPtr<IZelObject>& result,
                                           const veskx::CObj& source, unsigned long& errorCode,
                                           CZelString& errorText) {
    if (!m_pZelFramework)
        return fail(kZelErrNoFramework, "CZelObjectStorageBasePlugin::Veskx2Zel-->no framework",
                    errorCode, errorText, E_POINTER);
    // Read once into a local, so a replacement by another thread cannot come between the null test
    // and the call.
    CZelReadConversion conversion = readConversion().load(std::memory_order_acquire);
    if (conversion == nullptr)
        conversion = &defaultReadConversion;
    // A replaced conversion may throw either framework exception too; both become
    // kZelErrReadConversion with the full text.
    try {
        return conversion(*m_pZelFramework, source, result, errorCode, errorText);
    } catch (const CZelException& e) {
        return fail(kZelErrReadConversion, e.getFullDataAsString(), errorCode, errorText);
    } catch (const veskx::CVeskxException& e) {
        return fail(kZelErrReadConversion, e.ToString(), errorCode, errorText);
    }
}

int CZelObjectStorageBasePlugin::Zel2Veskx(const nxatlCComPtr<IZelObject>& source,
                                           veskx::CObj& target, unsigned long& errorCode,
                                           CZelString& errorText) {
    try {
        // Takes source as given, with no null test here; a refusal thrown by the conversion is
        // reported below.
        Nxzel2VeskxConvert(source, target);
        return S_OK;
    } catch (const CZelException& e) {
        return fail(kZelErrWriteConversion, e.getFullDataAsString(), errorCode, errorText);
    } catch (const veskx::CVeskxException& e) {
        return fail(kZelErrWriteConversion, e.ToString(), errorCode, errorText);
    }
}

int CZelObjectStorageBasePlugin::removeObject(const veskx::CObj& object, unsigned long& errorCode,
                                              CZelString& errorText) {
    if (!m_pZelStoreRef)
        return fail(kZelErrNoFramework, "CZelObjectStorageBasePlugin::removeObject-->no store",
                    errorCode, errorText, E_POINTER);
    try {
        // Asked for at each removal instead of being kept, and tested again because the reference
        // may have no store to give.
        nxatlCComPtr<IZelObjectStore> store = m_pZelStoreRef->getStore();
        if (!store)
            return fail(kZelErrNoFramework, "CZelObjectStorageBasePlugin::removeObject-->no store",
                        errorCode, errorText, E_POINTER);
        nxRESULT hr = store->removeObject(object);
        if (hr == S_OK)
            return S_OK;
        // A missing object counts as an error here, although the memory store answers it without
        // throwing.
        if (hr == S_FALSE)
            return fail(kZelErrRemoval,
                        "CZelObjectStorageBasePlugin::removeObject-->no stored object " +
                            objectName(object),
                        errorCode, errorText);
        // Room for "0x", eight digits and the ending zero, 11 characters in all. Short values are
        // padded, so 5 prints as 0x00000005.
        char code[16];
        std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(hr));
        return fail(kZelErrRemoval,
                    "CZelObjectStorageBasePlugin::removeObject-->the store answered " +
                        std::string(code) + " for " + objectName(object),
                    errorCode, errorText);
    } catch (const CZelException& e) {
        return fail(kZelErrRemoval, e.getFullDataAsString(), errorCode, errorText);
    } catch (const veskx::CVeskxException& e) {
        return fail(kZelErrRemoval, e.ToString(), errorCode, errorText);
    }
}

void CZelObjectStorageBasePlugin::setDetailsProperties(const veskx::CObj& object,
                                                       CZelString& details) {
    // Replaces what details held before; for class A and identifier 7 it becomes "class=A id=7".
    details = CZelString(objectName(object));
}

}  // namespace nxzel
