// The framework's hierarchical value set, the tree form in which objects travel between servers.
#pragma once

#include <memory>

namespace nxzel {

// Declared only: no class of this system builds or reads value sets; the
// conversions to and from them throw CZelException (eZelNotSupported).
class hvset;

// Shared owner of a value set.
using ChvsetSP = std::shared_ptr<hvset>;

}  // namespace nxzel
