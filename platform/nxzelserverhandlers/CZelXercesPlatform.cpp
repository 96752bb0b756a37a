// One-time start of the XML library for this process.
#include "CZelXercesPlatform.h"

#include <xercesc/util/XMLException.hpp>

#include <string>

#include "nxzelclient/CZelException.h"

namespace nxzel {

namespace {

// The library counts starts and stops, so this one pair lives beside any
// other user's pair in the process.
class CZelXercesPlatform {
  public:
    CZelXercesPlatform() {
        try {
            xercesc::XMLPlatformUtils::Initialize();
        } catch (const xercesc::XMLException&) {
            throw CZelException(eZelXmlFailure, EZelExceptionCode2String(eZelXmlFailure),
                                "the XML library could not be started",
                                "nxzelserverhandlers/CZelXercesPlatform", __LINE__, nullptr);
        }
    }
    ~CZelXercesPlatform() { xercesc::XMLPlatformUtils::Terminate(); }
    CZelXercesPlatform(const CZelXercesPlatform&) = delete;
    CZelXercesPlatform& operator=(const CZelXercesPlatform&) = delete;
};

}  // namespace

void ensureXercesStarted() {
    // Thread-safe one-time construction; a failed start is tried again by
    // the next call.
    static CZelXercesPlatform platform;
}

}  // namespace nxzel
