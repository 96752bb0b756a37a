// Escaping of control bytes and malformed UTF-8 before outside text reaches a terminal.
#include "host/CZelSafeText.h"

#include <algorithm>
#include <string>

#include "tavo/TdTerminalText.h"

namespace nxzel::host {

// Escapes outside text through TdAppendTerminalSafe, whole or, for an echo, cut at kZelEchoLimit.
// zelSafeQuoting searches the raw message, then passes matches to zelSafeEcho and the stretches
// between them to zelSafeMessage.
std::string zelSafeText(std::string_view text) {
    std::string safe;
    safe.reserve(text.size());
    TdAppendTerminalSafe(safe, text, true, text.size());
    return safe;
}

std::string zelSafeEcho(std::string_view text) {
    std::string safe;
    // The suffix takes 12 characters plus at most 20 digits of a 64-bit size.
    safe.reserve(std::min(text.size(), kZelEchoLimit) + 32);
    if (TdAppendTerminalSafe(safe, text, true, kZelEchoLimit) < text.size())
        safe += "... (" + std::to_string(text.size()) + " bytes)";
    return safe;
}

std::string zelSafeQuoting(std::string_view message, std::string_view echoed) {
    std::string shown;
    std::size_t from = 0;
    // An empty echoed would match without moving from, an endless loop, so the search is skipped.
    for (std::size_t at = echoed.empty() ? std::string_view::npos : message.find(echoed);
         at != std::string_view::npos; at = message.find(echoed, from)) {
        shown += zelSafeMessage(message.substr(from, at - from));
        shown += zelSafeEcho(echoed);
        // Matches do not overlap: "aa" in "aaa" is echoed once, leaving "a".
        from = at + echoed.size();
    }
    return shown + zelSafeMessage(message.substr(from));
}

std::string zelSafeMessage(std::string_view text) {
    std::string safe;
    safe.reserve(text.size());
    TdAppendTerminalSafe(safe, text, false, text.size());
    return safe;
}

}  // namespace nxzel::host
