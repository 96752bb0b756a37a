// Text from the command line, the environment, files and registries made safe to print on a
// terminal.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace nxzel::host {

// What a terminal would act on is shown as "\xNN" (two upper-case hex digits
// per byte): the C0 control bytes (NUL to 0x1F, tab and line feed included),
// DEL (0x7F), the C1 controls U+0080 to U+009F as their two UTF-8 bytes
// ("\xC2\x9B"), the bidirectional formatting characters (U+061C, U+200E,
// U+200F, U+202A to U+202E, U+2066 to U+2069) as their three or two UTF-8
// bytes ("\xE2\x80\xAE"), so that no text can reorder what is shown around
// it, and every byte that is not part of a well-formed UTF-8 sequence (a
// stray continuation byte, an overlong form, a surrogate, a code point above
// U+10FFFF, a sequence cut short). Everything else, printable
// ASCII and well-formed UTF-8 of any other character, is kept as it stands.

// One outside text in full, for listings: as above, and a backslash is
// doubled, so that the original bytes can be read back from the result.
std::string zelSafeText(std::string_view text);

// One outside text echoed in a message (a word of the command line, a path,
// an environment value): as zelSafeText, but only its first
// kZelEchoLimit bytes are shown, cut at a character boundary and followed by
// "... (N bytes)" with the whole length N.
inline constexpr std::size_t kZelEchoLimit = 300;
std::string zelSafeEcho(std::string_view text);

// A message of a library (the loader, the registry) that may quote an outside
// text: every place where it quotes echoed is shown as zelSafeEcho(echoed),
// the rest as zelSafeMessage.
std::string zelSafeQuoting(std::string_view message, std::string_view echoed);

// A whole message for standard error or standard output, whose parts may
// already have passed zelSafeText or zelSafeEcho: as above, but backslashes
// are kept, so that applying it twice changes nothing.
std::string zelSafeMessage(std::string_view text);

}  // namespace nxzel::host
