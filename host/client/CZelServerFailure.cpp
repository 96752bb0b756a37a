// Turning a server's JSON error body back into the object service's error.
#include "host/client/CZelServerFailure.h"

#include <nlohmann/json.hpp>
#include <regex>
#include <string>

#include "host/CZelSafeText.h"

namespace nxzel::host {

namespace {

// A 422 answer with this code stays a plain refusal: it is kept from being read as a plugin's
// failure below.
constexpr long kUnknownClass = 2306;

// Sorts the HTTP status into the service's kinds of failure; a status not listed counts as
// internal.
EZelServiceFailure kindOf(unsigned status) {
    switch (status) {
        case 400:
        case 413:
        case 415:
        case 431:
            return EZelServiceFailure::eBadInput;
        case 404:
            return EZelServiceFailure::eNotFound;
        case 409:
            return EZelServiceFailure::eConflict;
        case 422:
            return EZelServiceFailure::eRefused;
        case 503:
            return EZelServiceFailure::eStoreFailure;
        default:
            return EZelServiceFailure::eInternal;
    }
}

// Tells a refusal about the request or the server's state from an error of the object service. The
// former's text gets the server's address and status in front, the latter's is passed on alone.
bool httpLayerRefusal(unsigned status, long code) {
    switch (status) {
        case 401:
        case 403:
        case 405:
        case 413:
        case 415:
        case 417:
        case 431:
        // Stopping, not ready, or its database out of reach: a state of that
        // server, which the message names.
        case 503:
            return true;
        case 404:
            // The status is not enough here: a 404 whose body carries another code comes from the
            // service, and its text stands by itself.
            return code == 404;
        default:
            return false;
    }
}

// The framework exception a service text names, as the service wrote it.
std::optional<CZelFrameworkCause> frameworkCauseIn(const std::string& text) {
    static const std::regex decorated(
        R"(ZEL exception ([0-9]+) \(([^()]*)\): (.*) \[([^\[\]]+):([0-9]+)\])");
    std::smatch found;
    // A search and not a full match, so the exception may stand inside a longer text.
    if (!std::regex_search(text, found, decorated))
        return std::nullopt;
    CZelFrameworkCause cause;
    cause.m_code = static_cast<EZelExceptionCode>(std::stoi(found[1].str()));
    cause.m_codeText = found[2].str();
    cause.m_message = found[3].str();
    cause.m_sourceFile = found[4].str();
    cause.m_line = static_cast<unsigned>(std::stoul(found[5].str()));
    return cause;
}

}  // namespace

// Goes from the least informative answer to the most: a body without the expected JSON, a refusal
// of the HTTP layer, a framework exception named in the text, a plugin's error, and last the bare
// text. The order matters, as the first case that fits decides which cause the error carries.
CZelServiceError zelServerFailureOf(const CZelClientAnswer& answer,
                                    const CZelServerAddress& address) {
    const std::string server = "the server at " + zelSafeEcho(address.m_text);
    const std::string status = std::to_string(answer.m_nStatus);
    const EZelServiceFailure kind = kindOf(answer.m_nStatus);
    // With exceptions turned off, a body that is not JSON gives a discarded value, which is no
    // object and so takes the fallback below.
    const nlohmann::json body = nlohmann::json::parse(answer.m_body, nullptr, false);
    const nlohmann::json* error = nullptr;
    if (body.is_object() && body.contains("error") && body["error"].is_object())
        error = &body["error"];
    if (error == nullptr || !error->contains("text") || !(*error)["text"].is_string()) {
        // At most 200 bytes are quoted, so that a long page does not fill the message.
        const std::string start = answer.m_body.substr(0, 200);
        return CZelServiceError(kind, server + " answered " + status +
                                          (start.empty() ? "" : ": " + zelSafeEcho(start)));
    }
    const std::string text = (*error)["text"].get<std::string>();
    // An absent code reads as 0.
    const long code = error->value("code", 0L);
    if (httpLayerRefusal(answer.m_nStatus, code))
        return CZelServiceError(kind, server + " answered " + status + ": " + text);
    if (std::optional<CZelFrameworkCause> cause = frameworkCauseIn(text))
        return CZelServiceError(kind, text, std::move(cause));
    // Reached only when the text named no framework exception. A code of 422 merely repeats the
    // status and so names no plugin error.
    if (answer.m_nStatus == 422 && code != kUnknownClass && code != 422) {
        CZelPluginCause plugin;
        plugin.m_nErrorCode = static_cast<unsigned long>(code);
        const std::string result = error->value("result", std::string());
        // The result is hexadecimal text: "1F" gives 31, and an absent or empty one gives 0.
        plugin.m_result =
            static_cast<nxRESULT>(std::stoul(result.empty() ? "0" : result, nullptr, 16));
        plugin.m_details = error->value("details", std::string());
        return CZelServiceError(kind, text, std::move(plugin));
    }
    return CZelServiceError(kind, text);
}

}  // namespace nxzel::host
