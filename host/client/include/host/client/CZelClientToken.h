// The bearer token a client sends: from a token file or from the environment, never from a word of
// the command line.
#pragma once

#include <optional>
#include <string>

namespace nxzel::host {

// The token of tokenFile when one is given, else of the environment variable
// ZEL_TOKEN when it is set and not empty, else nothing. A token file is
// checked as the server checks its own: a regular file that neither group
// nor others may read or write (mode 0600 or 0400), holding one line of 16
// to 4096 visible ASCII characters (a trailing line feed is dropped); ZEL_TOKEN
// must hold such a line too. Throws CZelHostError naming the file or the
// variable and the fault, never the token.
std::optional<std::string> zelClientToken(const std::optional<std::string>& tokenFile);

}  // namespace nxzel::host
