// Text made safe to show on a terminal: the one rule that the trace sink and hosts share.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "zelPlatformApi.h"

// Appends to out the bytes of text that a terminal would show as they are,
// and "\xNN" (two upper-case hex digits) for each byte it would act on or
// could not decode: the C0 control bytes (NUL to 0x1F, tab and line feed
// included), DEL (0x7F), the C1 controls U+0080 to U+009F as their two UTF-8
// bytes ("\xC2\x9B"), the bidirectional formatting characters U+061C,
// U+200E, U+200F, U+202A to U+202E and U+2066 to U+2069 as their UTF-8 bytes
// ("\xE2\x80\xAE"), which would reorder the text shown around them, and
// every byte that is not part of a well-formed UTF-8 sequence (a stray
// continuation byte, an overlong form, a surrogate, a code point above
// U+10FFFF, a sequence cut short). With doubleBackslash, a
// backslash of text is written twice, so that the original bytes can be read
// back from the result.
//
// Reads whole characters only, and stops before the one that would take it
// past limit bytes of text. Returns the number of bytes of text read (less
// than text.size() when it stopped at limit). Any thread; the caller owns
// out, which may grow (and throw std::bad_alloc as a string does).
ZEL_PLATFORM_API std::size_t TdAppendTerminalSafe(std::string& out, std::string_view text,
                                                  bool doubleBackslash,
                                                  std::size_t limit = std::string_view::npos);
