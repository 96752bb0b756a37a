// The XML library as the host core uses it: started once per process, and texts in UTF-8.
#include "CZelObjectXmlLibrary.h"

#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/XMLString.hpp>

#include "host/CZelHostError.h"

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

CZelUtf8Transcoder zelMakeUtf8Transcoder() {
    // Needed first, because fgTransService is set up by Initialize and is null before it.
    zelEnsureXmlLibrary();
    XMLTransService::Codes result = XMLTransService::Ok;
    CZelUtf8Transcoder transcoder(XMLPlatformUtils::fgTransService->makeNewTranscoderFor(
        "UTF-8", result, 16 * 1024, XMLPlatformUtils::fgMemoryManager));
    // Both are checked, since the library tells failure by a null pointer or by the code.
    if (!transcoder || result != XMLTransService::Ok)
        throw CZelHostError("the XML library has no UTF-8 transcoder");
    return transcoder;
}

// The result may be longer than length: the one character U+00E9 becomes two bytes. No terminating
// zero is needed in text.
std::string zelUtf8(const XMLCh* text, XMLSize_t length, XMLTranscoder& utf8) {
    if (length == 0)
        return {};
    TranscodeToStr bytes(text, length, &utf8, XMLPlatformUtils::fgMemoryManager);
    return std::string(reinterpret_cast<const char*>(bytes.str()), bytes.length());
}

std::string zelUtf8(const XMLCh* text) {
    // Null counts as empty, so optional library texts can be passed unchecked.
    if (text == nullptr)
        return {};
    TranscodeToStr bytes(text, "UTF-8");
    return std::string(reinterpret_cast<const char*>(bytes.str()), bytes.length());
}

}  // namespace nxzel::host
