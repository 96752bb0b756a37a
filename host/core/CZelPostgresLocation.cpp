// The location of a PostgreSQL management database: which texts name a server, and the text shown
// for one, made from what libpq parses of it so that no secret it reads is shown.
#include "host/CZelPostgresLocation.h"

#include <libpq-fe.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>
#include <utility>

namespace nxzel::host {

namespace {

struct COptionsFree {
    void operator()(PQconninfoOption* options) const { PQconninfoFree(options); }
};
using CZelPgOptions = std::unique_ptr<PQconninfoOption, COptionsFree>;

// What libpq parses of location: every option given (keyword, value), in
// libpq's order, the secrets apart. Empty, and ok false, when it cannot
// parse it; message then holds libpq's reason.
struct CZelParsedLocation {
    bool m_bOk = false;
    std::string m_message;
    std::vector<std::pair<std::string, std::string>> m_options;
    std::vector<std::string> m_secrets;

    const std::string* find(const char* keyword) const {
        for (const auto& [key, value] : m_options) {
            if (key == keyword)
                return &value;
        }
        return nullptr;
    }
};

CZelParsedLocation parse(const std::string& location) {
    CZelParsedLocation parsed;
    char* error = nullptr;
    const CZelPgOptions options(PQconninfoParse(location.c_str(), &error));
    if (error) {
        parsed.m_message = error;
        PQfreemem(error);
    }
    if (!options)
        return parsed;
    parsed.m_bOk = true;
    for (const PQconninfoOption* option = options.get(); option->keyword; ++option) {
        if (!option->val)
            continue;
        if (option->dispchar && std::strchr(option->dispchar, '*'))
            parsed.m_secrets.emplace_back(option->val);
        else
            parsed.m_options.emplace_back(option->keyword, option->val);
    }
    return parsed;
}

bool startsWith(const std::string& text, const char* prefix) {
    return text.rfind(prefix, 0) == 0;
}

// The prefix libpq takes for a URI ("postgresql://" or "postgres://"), or "".
std::string uriPrefix(const std::string& location) {
    if (startsWith(location, "postgresql://"))
        return "postgresql://";
    if (startsWith(location, "postgres://"))
        return "postgres://";
    return "";
}

bool isUnreserved(unsigned char c) {
    return std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~';
}

// text with every byte but the unreserved ones and those of kept percent-encoded.
std::string percentEncoded(const std::string& text, const char* kept) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string encoded;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (isUnreserved(byte) || (c != '\0' && std::strchr(kept, c))) {
            encoded += c;
        } else {
            encoded += '%';
            encoded += kHex[byte >> 4];
            encoded += kHex[byte & 0x0F];
        }
    }
    return encoded;
}

std::vector<std::string> splitAtCommas(const std::string& text) {
    std::vector<std::string> pieces;
    std::size_t from = 0;
    while (true) {
        const std::size_t comma = text.find(',', from);
        pieces.push_back(text.substr(from, comma == std::string::npos ? comma : comma - from));
        if (comma == std::string::npos)
            return pieces;
        from = comma + 1;
    }
}

// A host as it may stand in a URI's authority: a name or an IPv6 address
// (then in brackets), or "" when it cannot stand there as it is.
std::string authorityHost(const std::string& host) {
    if (host.empty())
        return "";
    if (host.find(':') != std::string::npos) {
        const bool address = std::all_of(host.begin(), host.end(), [](char c) {
            return std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.';
        });
        return address ? "[" + host + "]" : "";
    }
    const bool name = std::all_of(host.begin(), host.end(), [](char c) {
        return isUnreserved(static_cast<unsigned char>(c));
    });
    return name ? host : "";
}

