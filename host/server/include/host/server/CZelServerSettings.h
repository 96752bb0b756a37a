// What an operator chooses for one HTTP server: its doors, its tokens and certificates, its threads
// and limits.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace nxzel::host {

enum class EZelLogFormat { text, json };

struct CZelServerSettings {
    // "unix:PATH" or "HOST:PORT" ("[V6]:PORT" for an IPv6 literal); empty:
    // the default Unix socket (zelDefaultSocketPath), unless the service
    // manager handed sockets over.
    std::vector<std::string> m_listen;
    std::string m_tokenFile;      // the read-and-write token
    std::string m_readTokenFile;  // the read-only token
    std::string m_tlsCert;        // PEM certificate chain
    std::string m_tlsKey;         // PEM private key
    unsigned m_nWorkers = 0;      // 0: one per core
    std::size_t m_nMaxBody = std::size_t{64} * 1024 * 1024;
    std::size_t m_nMaxHeader = std::size_t{16} * 1024;
    std::size_t m_nMaxConnections = 1024;
    // The whole request, from its first byte to its last, and each write of
    // the answer.
    std::chrono::milliseconds m_requestTimeout{std::chrono::seconds(30)};
    // A kept-alive connection waiting for its next request.
    std::chrono::milliseconds m_idleTimeout{std::chrono::seconds(60)};
    // How long a stop waits for the requests in flight.
    std::chrono::milliseconds m_drainTimeout{std::chrono::seconds(10)};
    EZelLogFormat m_logFormat = EZelLogFormat::text;
    // The folder of the object browser's files; empty: zelDefaultWebRoot().
    std::string m_webRoot;
};

// Sets the setting of one option of zelhost serve ("--listen", "--workers",
// "--max-body", ...; the name with its dashes) from its value, as given on
// the command line: counts and sizes in decimal (sizes may end in K, M or G,
// powers of 1024), times in seconds (a fraction allowed). Throws
// std::invalid_argument naming the option and what is wrong with the value,
// and std::out_of_range for a name that is not a server option; settings is
// untouched then.
void applyZelServerOption(CZelServerSettings& settings, std::string_view name,
                          std::string_view value);

// The names applyZelServerOption takes.
const std::vector<std::string_view>& zelServerOptionNames();

}  // namespace nxzel::host
