// Text form of identifiers: {8568AEE8-B84B-42AA-8B98-57ECDB2DA133}.
#pragma once

#include <optional>
#include <string_view>

#include "nxsrvis/nxTypes.h"
#include "zelPlatformApi.h"

// Writes the 38-character text form (hex digits in upper case) and a NUL
// into buffer. Returns the number of characters written including the NUL
// (39), or 0 when buffer is null or size is smaller than 39, in which case
// the buffer is left untouched.
ZEL_PLATFORM_API int nxStringFromGUID2(const tag_nxGUID& guid, char* buffer, int size);

// Parses the text form (braces required, hex digits in either case).
// Returns nothing for any other text.
ZEL_PLATFORM_API std::optional<tag_nxGUID> nxGUIDFromString(std::string_view text);
