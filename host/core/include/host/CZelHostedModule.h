// A component module that the host has loaded, with its entry points, and the one way it is let go.
#pragma once

#include <string>

#include "host/CZelHostNotice.h"
#include "host/CZelModuleEntryPoints.h"
#include "host/CZelModuleLibrary.h"
#include "nxsrvis/nxIClassFactory.h"
#include "nxsrvis/nxTypes.h"
#include "nxsrvis/nxatlCComPtr.h"

namespace nxzel::host {

// Owns the loaded module and the addresses of its entry points, which stay
// valid while it lives. A host lets a module go in one of two ways: unload()
// once everything of it is released, or, after a failure, by destroying this
// object, which abandons a module that still reports something in use (it
// stays mapped until the process ends, and the notice says so; see
// CZelModuleLibrary). Move-only; one thread at a time.
class CZelHostedModule {
  public:
    // Loads the file and resolves its entry points. Throws CZelHostError
    // naming the file and carrying the loader's text, as CZelModuleLibrary
    // and CZelModuleEntryPoints::resolve do; nothing stays loaded then.
    explicit CZelHostedModule(std::string path, CZelHostNotice notice = {});

    const std::string& path() const noexcept { return m_library.path(); }
    const CZelModuleEntryPoints& entryPoints() const noexcept { return m_entryPoints; }
    CZelModuleLibrary& library() noexcept { return m_library; }

    // The class factory of clsid through nxDllGetClassObject, with the one
    // reference the caller now owns; result, when given, receives the
    // lookup's answer. Throws CZelHostError "nxDllGetClassObject for WHAT
    // failed: CODE", or "... gave no factory" for a success without one.
    nxatlCComPtr<nxIClassFactory> classFactory(const tag_nxGUID& clsid, const std::string& what,
                                               nxRESULT* result = nullptr) const;

    // Asks nxDllCanUnloadNow. Throws CZelHostError "nxDllCanUnloadNow answers
    // CODE although RELEASED" for any answer but S_OK, released saying what
    // the host has let go of.
    void requireUnloadable(const std::string& released) const;

    // Unloads the module. Throws CZelHostError "the module PATH was not
    // unloaded: REASON" when it stays loaded; the entry points are no longer
    // to be called either way.
    void unload();

  private:
    CZelModuleLibrary m_library;
    CZelModuleEntryPoints m_entryPoints;
};

}  // namespace nxzel::host
