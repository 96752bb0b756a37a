// The management-object library's string type.
#pragma once

#include <string>

#include "zelPlatformApi.h"

namespace veskx {

class ZEL_PLATFORM_API CVeskxStr {
  public:
    CVeskxStr() = default;
    CVeskxStr(const char* text);
    CVeskxStr(std::string text);

    // Valid while this string lives and is not changed.
    const char* c_str() const noexcept { return m_text.c_str(); }
    operator std::string() const { return m_text; }
    const std::string& str() const noexcept { return m_text; }

    friend bool operator==(const CVeskxStr&, const CVeskxStr&) = default;

  private:
    std::string m_text;
};

}  // namespace veskx
