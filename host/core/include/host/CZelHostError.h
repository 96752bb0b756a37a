// The error of the host core: an operation on a module or a registry that could not be done.
#pragma once

#include <stdexcept>

namespace nxzel::host {

// An operation could not do its work; the text says what failed and why,
// with every outside text in it already escaped (CZelSafeText.h). It carries
// no program or command name: whoever reports it adds that.
class CZelHostError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

}  // namespace nxzel::host
