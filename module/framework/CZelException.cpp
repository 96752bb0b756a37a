// Default construction of the framework's exception.
#include "CZelException.h"

namespace nxzel {

CZelException::CZelException()
    : CZelException(eZelNoError, nullptr, nullptr, nullptr, 0, nullptr) {}

}  // namespace nxzel
