// Reading the options of zelhost serve into its settings.
#include "host/server/CZelServerSettings.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "host/CZelSafeText.h"

namespace nxzel::host {

namespace {

// Turns one option name and its text into a field of the settings. The dispatcher at the end picks
// the field by name and passes the text through a reader that checks form and range, so a field is
// assigned only after its value was accepted. Bad values all end in refuse(), which throws
// std::invalid_argument and never returns, so the readers need no fallback value after calling it.
// An unknown name throws std::out_of_range instead, which lets a caller tell the two apart.
[[noreturn]] void refuse(std::string_view name, std::string_view value, std::string_view why) {
    throw std::invalid_argument("option " + std::string(name) + " '" + zelSafeEcho(value) +
                                "': " + std::string(why));
}

// Reads a whole number from least to most, both included. With sizeSuffix one trailing letter
// scales it by powers of 1024, so "4K" gives 4096; without it the K is left unread and the value
// is refused.
std::size_t readCount(std::string_view name, std::string_view value, std::size_t least,
                      std::size_t most, bool sizeSuffix) {
    std::size_t multiplier = 1;
    std::string_view digits = value;
    if (sizeSuffix && !digits.empty()) {
        switch (digits.back()) {
            case 'K':
            case 'k':
                multiplier = std::size_t{1} << 10;
                break;
            case 'M':
            case 'm':
                multiplier = std::size_t{1} << 20;
                break;
            case 'G':
            case 'g':
                multiplier = std::size_t{1} << 30;
                break;
            default:
                break;
        }
        if (multiplier != 1)
            digits.remove_suffix(1);
    }
    std::size_t number = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    // The number must use up all the digits: "12x" stops early, and a bare "K" has nothing left
    // once its suffix is removed.
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size())
        refuse(name, value,
               sizeSuffix ? "not a size (digits, with K, M or G after them)" : "not a number");
    // The division comes first so that the multiplication cannot wrap round: a number above most /
    // multiplier is refused before it is ever multiplied.
    if (number > most / multiplier || number * multiplier < least || number * multiplier > most)
        refuse(name, value,
               "out of range (" + std::to_string(least) + " to " + std::to_string(most) + ")");
    return number * multiplier;
}

std::chrono::milliseconds readSeconds(std::string_view name, std::string_view value, double least) {
    const std::string text(value);
    std::size_t used = 0;
    double seconds = 0;
    try {
        seconds = std::stod(text, &used);
    } catch (const std::exception&) {
        refuse(name, value, "not a number of seconds");
    }
    // std::stod stops quietly at the first character it cannot use, so "5s" is caught by the count
    // of characters read. It also accepts "inf" and "nan", and a NaN would pass both range
    // comparisons below, as each would be false.
    if (used != text.size() || !std::isfinite(seconds))
        refuse(name, value, "not a number of seconds");
    if (seconds < least || seconds > 86400.0)
        refuse(name, value, "out of range (" + std::to_string(least) + " to 86400 seconds)");
    // Rounds to the nearest millisecond: 1.5 gives 1500, and 0.0001, possible where least is 0,
    // gives 0.
    return std::chrono::milliseconds(static_cast<long long>(std::llround(seconds * 1000.0)));
}

}  // namespace

// These names must stay in step with the branches of applyZelServerOption(), as nothing ties the
// two together.
const std::vector<std::string_view>& zelServerOptionNames() {
    static const std::vector<std::string_view> names = {
        "--listen",          "--token-file",      "--read-token-file", "--tls-cert",
        "--tls-key",         "--workers",         "--max-body",        "--max-header",
        "--max-connections", "--request-timeout", "--idle-timeout",    "--drain-timeout",
        "--log-format",      "--web-root"};
    return names;
}

void applyZelServerOption(CZelServerSettings& settings, std::string_view name,
                          std::string_view value) {
    const auto path = [&](std::string& target) {
        if (value.empty())
            refuse(name, value, "an empty path");
        target = value;
    };
    if (name == "--listen") {
        if (value.empty())
            refuse(name, value, "an empty address");
        // Each --listen adds an address, while repeating any other option replaces its earlier
        // value.
        settings.m_listen.emplace_back(value);
    } else if (name == "--token-file") {
        path(settings.m_tokenFile);
    } else if (name == "--read-token-file") {
        path(settings.m_readTokenFile);
    } else if (name == "--tls-cert") {
        path(settings.m_tlsCert);
    } else if (name == "--tls-key") {
        path(settings.m_tlsKey);
    } else if (name == "--workers") {
        settings.m_nWorkers = static_cast<unsigned>(readCount(name, value, 1, 1024, false));
    } else if (name == "--max-body") {
        settings.m_nMaxBody = readCount(name, value, 0, std::size_t{1} << 40, true);
    } else if (name == "--max-header") {
        settings.m_nMaxHeader = readCount(name, value, 1024, std::size_t{1} << 20, true);
    } else if (name == "--max-connections") {
        settings.m_nMaxConnections = readCount(name, value, 1, 1000000, false);
    } else if (name == "--request-timeout") {
        settings.m_requestTimeout = readSeconds(name, value, 0.1);
    } else if (name == "--idle-timeout") {
        settings.m_idleTimeout = readSeconds(name, value, 0.1);
    } else if (name == "--drain-timeout") {
        settings.m_drainTimeout = readSeconds(name, value, 0.0);
    } else if (name == "--web-root") {
        path(settings.m_webRoot);
    } else if (name == "--log-format") {
        if (value == "text")
            settings.m_logFormat = EZelLogFormat::text;
        else if (value == "json")
            settings.m_logFormat = EZelLogFormat::json;
        else
            refuse(name, value, "give text or json");
    } else {
        throw std::out_of_range("not an option of the server: " + zelSafeEcho(name));
    }
}

}  // namespace nxzel::host
