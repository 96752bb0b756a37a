// Lines for a person that the host core gives while it works: a module kept loaded, a wait.
#pragma once

#include <functional>
#include <string>

namespace nxzel::host {

// Receives one line for a person (without a line feed). It may throw; the
// core then goes on without the notice.
using CZelHostNotice = std::function<void(const std::string& text)>;

// Hands text to notice; an empty notice writes "zelhost: " and the line to
// standard error. Never throws: a notice is advice, and what the core
// decided stands without it.
void tellZelNotice(const CZelHostNotice& notice, const std::string& text) noexcept;

}  // namespace nxzel::host
