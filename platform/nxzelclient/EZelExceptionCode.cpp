// Names of the framework's exception codes.
#include "nxzelclient/EZelExceptionCode.h"

namespace nxzel {

// Turns an exception code into a fixed name by a plain switch; the results are string literals, so
// callers may keep the pointer and must not free it.
const char* EZelExceptionCode2String(EZelExceptionCode code) {
    switch (code) {
        case eZelNoError:
            return "ZEL_NO_ERROR";
        case eZelNotSupported:
            return "ZEL_NOT_SUPPORTED";
        case eZelInvalidArgument:
            return "ZEL_INVALID_ARGUMENT";
        case eZelNullPointer:
            return "ZEL_NULL_POINTER";
        case eZelOutOfMemory:
            return "ZEL_OUT_OF_MEMORY";
        case eZelUnknownClass:
            return "ZEL_UNKNOWN_CLASS";
        case eZelNoSuchField:
            return "ZEL_NO_SUCH_FIELD";
        case eZelObjectNotFound:
            return "ZEL_OBJECT_NOT_FOUND";
        case eZelStoreFailure:
            return "ZEL_STORE_FAILURE";
        case eZelConversionFailure:
            return "ZEL_CONVERSION_FAILURE";
        case eZelXmlFailure:
            return "ZEL_XML_FAILURE";
        case eZelFieldPathSyntax:
            return "ZEL_FIELD_PATH_SYNTAX";
        case eZelNoInterface:
            return "ZEL_NO_INTERFACE";
    }
    // Reached by a number cast to the enum that matches no case, so the result is never null. With
    // no default label, compilers can warn when a new enumerator lacks a case.
    return "ZEL_UNKNOWN_CODE";
}

}  // namespace nxzel
