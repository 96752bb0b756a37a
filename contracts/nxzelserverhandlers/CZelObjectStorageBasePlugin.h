// The framework base class of storage plugins: conversions, removal and details texts.
#pragma once

#include "nxsrvis/nxatlCComPtr.h"
#include "nxzelclient/CZelString.h"
#include "nxzelclient/IZelObject.h"
#include "nxzelserverhandlers/IZelFramework.h"
#include "nxzelserverhandlers/IZelObjectStoragePlugin.h"
#include "veskx/CObj.h"
#include "zelPlatformApi.h"

namespace nxzel {

// Result codes and error codes of the base class's operations.
inline constexpr unsigned long kZelErrReadConversion = 2301;
inline constexpr unsigned long kZelErrWriteConversion = 2302;
inline constexpr unsigned long kZelErrRemoval = 2303;
inline constexpr unsigned long kZelErrNoFramework = 2304;

// Table of virtual operations: QueryInterface, AddRef, Release (pure; the
// component wrappers supply them), setZelFramework, getObject, updateObject,
// deleteObject (pure), destructor.
//
// Every virtual member is defined in this header, so the class has no key
// function: the table, the constructor and the destructor are emitted where
// the class is used and need nothing from the module that exports the copy
// constructor, the copy assignment and the table itself. Holds one reference
// on each non-null interface of its three references and releases them when
// destroyed. One thread at a time.
class ZEL_PLATFORM_API CZelObjectStorageBasePlugin : public IZelObjectStoragePlugin {
  public:
    CZelObjectStorageBasePlugin() noexcept {}
    // Copies the three references in field order, taking one reference on
    // each non-null interface.
    CZelObjectStorageBasePlugin(const CZelObjectStorageBasePlugin& other);
    // For each reference in field order: takes the source's reference, then
    // releases the target's old one, then stores the source's pointer.
    CZelObjectStorageBasePlugin& operator=(const CZelObjectStorageBasePlugin& other);
    virtual ~CZelObjectStorageBasePlugin() {}

    // Keeps the framework and fills the context and store references from
    // it. A null framework clears all three and returns E_POINTER.
    int setZelFramework(const nxatlCComPtr<IZelFramework>& framework) override {
        return attachZelFramework(framework);
    }

    // The conversion that Veskx2Zel runs once it has a framework: makes
    // result a new framework object for source and returns a result code.
    // On failure (negative) it sets errorCode and errorText and leaves result
    // as it was; a CZelException or CVeskxException it throws is reported by
    // Veskx2Zel as from the default.
    using CZelReadConversion = int (*)(IZelFramework& framework, const veskx::CObj& source,
                                       nxatlCComPtr<IZelObject>& result, unsigned long& errorCode,
                                       CZelString& errorText);
    // The default: the framework creates an object of the stored object's
    // class, then the fields and the meta information (with the attribute
    // list) are filled. S_OK, or E_FAIL and kZelErrReadConversion when the
    // framework creates no object.
    static int defaultReadConversion(IZelFramework& framework, const veskx::CObj& source,
                                     nxatlCComPtr<IZelObject>& result, unsigned long& errorCode,
                                     CZelString& errorText);
    // Replaces the conversion for every plugin in the process and returns
    // the one it replaced; nullptr restores the default. Any thread may
    // call; a read that has already started finishes with the conversion it
    // started with. Meant for tests of what plugins do with a conversion's
    // result code.
    static CZelReadConversion setReadConversion(CZelReadConversion conversion) noexcept;

  protected:
    int attachZelFramework(const nxatlCComPtr<IZelFramework>& framework);

    // Runs the read conversion (by default: creates a framework object of
    // the stored object's class and fills its fields and meta information,
    // with the attribute list) and returns its code, positive codes
    // included. On failure (negative) result is left as it was and errorCode
    // and errorText are set: without a framework E_POINTER and
    // kZelErrNoFramework; when a step throws CZelException or
    // CVeskxException, E_FAIL, kZelErrReadConversion and the exception's
    // text. Success leaves errorCode and errorText alone.
    int Veskx2Zel(nxatlCComPtr<IZelObject>& result, const veskx::CObj& source,
                  unsigned long& errorCode, CZelString& errorText);
    // Fills target from the framework object through the conversion library
    // (its memory is the caller's to clear). Same failure convention, with
    // kZelErrWriteConversion; needs no framework. target is left as it was
    // on failure.
    int Zel2Veskx(const nxatlCComPtr<IZelObject>& source, veskx::CObj& target,
                  unsigned long& errorCode, CZelString& errorText);
    // Removes the stored object through the store. An object that is not
    // stored is a failure. Same failure convention, with kZelErrRemoval;
    // without a store reference or store E_POINTER and kZelErrNoFramework.
    int removeObject(const veskx::CObj& object, unsigned long& errorCode, CZelString& errorText);
    // Sets details to the text that names the object: "class=<c> id=<i>".
    void setDetailsProperties(const veskx::CObj& object, CZelString& details);

    nxatlCComPtr<IZelFramework> m_pZelFramework;
    nxatlCComPtr<nxIUnknown> m_pZelContext;
    nxatlCComPtr<IZelObjectStoreRef> m_pZelStoreRef;
};

}  // namespace nxzel
