// The command line as a client of zelhost serve: the server of --server, its token, and requests
// whose failures are told as the local commands tell theirs.
#pragma once

#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "CZelHostCommand.h"
#include "host/client/CZelHttpClient.h"

namespace nxzel::host {

// Whether the invocation names a server (--server URL): the command then
// runs on the server's database, registry, schema and module.
bool zelUsesServer(const CZelHostInvocation& invocation);

// The client of the invocation's server. Throws CZelHostUsageError for an
// address that cannot be one and for --db, --schema, --module or --registry
// given with it (they name this machine's, which the server does not use),
// CZelHostError for a token that cannot be read (--token-file, else
// ZEL_TOKEN; never a word of the command line) or an empty --ca-file.
std::unique_ptr<CZelHttpClient> zelServerClient(const CZelHostInvocation& invocation);

// text as one value of a query or form: every byte but letters, digits and
// "-._~" as %XX.
std::string zelQueryValue(std::string_view text);

// "&NAME=VALUE" with the value encoded, or "" when value is nothing.
std::string zelQueryPart(std::string_view name, const std::optional<std::string>& value);

// Sends request; a 2xx answer is returned (its body written to out when out
// is given), any other is thrown as the service error it stands for
// (zelServerFailureOf). Failures to reach the server throw CZelClientError.
CZelClientAnswer zelServerCall(CZelHttpClient& client, const CZelClientRequest& request,
                               std::ostream* out = nullptr);

// The JSON of a 2xx answer; CZelHostError when it is not JSON.
nlohmann::json zelServerJson(const CZelHttpClient& client, const CZelClientAnswer& answer);

}  // namespace nxzel::host
