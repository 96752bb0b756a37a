// Names of the component model's result codes, and identifier text.
#include "host/CZelResultText.h"

#include <cstdio>

#include "nxsrvis/nxGUIDString.h"
#include "nxsrvis/srvRegistry.h"

namespace nxzel::host {

// Turns result codes and identifiers into text for messages, keeping no state between calls.
// zelResultName gives a string literal for a code it lists and nullptr for any other, so its
// callers must test for null. zelResultText does, and falls back to the bare number.
const char* zelResultName(nxRESULT result) noexcept {
    switch (result) {
        case S_OK:
            return "S_OK";
        case S_FALSE:
            return "S_FALSE";
        case E_NOINTERFACE:
            return "E_NOINTERFACE";
        case E_POINTER:
            return "E_POINTER";
        case E_FAIL:
            return "E_FAIL";
        case E_UNEXPECTED:
            return "E_UNEXPECTED";
        case E_INVALIDARG:
            return "E_INVALIDARG";
        case E_OUTOFMEMORY:
            return "E_OUTOFMEMORY";
        case CLASS_E_NOAGGREGATION:
            return "CLASS_E_NOAGGREGATION";
        case CLASS_E_CLASSNOTAVAILABLE:
            return "CLASS_E_CLASSNOTAVAILABLE";
        case SRV_E_REGISTRY_OPEN:
            return "SRV_E_REGISTRY_OPEN";
        case SRV_E_REGISTRY_FORMAT:
            return "SRV_E_REGISTRY_FORMAT";
        case SRV_E_REGISTRY_IO:
            return "SRV_E_REGISTRY_IO";
        case SRV_E_REGISTRY_BUSY:
            return "SRV_E_REGISTRY_BUSY";
        case SRV_E_KEY_CLOSED:
            return "SRV_E_KEY_CLOSED";
        case SRV_E_NOT_REGISTERED:
            return "SRV_E_NOT_REGISTERED";
        default:
            return nullptr;
    }
}

std::string zelResultText(nxRESULT result) {
    const char* name = zelResultName(result);
    // zelResultName lists both codes, so name is not null here; without those cases a std::string
    // would be built from nullptr.
    if (result == S_OK || result == S_FALSE)
        return name;
    char hex[16];
    // The cast shows a negative code as its bit pattern: -1 gives 0xFFFFFFFF, ten characters and a
    // terminator in the 16 bytes.
    std::snprintf(hex, sizeof hex, "0x%08X", static_cast<unsigned>(result));
    return name ? std::string(hex) + " (" + name + ")" : std::string(hex);
}

std::string zelGuidText(const tag_nxGUID& guid) {
    char text[40];
    // Zero is taken as failure: text was never initialised, so it is not read then.
    if (nxStringFromGUID2(guid, text, sizeof text) == 0)
        return "{?}";
    return text;
}

}  // namespace nxzel::host
