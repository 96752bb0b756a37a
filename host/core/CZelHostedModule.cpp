// Loading a component module with its entry points, and letting it go.
#include "host/CZelHostedModule.h"

#include <utility>

#include "host/CZelHostError.h"
#include "host/CZelPluginCalls.h"
#include "host/CZelResultText.h"
#include "host/CZelSafeText.h"

namespace nxzel::host {

CZelHostedModule::CZelHostedModule(std::string path, CZelHostNotice notice)
    : m_library(std::move(path), std::move(notice)),
      m_entryPoints(CZelModuleEntryPoints::resolve(m_library)) {}

nxatlCComPtr<nxIClassFactory> CZelHostedModule::classFactory(const tag_nxGUID& clsid,
                                                             const std::string& what,
                                                             nxRESULT* result) const {
    nxatlCComPtr<nxIClassFactory> factory;
    const nxRESULT found =
        m_entryPoints.m_pfnGetClassObject(clsid, IID_nxIClassFactory, outPointer(factory));
    requireZelSuccess(found, std::string(kNxDllGetClassObject) + " for " + what);
    if (!factory)
        throw CZelHostError(std::string(kNxDllGetClassObject) + " for " + what +
                            " gave no factory");
    if (result)
        *result = found;
    return factory;
}

void CZelHostedModule::requireUnloadable(const std::string& released) const {
    const nxRESULT answer = m_entryPoints.m_pfnCanUnloadNow();
    if (answer != S_OK) {
        throw CZelHostError(std::string(kNxDllCanUnloadNow) + " answers " + zelResultText(answer) +
                            " although " + released);
    }
}

void CZelHostedModule::unload() {
    m_entryPoints = {};
    if (!m_library.close()) {
        throw CZelHostError("the module " + zelSafeEcho(m_library.path()) +
                            " was not unloaded: " + m_library.lastError());
    }
}

}  // namespace nxzel::host
