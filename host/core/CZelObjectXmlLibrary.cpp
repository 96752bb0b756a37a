// The XML library as the host core uses it: started once per process, and texts in UTF-8.
#include "CZelObjectXmlLibrary.h"

#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/XMLString.hpp>

namespace nxzel::host {

namespace {

using namespace xercesc;

// Keeps the XML library running from its first use until the process ends, and turns its texts
// into UTF-8 strings.
struct CZelXmlLibraryUse {
    CZelXmlLibraryUse() { XMLPlatformUtils::Initialize(); }
    ~CZelXmlLibraryUse() { XMLPlatformUtils::Terminate(); }
    CZelXmlLibraryUse(const CZelXmlLibraryUse&) = delete;
    CZelXmlLibraryUse& operator=(const CZelXmlLibraryUse&) = delete;
};

}  // namespace

void zelEnsureXmlLibrary() {
    // A function-local static: started once even when threads race here.
    static CZelXmlLibraryUse use;
}

void zelAppendUtf8(std::string& out, const XMLCh* text, XMLSize_t length) {
    // At most three bytes a unit: a pair of two units takes four.
    const std::size_t start = out.size();
    out.resize(start + 3 * length);
    char* o = out.data() + start;
    for (XMLSize_t k = 0; k < length; ++k) {
        char32_t c = text[k];
        if (c < 0x80) {
            *o++ = static_cast<char>(c);
            continue;
        }
        if (c < 0x800) {
            *o++ = static_cast<char>(0xC0 | (c >> 6));
            *o++ = static_cast<char>(0x80 | (c & 0x3F));
            continue;
        }
        if (c >= 0xD800 && c <= 0xDFFF) {
            if (c <= 0xDBFF && k + 1 < length && text[k + 1] >= 0xDC00 && text[k + 1] <= 0xDFFF) {
                c = 0x10000 + ((c - 0xD800) << 10) + (text[++k] - 0xDC00);
                *o++ = static_cast<char>(0xF0 | (c >> 18));
                *o++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
                *o++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
                *o++ = static_cast<char>(0x80 | (c & 0x3F));
                continue;
            }
            c = 0xFFFD;
        }
        *o++ = static_cast<char>(0xE0 | (c >> 12));
        *o++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        *o++ = static_cast<char>(0x80 | (c & 0x3F));
    }
    out.resize(static_cast<std::size_t>(o - out.data()));
}

std::string zelUtf8(const XMLCh* text, XMLSize_t length) {
    std::string out;
    zelAppendUtf8(out, text, length);
    return out;
}

std::string zelUtf8(const XMLCh* text) {
    if (text == nullptr)
        return {};
    return zelUtf8(text, XMLString::stringLen(text));
}

}  // namespace nxzel::host
