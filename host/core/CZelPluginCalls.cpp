// Result checks and the reporting arguments of zelhost's calls into a module.
#include "host/CZelPluginCalls.h"

#include "host/CZelCountText.h"
#include "host/CZelHostError.h"
#include "host/CZelResultText.h"
#include "host/CZelSafeText.h"

namespace nxzel::host {

std::string CZelPluginReporting::describe() const {
    // The module's texts may quote what it was given (an identifier of any
    // length): each is echoed cut short.
    return "error code " + std::to_string(m_nErrorCode) + ", error text \"" +
           zelSafeEcho(m_errorText.str()) + "\", details \"" + zelSafeEcho(m_details.str()) + "\"";
}

void requireZelSuccess(nxRESULT result, const std::string& what) {
    if (NX_FAILED(result))
        throw CZelHostError(what + " failed: " + zelResultText(result));
}

void requirePluginSuccess(nxRESULT result, const std::string& what,
                          const CZelPluginReporting& reporting) {
    if (NX_FAILED(result)) {
        throw CZelHostError(what + " failed: " + zelResultText(result) + ", " +
                            reporting.describe());
    }
}

std::string zelStoreContents(IZelObjectStore& store) {
    const std::size_t count = store.listObjects().size();
    if (count == 0)
        return "the store is empty";
    return "the store holds " + zelCountText(count, "object");
}

}  // namespace nxzel::host
