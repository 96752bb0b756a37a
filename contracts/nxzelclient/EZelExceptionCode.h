// Codes of the framework's exceptions and their texts.
#pragma once

#include "zelPlatformApi.h"

namespace nxzel {

enum EZelExceptionCode {
    eZelNoError = 0,
    eZelNotSupported = 1,
    eZelInvalidArgument = 2,
    eZelNullPointer = 3,
    eZelOutOfMemory = 4,
    eZelUnknownClass = 10,
    eZelNoSuchField = 11,
    eZelObjectNotFound = 12,
    eZelStoreFailure = 13,
    eZelConversionFailure = 14,
    eZelXmlFailure = 15,
    eZelFieldPathSyntax = 20,
    eZelNoInterface = 46,
};

// The code's name, for example "ZEL_NO_INTERFACE" for 46; "ZEL_UNKNOWN_CODE"
// for a value that is not an enumerator. Never null.
ZEL_PLATFORM_API const char* EZelExceptionCode2String(EZelExceptionCode code);

}  // namespace nxzel
