// Text from files and registries made safe to print on a terminal.
#pragma once

#include <string>
#include <string_view>

namespace nxzel::host {

// Printable ASCII as it stands; a backslash as "\\"; every other byte
// (control bytes, line feeds, NUL, bytes from 0x7F up) as "\xNN" with two
// upper-case hex digits. The result never holds a byte that a terminal would
// act on, and the original bytes can be read back from it.
std::string zelSafeText(std::string_view text);

}  // namespace nxzel::host
