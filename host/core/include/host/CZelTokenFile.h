// Bearer tokens in files: the one reading and the one check of a token's text, for the server's
// token files and the client's.
#pragma once

#include <string>
#include <string_view>

namespace nxzel::host {

// The fault of a bearer token's text, or nullptr when it is one: 16 to 4096
// visible ASCII characters.
const char* zelBearerTokenFault(std::string_view token);

// The token of file: a regular file that neither group nor others may read
// or write (mode 0600 or 0400), holding one line of a token (a trailing line
// feed, or carriage return and line feed, is dropped). Throws CZelHostError
// "token file FILE: why" naming the fault, never the token; the bytes read
// are wiped before a refusal.
std::string zelReadTokenFile(const std::string& file);

}  // namespace nxzel::host