// The hosts and ports of a URI's authority ("h1,h2:5433"), or "" when they
// cannot be written there so that libpq reads them back the same.
std::string authorityHosts(const std::string* host, const std::string* port) {
    if (!host)
        return "";
    const std::vector<std::string> hosts = splitAtCommas(*host);
    const std::vector<std::string> ports = port ? splitAtCommas(*port) : std::vector<std::string>();
    // libpq reads several hosts of an authority with a port list of as many
    // entries (",5433", or "," when none has a port).
    if (port ? ports.size() != hosts.size() : hosts.size() > 1)
        return "";
    // A port option whose every entry is empty is read back from an authority
    // as no port at all: it stays in the query with the hosts.
    if (port && std::all_of(ports.begin(), ports.end(),
                            [](const std::string& each) { return each.empty(); }))
        return "";
    std::string text;
    for (std::size_t i = 0; i < hosts.size(); ++i) {
        const std::string shown = authorityHost(hosts[i]);
        if (shown.empty())
            return "";
        if (!ports.empty() && !ports[i].empty()) {
            if (!std::all_of(ports[i].begin(), ports[i].end(),
                             [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }))
                return "";
        }
        text += (i == 0 ? "" : ",") + shown + (ports.empty() || ports[i].empty() ? "" : ":");
        if (!ports.empty())
            text += ports[i];
    }
    return text;
}

// The options as a URI of that prefix: the user and the hosts in the
// authority where they fit, the database as the path, the rest as query
// parameters.
std::string uriOf(const std::string& prefix, const CZelParsedLocation& parsed) {
    // libpq keeps no empty user or database of the authority and path: those
    // go to the query.
    const std::string* user = parsed.find("user");
    if (user && user->empty())
        user = nullptr;
    const std::string* host = parsed.find("host");
    const std::string* port = parsed.find("port");
    const std::string* dbname = parsed.find("dbname");
    if (dbname && dbname->empty())
        dbname = nullptr;
    const std::string hosts = authorityHosts(host, port);
    std::string text = prefix;
    if (user)
        text += percentEncoded(*user, "") + "@";
    text += hosts;
    if (dbname)
        text += "/" + percentEncoded(*dbname, "");
    const char* separator = "?";
    for (const auto& [key, value] : parsed.m_options) {
        if (&value == user || &value == dbname ||
            (!hosts.empty() && (&value == host || &value == port)))
            continue;
        text += separator + key + "=" + percentEncoded(value, "/,:");
        separator = "&";
    }
    return text;
}

// A value of a keyword string, quoted when it must be.
std::string keywordValue(const std::string& value) {
    const bool plain = !value.empty() && std::none_of(value.begin(), value.end(), [](char c) {
        return std::isspace(static_cast<unsigned char>(c)) || c == '\'' || c == '\\';
    });
    if (plain)
        return value;
    std::string quoted = "'";
    for (const char c : value) {
        if (c == '\'' || c == '\\')
            quoted += '\\';
        quoted += c;
    }
    return quoted + "'";
}

std::string keywordStringOf(const CZelParsedLocation& parsed) {
    std::string text;
    for (const auto& [key, value] : parsed.m_options)
        text += (text.empty() ? "" : " ") + key + "=" + keywordValue(value);
    return text;
}

std::string lower(std::string text) {
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Whether a location that libpq cannot parse may be shown whole, libpq's
// message on it included: nothing in it can be, or encode, a password.
bool showableUnparsed(const std::string& location) {
    return location.find('%') == std::string::npos &&
           lower(location).find("pass") == std::string::npos &&
           (uriPrefix(location).empty() || location.find('@') == std::string::npos);
}

// Whether the user part of a URI (up to the first '/', where libpq ends it)
// holds more than one '@': libpq ends the user part at the first one, so the
// rest of a password would be taken for the host and quoted in its messages.
bool hasSeveralAts(const std::string& uri, const std::string& prefix) {
    const std::size_t start = prefix.size();
    const std::size_t end = uri.find('/', start);
    const std::string authority = uri.substr(start, end == std::string::npos ? end : end - start);
    return std::count(authority.begin(), authority.end(), '@') > 1;
}

// The first keyword of a keyword string, or "".
std::string firstKeyword(const std::string& location) {
    std::size_t i = 0;
    while (i < location.size() && std::isspace(static_cast<unsigned char>(location[i])))
        ++i;
    const std::size_t start = i;
    while (i < location.size() &&
           (std::isalnum(static_cast<unsigned char>(location[i])) || location[i] == '_'))
        ++i;
    const std::size_t end = i;
    while (i < location.size() && std::isspace(static_cast<unsigned char>(location[i])))
        ++i;
    if (end == start || i >= location.size() || location[i] != '=')
        return "";
    return location.substr(start, end - start);
}

// Whether keyword, as it stands, is one that libpq knows.
bool isLibpqKeyword(const std::string& keyword) {
    const CZelPgOptions defaults(PQconndefaults());
    for (const PQconninfoOption* option = defaults.get(); option && option->keyword; ++option) {
        if (keyword == option->keyword)
            return true;
    }
    return false;
}

}  // namespace

