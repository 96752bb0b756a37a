// Reading the client's bearer token from its file or from ZEL_TOKEN, with the server's checks.
#include "host/client/CZelClientToken.h"

#include <cstdlib>

#include "host/CZelHostError.h"
#include "host/CZelTokenFile.h"

namespace nxzel::host {

std::optional<std::string> zelClientToken(const std::optional<std::string>& tokenFile) {
    if (tokenFile) {
        if (tokenFile->empty())
            throw CZelHostError("option --token-file needs a file path");
        return zelReadTokenFile(*tokenFile);
    }
    const char* value = std::getenv("ZEL_TOKEN");
    if (value == nullptr || *value == '\0')
        return std::nullopt;
    std::string token(value);
    if (const char* fault = zelBearerTokenFault(token))
        throw CZelHostError(std::string("ZEL_TOKEN: ") + fault);
    return token;
}

}  // namespace nxzel::host
