// The HTTP status, codes and headers that answer a failure of the object service.
#include <regex>
#include <string>

#include "host/CZelSafeText.h"
#include "host/server/CZelObjectRoutes.h"

namespace nxzel::host {

namespace {

namespace http = boost::beast::http;

// The codes the storage plugins give an object that is not stored and a
// class the schema does not know: the host's own findings of the same
// failures carry them too, so that a client sees one code for each.
constexpr long kObjectNotStored = 2303;
constexpr long kUnknownClass = 2306;

bool unknownClass(const CZelServiceError& failure) {
    return failure.cause() && failure.cause()->m_code == eZelUnknownClass;
}

http::status statusOf(const CZelServiceError& failure) {
    if (unknownClass(failure))
        return http::status::unprocessable_entity;
    switch (failure.kind()) {
        case EZelServiceFailure::eBadInput:
            return http::status::bad_request;
        case EZelServiceFailure::eNotFound:
            return http::status::not_found;
        case EZelServiceFailure::eConflict:
            return http::status::conflict;
        case EZelServiceFailure::eRefused:
            return http::status::unprocessable_entity;
        case EZelServiceFailure::eModuleFailure:
        case EZelServiceFailure::eInterrupted:
            return http::status::service_unavailable;
        case EZelServiceFailure::eStoreFailure: {
            // A database server that cannot be reached is a passing state of
            // the service, not a fault of the request.
            // So is one that is stopping or starting.
            static constexpr const char* kPassing[] = {
                "could not connect",
                "connection to server",
                "server closed the connection",
                "no connection to the server",
                "the database system is shutting down",
                "the database system is starting up",
                "the database system is in recovery mode",
                "terminating connection due to administrator command"};
            const std::string text = failure.what();
            for (const char* passing : kPassing) {
                if (text.find(passing) != std::string::npos)
                    return http::status::service_unavailable;
            }
            // No room for a write: the request is sound, the store is full.
            if (text.find("database or disk is full") != std::string::npos)
                return http::status::insufficient_storage;
            return http::status::internal_server_error;
        }
        case EZelServiceFailure::eOutputFailure:
        case EZelServiceFailure::eInternal:
            break;
    }
    return http::status::internal_server_error;
}

// "line 3, column 7" for a message that names a document's place
// ("SOURCE:LINE:COLUMN: REASON"), else "".
std::string placeOf(const std::string& message) {
    static const std::regex place(":([0-9]+):([0-9]+): ");
    std::smatch found;
    if (!std::regex_search(message, found, place))
        return {};
    return "line " + found[1].str() + ", column " + found[2].str();
}

}  // namespace

CZelHttpError zelHttpErrorOf(const CZelServiceError& failure) {
    const http::status status = statusOf(failure);
    long code = static_cast<long>(status);
    std::uint32_t result =
        static_cast<unsigned>(status) < 500 ? kZelResultInvalidArg : kZelResultFail;
    std::string details;
    if (const std::optional<CZelPluginCause>& plugin = failure.pluginCause()) {
        code = static_cast<long>(plugin->m_nErrorCode);
        result = static_cast<std::uint32_t>(plugin->m_result);
        details =
            zelSafeMessage(plugin->m_details.empty() ? plugin->m_errorText : plugin->m_details);
    } else {
        const std::optional<CZelFrameworkCause>& cause = failure.cause();
        if (unknownClass(failure))
            code = kUnknownClass;
        else if (cause && cause->m_code != eZelNoError)
            code = static_cast<long>(cause->m_code);
        else if (failure.kind() == EZelServiceFailure::eNotFound)
            code = kObjectNotStored;  // the service's own finding: no such object
        details = placeOf(failure.what());
    }
    CZelHttpError error(status, code, result, failure.what(), std::move(details));
    if (status == http::status::conflict || status == http::status::service_unavailable)
        error.withHeader("Retry-After", "1");
    return error;
}

}  // namespace nxzel::host
