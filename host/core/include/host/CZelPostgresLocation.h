// The location of a PostgreSQL management database: which texts name a server, how one is shown.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace nxzel::host {

// Whether location names a PostgreSQL server rather than an SQLite file: a
// URI that starts with "postgresql://" or "postgres://", or a libpq keyword
// string whose first keyword is one libpq knows ("host=/run/pg dbname=zel").
// Anything else ("objects.db", "a=b.db") is a file path.
bool isZelPostgresLocation(const std::string& location);

// location as it may be shown, made from what libpq itself parses of it
// (PQconninfoParse), with every option that libpq counts as a secret
// (password, sslpassword) left out, however it was written (a URI's user
// part, a query parameter, a percent-encoded keyword, a quoted value). A URI
// is shown as a URI of the same scheme ("postgresql://u@db.example/zel"), a
// keyword string as a keyword string ("dbname=zel host=/run/pg"); the
// options come in libpq's order. A location that libpq cannot parse is
// shown whole only when it holds no '%', no "pass" in any case and, for a
// URI, no '@'; else a URI is shown as its scheme ("postgresql://...") and a
// keyword string up to its first "pass" ("host=/run/pg ..."). A location of
// another "scheme://" form is shown as its scheme ("mysql://..."). A URI
// whose user part holds more than one '@' (see zelPostgresLocationRefusal)
// is shown as its scheme.
std::string zelPostgresLocationText(const std::string& location);

// The values of the secret options that libpq parses from location (none
// when it cannot parse it).
std::vector<std::string> zelPostgresSecrets(const std::string& location);

// message with every appearance of a secret of three or more bytes covered
// ("***"): a message of libpq or the server, which may quote what it was
// given.
std::string zelWithoutSecrets(std::string message, const std::vector<std::string>& secrets);

// Why location cannot be used before any connection is tried, or nothing:
// it holds a NUL byte; it is a URI whose user part (up to the first '/')
// holds more than one '@', so that libpq would take the rest of a password
// for a host and quote it; libpq cannot parse it (its message is given only
// when it cannot quote a password). The text follows "cannot open database
// \"SHOWN\": ".
std::optional<std::string> zelPostgresLocationRefusal(const std::string& location);

// The "scheme" of a location that starts "scheme://", or "".
std::string zelLocationScheme(const std::string& location);

// The keyword of a file path that reads as a keyword string which libpq does
// not take: one that starts with a keyword in capitals ("Host=db
// dbname=zel"), or holds a known keyword in a later space-separated pair
// ("dbnam=zel host=db"); "" for every other path ("a=b.db", "my objects.db").
std::string zelMistakenPostgresKeyword(const std::string& location);

}  // namespace nxzel::host
