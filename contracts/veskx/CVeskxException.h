// The management-object library's exception, thrown and caught by value.
#pragma once

#include <string>

#include "veskx/CVeskxStr.h"
#include "zelPlatformApi.h"

namespace veskx {

enum EVeskxErrorCode {
    eVeskxNoError = 0,
    eVeskxNoSuchAttribute = 1,
    eVeskxBadAttributeName = 2,
    eVeskxBadValue = 3,
    eVeskxConversion = 4,
};

class ZEL_PLATFORM_API CVeskxException {
  public:
    CVeskxException(EVeskxErrorCode code, std::string message);
    CVeskxException(const CVeskxException&);
    CVeskxException& operator=(const CVeskxException&);
    virtual ~CVeskxException();

    EVeskxErrorCode getCode() const noexcept { return m_code; }
    const std::string& getMessage() const noexcept { return m_message; }
    // The exception's text: "VESKX error <code>: <message>".
    CVeskxStr ToString() const;

  private:
    EVeskxErrorCode m_code;
    std::string m_message;
};

}  // namespace veskx
