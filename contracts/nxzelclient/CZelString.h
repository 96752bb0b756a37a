// The framework's string: a value type of 8-bit characters.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "zelPlatformApi.h"

namespace nxzel {

class ZEL_PLATFORM_API CZelString {
  public:
    CZelString();
    CZelString(const char* text);  // null gives an empty string
    CZelString(std::string text);
    CZelString(const CZelString&);
    CZelString(CZelString&&) noexcept;
    ~CZelString();

    CZelString& operator=(const CZelString&);
    CZelString& operator=(CZelString&&) noexcept;
    // Takes over the characters of the standard string.
    CZelString& operator=(const std::string&);
    // Null assigns the empty string.
    CZelString& operator=(const char* text);

    // Append and return this string, so appends chain. Null appends nothing.
    CZelString& operator<<(const char* text);
    CZelString& operator<<(const CZelString& text);

    // Zero-terminated text, valid while the string lives and is not changed.
    operator const char*() const noexcept { return m_text.c_str(); }
    const char* c_str() const noexcept { return m_text.c_str(); }
    const std::string& str() const noexcept { return m_text; }
    std::size_t size() const noexcept { return m_text.size(); }

    // Negative, 0 or positive as this string orders before, equal to or
    // after the other, by unsigned byte values.
    int compare(const CZelString& other) const noexcept;
    bool empty() const noexcept { return m_text.empty(); }

    friend bool operator==(const CZelString& a, const CZelString& b) noexcept {
        return a.m_text == b.m_text;
    }
    friend bool operator==(const CZelString& a, const char* b) noexcept {
        return a.m_text == std::string_view(b ? b : "");
    }
    friend bool operator<(const CZelString& a, const CZelString& b) noexcept {
        return a.compare(b) < 0;
    }

  private:
    std::string m_text;
};

}  // namespace nxzel
