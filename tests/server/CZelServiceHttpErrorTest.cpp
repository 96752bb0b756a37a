// The HTTP answer of each kind of object-service failure: status, codes, details and Retry-After.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "host/server/CZelObjectRoutes.h"

namespace nxzel::host {
namespace {

namespace http = boost::beast::http;

// Names are compared exactly, case included, and the first match wins. Without such a header the
// result is an empty string, which is what a row with an empty retry column expects.
std::string retryAfter(const CZelHttpError& error) {
    for (const auto& [name, value] : error.headers()) {
        if (name == "Retry-After")
            return value;
    }
    return {};
}

// The status does not follow from the failure kind alone, so kinds recur in the table: eBadInput
// becomes 400 by itself but 422 with an eZelUnknownClass cause, and eStoreFailure becomes 500, 503
// or 507 depending on the words of its message.
TEST(CZelServiceHttpErrorTest, EachFailureKindHasItsStatusCodeAndRetryAfter) {
    CZelFrameworkCause unknownClass;
    unknownClass.m_code = eZelUnknownClass;
    CZelFrameworkCause conversion;
    conversion.m_code = eZelConversionFailure;
    CZelFrameworkCause store;
    store.m_code = eZelStoreFailure;
    CZelPluginCause refusal;
    refusal.m_result = static_cast<nxRESULT>(0x80004005);
    refusal.m_nErrorCode = 2302;
    // The hex escape ends at '[', which is no hex digit, so the details hold one ESC byte followed
    // by "[31mport". The checks after the loop look for that byte and for "port".
    refusal.m_details = "field \x1b[31mport";
    refusal.m_errorText = "cannot convert";
    struct Row {
        const char* name;
        CZelServiceError failure;
        http::status status;
        // The code inside the JSON error, which can differ from the status: the plugin's refusal
        // is answered 422 with its own 2302, a missing object 404 with 2303, while "busy" has 409
        // for both.
        long code;
        // Empty when the answer must carry no Retry-After. In this table the 409 and 503 rows
        // expect "1" and the others expect none.
        const char* retry;
    };
    // For the store failures the message is the real input: the kind is the same and no cause is
    // attached, so rewording a quoted message can move its row to another status.
    const std::vector<Row> rows = {
        {"bad input", CZelServiceError(EZelServiceFailure::eBadInput, "bad"),
         http::status::bad_request, 400, ""},
        {"bad input with its framework code",
         CZelServiceError(EZelServiceFailure::eBadInput, "bad", conversion),
         http::status::bad_request, eZelConversionFailure, ""},
        {"not stored", CZelServiceError(EZelServiceFailure::eNotFound, "no object"),
         http::status::not_found, 2303, ""},
        {"no database", CZelServiceError(EZelServiceFailure::eNotFound, "no database", store),
         http::status::not_found, eZelStoreFailure, ""},
        {"busy", CZelServiceError(EZelServiceFailure::eConflict, "locked"), http::status::conflict,
         409, "1"},
        {"refused by the plugin", CZelServiceError(EZelServiceFailure::eRefused, "no", refusal),
         http::status::unprocessable_entity, 2302, ""},
        {"unknown class found by the host",
         CZelServiceError(EZelServiceFailure::eBadInput, "unknown class", unknownClass),
         http::status::unprocessable_entity, 2306, ""},
        {"store failure", CZelServiceError(EZelServiceFailure::eStoreFailure, "disk I/O error"),
         http::status::internal_server_error, 500, ""},
        {"server unreachable",
         CZelServiceError(EZelServiceFailure::eStoreFailure,
                          "connection to server on socket \"/x\" failed: No such file"),
         http::status::service_unavailable, 503, "1"},
        {"connection lost",
         CZelServiceError(EZelServiceFailure::eStoreFailure,
                          "cannot open database \"postgresql://zel@/d\": no connection to the "
                          "server"),
         http::status::service_unavailable, 503, "1"},
        {"server stopping",
         CZelServiceError(EZelServiceFailure::eStoreFailure,
                          "FATAL:  the database system is shutting down"),
         http::status::service_unavailable, 503, "1"},
        {"server starting",
         CZelServiceError(EZelServiceFailure::eStoreFailure,
                          "FATAL:  the database system is starting up"),
         http::status::service_unavailable, 503, "1"},
        {"session ended by the server's stop",
         CZelServiceError(EZelServiceFailure::eStoreFailure,
                          "FATAL:  terminating connection due to administrator command"),
         http::status::service_unavailable, 503, "1"},
        {"disk full",
         CZelServiceError(EZelServiceFailure::eStoreFailure,
                          "cannot commit on database \"/x.db\": database or disk is full"),
         http::status::insufficient_storage, 507, ""},
        {"module", CZelServiceError(EZelServiceFailure::eModuleFailure, "cannot load"),
         http::status::service_unavailable, 503, "1"},
        {"interrupted", CZelServiceError(EZelServiceFailure::eInterrupted, "stopped"),
         http::status::service_unavailable, 503, "1"},
        {"internal", CZelServiceError(EZelServiceFailure::eInternal, "out of memory"),
         http::status::internal_server_error, 500, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const CZelHttpError error = zelHttpErrorOf(row.failure);
        EXPECT_EQ(error.status(), row.status);
        EXPECT_EQ(error.code(), row.code);
        EXPECT_EQ(retryAfter(error), row.retry);
        // parse throws when the body is not JSON, which gtest reports as a failure of this test.
        const nlohmann::json body = nlohmann::json::parse(error.body());
        EXPECT_EQ(body["error"]["text"], row.failure.what());
    }
    // The plugin's result and its details, made terminal-safe.
    const CZelHttpError refused =
        zelHttpErrorOf(CZelServiceError(EZelServiceFailure::eRefused, "no", refusal));
    EXPECT_EQ(refused.result(), 0x80004005u);
    // Empty details would pass this check too, so the next one requires the readable "port" to
    // have survived.
    EXPECT_EQ(refused.details().find('\x1b'), std::string::npos) << refused.details();
    EXPECT_NE(refused.details().find("port"), std::string::npos);
    // A document's fault names its line and column.
    const CZelHttpError place = zelHttpErrorOf(
        CZelServiceError(EZelServiceFailure::eBadInput, "request body:3:17: not well-formed"));
    // The place is taken from the "3:17" inside the message text, since no cause is given with
    // this failure.
    EXPECT_EQ(place.details(), "line 3, column 17");
}

}  // namespace
}  // namespace nxzel::host
