// Errors of zelhost: failures of a command and mistakes on its command line.
#pragma once

#include <stdexcept>

namespace nxzel::host {

// A command could not do its work; the text says what failed and why.
// zelhost reports it and exits with kZelHostExitFailure.
class CZelHostError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The command line asks for something zelhost does not offer; the text names
// the word that is wrong. zelhost reports it and exits with kZelHostExitUsage.
class CZelHostUsageError : public CZelHostError {
  public:
    using CZelHostError::CZelHostError;
};

inline constexpr int kZelHostExitOk = 0;
inline constexpr int kZelHostExitFailure = 1;
inline constexpr int kZelHostExitUsage = 2;

}  // namespace nxzel::host
