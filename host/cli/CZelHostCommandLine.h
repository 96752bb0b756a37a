// Parsing of one command's options and words.
#pragma once

#include <span>
#include <string>

#include "CZelHostCommand.h"

namespace nxzel::host {

// Reads "--name VALUE", "--name=VALUE" and plain words after the command
// name. Throws CZelHostUsageError naming the offending word for an option the
// command does not take, an option without a value, an option given twice,
// or more words than the command takes, and naming what is missing for
// fewer words than it needs (the text without prefix or hint).
CZelHostInvocation parseZelCommandLine(const CZelHostCommand& command,
                                       std::span<const std::string> words);

}  // namespace nxzel::host