bool isZelPostgresLocation(const std::string& location) {
    if (!uriPrefix(location).empty())
        return true;
    const std::string keyword = firstKeyword(location);
    return !keyword.empty() && isLibpqKeyword(keyword);
}

std::string zelPostgresLocationText(const std::string& given) {
    // libpq reads up to a NUL, and so does the text shown.
    std::string location = given.substr(0, given.find('\0'));
    const std::string prefix = uriPrefix(location);
    if (!prefix.empty() && hasSeveralAts(location, prefix))
        return prefix + "...";
    const std::string scheme = zelLocationScheme(location);
    if (prefix.empty() && !scheme.empty())
        return scheme + "://...";
    const CZelParsedLocation parsed = parse(location);
    if (parsed.m_bOk)
        return prefix.empty() ? keywordStringOf(parsed) : uriOf(prefix, parsed);
    if (showableUnparsed(location))
        return location;
    if (!prefix.empty())
        return prefix + "...";
    std::string kept = location.substr(0, lower(location).find("pass"));
    while (!kept.empty() && !std::isspace(static_cast<unsigned char>(kept.back())))
        kept.pop_back();
    while (!kept.empty() && std::isspace(static_cast<unsigned char>(kept.back())))
        kept.pop_back();
    const std::size_t first = kept.find_first_not_of(" \t\n\r\f\v");
    return first == std::string::npos ? "..." : kept.substr(first) + " ...";
}

std::vector<std::string> zelPostgresSecrets(const std::string& location) {
    return parse(location).m_secrets;
}

std::string zelWithoutSecrets(std::string message, const std::vector<std::string>& secrets) {
    for (const std::string& secret : secrets) {
        if (secret.size() < 3)
            continue;
        for (std::size_t at = message.find(secret); at != std::string::npos;
             at = message.find(secret, at))
            message.replace(at, secret.size(), "***");
    }
    return message;
}

std::optional<std::string> zelPostgresLocationRefusal(const std::string& location) {
    if (location.find('\0') != std::string::npos)
        return std::string("the location holds a NUL byte");
    const std::string prefix = uriPrefix(location);
    if (!prefix.empty() && hasSeveralAts(location, prefix))
        return std::string(
            "its user part holds more than one '@' (write an '@' of a user name or password as "
            "%40)");
    const CZelParsedLocation parsed = parse(location);
    if (parsed.m_bOk)
        return std::nullopt;
    std::string message = parsed.m_message;
    while (!message.empty() && std::isspace(static_cast<unsigned char>(message.back())))
        message.pop_back();
    if (showableUnparsed(location) && !message.empty())
        return "libpq cannot parse it: " + message;
    return std::string(
        "libpq cannot parse it (its message is not shown, since it may quote the password; a "
        "quote inside a quoted value is written \\', a '%' of a URI as %25)");
}

std::string zelLocationScheme(const std::string& location) {
    std::size_t i = 0;
    while (i < location.size() && (std::isalnum(static_cast<unsigned char>(location[i])) ||
                                   location[i] == '+' || location[i] == '-' || location[i] == '.'))
        ++i;
    if (i == 0 || !std::isalpha(static_cast<unsigned char>(location[0])) ||
        location.compare(i, 3, "://") != 0)
        return "";
    return location.substr(0, i);
}

std::string zelMistakenPostgresKeyword(const std::string& location) {
    if (location.find('/') != std::string::npos)
        return "";
    if (std::string first = firstKeyword(location); !first.empty() && isLibpqKeyword(lower(first)))
        return first;
    for (std::size_t space = location.find_first_of(" \t"); space != std::string::npos;
         space = location.find_first_of(" \t", space + 1)) {
        const std::string later = firstKeyword(location.substr(space));
        if (!later.empty() && isLibpqKeyword(lower(later)))
            return firstKeyword(location).empty() ? later : firstKeyword(location);
    }
    return "";
}

}  // namespace nxzel::host
