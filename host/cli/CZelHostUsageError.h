// Mistakes on zelhost's command line, and zelhost's exit codes.
#pragma once

#include "host/CZelHostError.h"

namespace nxzel::host {

// The command line asks for something zelhost does not offer; the text names
// the word that is wrong, without the "zelhost COMMAND: " prefix and the hint
// to the command's help, which the front door adds. zelhost reports it and
// exits with kZelHostExitUsage.
class CZelHostUsageError : public CZelHostError {
  public:
    using CZelHostError::CZelHostError;
};

inline constexpr int kZelHostExitOk = 0;
inline constexpr int kZelHostExitFailure = 1;
inline constexpr int kZelHostExitUsage = 2;

}  // namespace nxzel::host
