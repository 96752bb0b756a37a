// Settings that several zelhost commands share: which module file, which trace level.
#pragma once

#include <optional>
#include <string>

#include "host/CZelHostCommand.h"

namespace nxzel::host {

// The module file: --module, else the environment variable ZEL_MODULE when it
// is set and not empty, else the module built beside zelhost. A name without
// a folder means the file in the current folder, never a library that the
// loader's search path would find. An empty --module throws
// CZelHostUsageError.
std::string zelModulePath(const CZelHostInvocation& invocation);

// The module file named by the command's first word, as an absolute path
// (relative to the current folder, "." and ".." folded away, symbolic links
// kept): that is the path a registration records, and the file that is
// loaded, never one that the loader's search path would find. Throws
// CZelHostUsageError when the word is missing or empty.
std::string zelModuleArgument(const CZelHostInvocation& invocation);

// The trace level of --trace: a whole number from 0 to 9. Nothing when the
// option is not given; CZelHostUsageError for any other text.
std::optional<int> zelTraceLevelOption(const CZelHostInvocation& invocation);

// Sets the trace level from --trace; without it, keeps a level that
// ZEL_TRACE_LEVEL has set and otherwise sets defaultLevel. Returns the level
// now in force.
int applyZelTraceLevel(const CZelHostInvocation& invocation, int defaultLevel);

}  // namespace nxzel::host
