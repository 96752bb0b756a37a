// Fuzz target: the PostgreSQL location shown in place of the one given. Whatever libpq parses as
// a secret (password, sslpassword) is never shown: the shown text, read by libpq, gives exactly
// the options of the location but its secrets, and is shown again as it stands; a location that
// libpq cannot parse is shown without a "pass" of any case; and the message of an open that fails
// (refused before connecting, or at a server that is not there) holds no secret that the same
// open of the shown text does not give.
#include <libpq-fe.h>

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "ZelFuzzCheck.h"
#include "host/CZelPostgresObjectDatabase.h"
#include "host/CZelSafeText.h"
#include "nxzelclient/CZelException.h"

namespace {

// What libpq parses: ok, the options that are no secret, the secrets.
struct CParsed {
    bool m_bOk = false;
    std::vector<std::pair<std::string, std::string>> m_options;
    std::vector<std::string> m_secrets;
};

CParsed parsed(const std::string& location) {
    CParsed result;
    char* error = nullptr;
    PQconninfoOption* options = PQconninfoParse(location.c_str(), &error);
    PQfreemem(error);
    if (!options)
        return result;
    result.m_bOk = true;
    for (const PQconninfoOption* option = options; option->keyword; ++option) {
        if (!option->val)
            continue;
        if (option->dispchar && std::strchr(option->dispchar, '*'))
            result.m_secrets.emplace_back(option->val);
        else
            result.m_options.emplace_back(option->keyword, option->val);
    }
    PQconninfoFree(options);
    return result;
}

std::string lower(std::string text) {
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Whether an open of location can only fail on this machine, at once and
// without the network: every host it names is a Unix socket folder that is
// not there (none gives the one of PGHOST below), and no address is given.
bool failsOffline(const CParsed& location) {
    for (const auto& [key, value] : location.m_options) {
        if (key == "hostaddr")
            return false;
        if (key != "host")
            continue;
        std::size_t from = 0;
        while (true) {
            const std::size_t comma = value.find(',', from);
            const std::string host =
                value.substr(from, comma == std::string::npos ? comma : comma - from);
            if (host.rfind("/nonexistent", 0) != 0)
                return false;
            if (comma == std::string::npos)
                break;
            from = comma + 1;
        }
    }
    return true;
}

// The message of a failed open, or "" when it opened (which cannot happen
// here: no server is there).
std::string openFailure(const std::string& location) {
    try {
        nxzel::host::openZelPostgresObjectDatabase(location);
    } catch (const nxzel::CZelException& e) {
        return e.getMessage();
    }
    ZEL_FUZZ_CHECK(false, "opened " + zelfuzz::shown(location));
    return {};
}

void prepareEnvironment() {
    static const bool prepared = [] {
        // No server, service file, password file or address from outside.
        ::setenv("PGHOST", "/nonexistent-zel-fuzz", 1);
        ::setenv("PGSERVICEFILE", "/nonexistent-zel-fuzz/service", 1);
        ::setenv("PGSYSCONFDIR", "/nonexistent-zel-fuzz", 1);
        ::setenv("PGPASSFILE", "/nonexistent-zel-fuzz/pass", 1);
        ::setenv("PGCONNECT_TIMEOUT", "2", 1);
        for (const char* name : {"PGHOSTADDR", "PGSERVICE", "PGPASSWORD", "PGSSLPASSWORD"})
            ::unsetenv(name);
        return true;
    }();
    (void)prepared;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 4096)
        return 0;
    prepareEnvironment();
    const std::string location(reinterpret_cast<const char*>(data), size);
    if (!nxzel::host::isZelPostgresLocation(location))
        return 0;
    const std::string shown = nxzel::host::zelPostgresLocationText(location);
    const CParsed given = parsed(location);
    const std::optional<std::string> refusal = nxzel::host::zelPostgresLocationRefusal(location);
    // What libpq reads: the text up to a NUL.
    const std::optional<std::string> seenRefusal =
        nxzel::host::zelPostgresLocationRefusal(location.substr(0, location.find('\0')));
    const bool severalAts =
        seenRefusal && seenRefusal->rfind("its user part holds more than one '@'", 0) == 0;
    if (given.m_bOk && !severalAts) {
        const CParsed again = parsed(shown);
        ZEL_FUZZ_CHECK(again.m_bOk, zelfuzz::shown(location) + " is shown as " +
                                        zelfuzz::shown(shown) + ", which libpq cannot parse");
        ZEL_FUZZ_CHECK(
            again.m_secrets.empty(),
            zelfuzz::shown(location) + " is shown with a secret: " + zelfuzz::shown(shown));
        ZEL_FUZZ_CHECK(again.m_options == given.m_options,
                       zelfuzz::shown(location) + " is shown as " + zelfuzz::shown(shown) +
                           ", which libpq reads as other options");
        ZEL_FUZZ_CHECK(nxzel::host::zelPostgresLocationText(shown) == shown,
                       zelfuzz::shown(shown) + " is not shown as it stands");
    } else if (severalAts) {
        // libpq would take the rest of a password for a host: only the
        // scheme is shown.
        ZEL_FUZZ_CHECK(shown == "postgresql://..." || shown == "postgres://...",
                       zelfuzz::shown(location) + " is shown as " + zelfuzz::shown(shown));
    } else {
        ZEL_FUZZ_CHECK(lower(shown).find("pass") == std::string::npos,
                       zelfuzz::shown(location) + ", which libpq cannot parse, is shown as " +
                           zelfuzz::shown(shown));
    }
    // A failed open: refused before connecting, the message is the refusal
    // with the shown text; else it is compared with the open of the shown
    // text, which holds no secret.
    if (refusal) {
        const std::string message = openFailure(location);
        const std::string expected =
            "cannot open database \"" + nxzel::host::zelSafeEcho(shown) + "\": " + *refusal;
        ZEL_FUZZ_CHECK(message == expected,
                       zelfuzz::shown(message) + " is not the refusal " + zelfuzz::shown(expected));
        return 0;
    }
    if (!given.m_bOk || given.m_secrets.empty() || !failsOffline(given))
        return 0;
    const std::string message = openFailure(location);
    const std::string plain = openFailure(shown);
    for (const std::string& secret : given.m_secrets) {
        ZEL_FUZZ_CHECK(secret.size() < 3 || message.find(secret) == std::string::npos ||
                           plain.find(secret) != std::string::npos,
                       zelfuzz::shown(message) + " holds the secret " + zelfuzz::shown(secret) +
                           " of " + zelfuzz::shown(location));
    }
    return 0;
}
