// The management-object library's exception and its text.
#include "veskx/CVeskxException.h"

#include <utility>

namespace veskx {

CVeskxException::CVeskxException(EVeskxErrorCode code, std::string message)
    : m_code(code), m_message(std::move(message)) {}

CVeskxException::CVeskxException(const CVeskxException&) = default;

CVeskxException& CVeskxException::operator=(const CVeskxException&) = default;

CVeskxException::~CVeskxException() = default;

// Builds a new text on each call, so keep the returned object alive while using its characters.
// Code 7 with message "x" gives "VESKX error 7: x".
CVeskxStr CVeskxException::ToString() const {
    return CVeskxStr("VESKX error " + std::to_string(static_cast<int>(m_code)) + ": " + m_message);
}

}  // namespace veskx
