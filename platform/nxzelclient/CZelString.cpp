// The framework's string: a value type of 8-bit characters.
#include "nxzelclient/CZelString.h"

#include <utility>

namespace nxzel {

CZelString::CZelString() = default;
CZelString::CZelString(const char* text) : m_text(text != nullptr ? text : "") {}
CZelString::CZelString(std::string text) : m_text(std::move(text)) {}
CZelString::CZelString(const CZelString&) = default;
CZelString::CZelString(CZelString&&) noexcept = default;
CZelString::~CZelString() = default;

CZelString& CZelString::operator=(const CZelString&) = default;
CZelString& CZelString::operator=(CZelString&&) noexcept = default;

CZelString& CZelString::operator=(const std::string& text) {
    m_text = text;
    return *this;
}

CZelString& CZelString::operator=(const char* text) {
    m_text.assign(text ? text : "");
    return *this;
}

CZelString& CZelString::operator<<(const char* text) {
    if (text != nullptr)
        m_text += text;
    return *this;
}

CZelString& CZelString::operator<<(const CZelString& text) {
    m_text += text.m_text;  // appending a string to itself is well defined
    return *this;
}

int CZelString::compare(const CZelString& other) const noexcept {
    // char_traits<char> compares as unsigned char.
    int c = m_text.compare(other.m_text);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

}  // namespace nxzel
