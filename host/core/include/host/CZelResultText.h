// Readable forms of result codes and identifiers for zelhost's output.
#pragma once

#include <string>

#include "nxsrvis/nxTypes.h"

namespace nxzel::host {

// The name of a known code ("S_OK", "E_NOINTERFACE", "SRV_E_REGISTRY_OPEN", ...), or
// null.
const char* zelResultName(nxRESULT result) noexcept;

// "S_OK" and "S_FALSE" by name; any other code in hex, with its name when it
// has one: "0x80004005 (E_FAIL)".
std::string zelResultText(nxRESULT result);

// "{8568AEE8-B84B-42AA-8B98-57ECDB2DA133}".
std::string zelGuidText(const tag_nxGUID& guid);

}  // namespace nxzel::host
