// The server of --server, its token and CA file, and requests answered as the service answers.
#include "CZelServerClient.h"

#include <stdexcept>

#include "CZelHostUsageError.h"
#include "host/CZelSafeText.h"
#include "host/client/CZelClientToken.h"
#include "host/client/CZelServerFailure.h"

namespace nxzel::host {

// Other commands can ask this first, since zelServerClient refuses the local options that those
// commands otherwise take.
bool zelUsesServer(const CZelHostInvocation& invocation) {
    return invocation.has("--server");
}

std::unique_ptr<CZelHttpClient> zelServerClient(const CZelHostInvocation& invocation) {
    // Checked before the address, token and CA file are looked at, so a contradictory command line
    // is refused whatever state those are in.
    for (const char* local : {"--db", "--schema", "--module", "--registry"}) {
        if (invocation.has(local))
            throw CZelHostUsageError(std::string(local) +
                                     " names this machine's; with --server the server's is used: "
                                     "give one or the other");
    }
    CZelClientSettings settings;
    // A missing --server becomes an empty address, and the parser's invalid_argument leaves here
    // as a usage error with the same text.
    try {
        settings.m_address = zelServerAddressOf(invocation.option("--server").value_or(""));
    } catch (const std::invalid_argument& e) {
        throw CZelHostUsageError(e.what());
    }
    settings.m_token = zelClientToken(invocation.option("--token-file"));
    settings.m_caFile = invocation.option("--ca-file");
    // The option wins over ZEL_CA_FILE. An empty variable counts as unset, while an empty
    // --ca-file still counts as given and is refused below.
    if (!settings.m_caFile) {
        if (const char* file = std::getenv("ZEL_CA_FILE"); file != nullptr && *file != '\0')
            settings.m_caFile = file;
    }
    if (settings.m_caFile && settings.m_caFile->empty())
        throw CZelHostUsageError("option --ca-file needs a file path");
    return std::make_unique<CZelHttpClient>(std::move(settings));
}

std::string zelQueryValue(std::string_view text) {
    static const char* const kHex = "0123456789ABCDEF";
    std::string encoded;
    encoded.reserve(text.size());
    for (const char c : text) {
        // Unsigned, so that a byte above 0x7F cannot become a negative index into kHex.
        const auto byte = static_cast<unsigned char>(c);
        if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
            (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' ||
            byte == '~') {
            encoded += c;
        } else {
            encoded += '%';
            // High four bits first: a space (0x20) becomes "%20", and the byte 0xE9 becomes "%E9".
            encoded += kHex[byte >> 4];
            encoded += kHex[byte & 0xF];
        }
    }
    return encoded;
}

std::string zelQueryPart(std::string_view name, const std::optional<std::string>& value) {
    // Nothing drops the parameter, but an empty value keeps it as "&NAME=". The name is written
    // unencoded, so it must already be fit for a query.
    if (!value)
        return {};
    return "&" + std::string(name) + "=" + zelQueryValue(*value);
}

CZelClientAnswer zelServerCall(CZelHttpClient& client, const CZelClientRequest& request,
                               std::ostream* out) {
    CZelClientAnswer answer = client.send(request, out);
    // Redirects count as failures too: 299 is returned, 304 is thrown.
    if (answer.m_nStatus < 200 || answer.m_nStatus >= 300)
        throw zelServerFailureOf(answer, client.address());
    return answer;
}

nlohmann::json zelServerJson(const CZelHttpClient& client, const CZelClientAnswer& answer) {
    // With false as the third argument a bad or empty body gives a discarded value instead of the
    // library's own exception, so callers see only CZelHostError.
    nlohmann::json parsed = nlohmann::json::parse(answer.m_body, nullptr, false);
    if (parsed.is_discarded())
        throw CZelHostError("the server at " + zelSafeEcho(client.address().m_text) +
                            " answered with a body that is not JSON");
    return parsed;
}

}  // namespace nxzel::host
