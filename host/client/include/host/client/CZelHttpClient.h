// An HTTP/1.1 client of one server (Unix socket, HTTP or HTTPS), its connection kept alive between
// requests, its bodies streamed both ways, every wait bounded.
#pragma once

#include <chrono>
#include <cstdint>
#include <istream>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "host/CZelHostError.h"
#include "host/client/CZelServerAddress.h"

namespace nxzel::host {

// A request could not be made or its answer not be read: the server cannot
// be reached, TLS failed (the reason named), a wait ran out, the answer was
// not HTTP. what() names the server's address and the fault, never the
// token.
class CZelClientError : public CZelHostError {
  public:
    using CZelHostError::CZelHostError;
};

struct CZelClientSettings {
    CZelServerAddress m_address;
    // Sent as "Authorization: Bearer TOKEN" with every request when given.
    std::optional<std::string> m_token;
    // PEM file of the certificate authorities that a https server's
    // certificate is checked against instead of the system's; nothing: the
    // system's (OpenSSL's default paths).
    std::optional<std::string> m_caFile;
    // Bounds of each wait: connecting with the TLS handshake, and each read or
    // write (the server's answer to a long import included).
    std::chrono::milliseconds m_connectTimeout{std::chrono::seconds(10)};
    std::chrono::milliseconds m_ioTimeout{std::chrono::seconds(300)};
};

struct CZelClientRequest {
    // "GET", "PUT", "POST", "DELETE".
    std::string m_method = "GET";
    // The target, already percent-encoded: "/v1/objects?class=Router".
    std::string m_target;
    std::vector<std::pair<std::string, std::string>> m_headers;
    // The body: m_body, or, when m_pBody is given, that stream read in pieces
    // and sent as it is read (chunked), so that no more than a piece is held.
    std::string m_body;
    std::istream* m_pBody = nullptr;
    std::string m_contentType;
};

struct CZelClientAnswer {
    unsigned m_nStatus = 0;
    std::string m_contentType;
    // The body, unless it went to the request's output.
    std::string m_body;
    // The answer's body was written to the output (a 2xx answer with one given).
    bool m_bStreamed = false;
};

// One connection to one server, opened at the first request and again when
// the server closed it. One thread at a time.
class CZelHttpClient {
  public:
    explicit CZelHttpClient(CZelClientSettings settings);
    ~CZelHttpClient();
    CZelHttpClient(const CZelHttpClient&) = delete;
    CZelHttpClient& operator=(const CZelHttpClient&) = delete;

    // Sends request and reads its answer. With out, a 2xx answer's body is
    // written to out as it arrives, in pieces (constant memory); a failed
    // write of out ends the reading and closes the connection (out then
    // tells). Every other answer's body is read whole (up to 64 MiB). Throws
    // CZelClientError; an answer with any status is returned.
    CZelClientAnswer send(const CZelClientRequest& request, std::ostream* out = nullptr);

    const CZelServerAddress& address() const noexcept;

  private:
    struct CImpl;
    std::unique_ptr<CImpl> m_pImpl;
};

}  // namespace nxzel::host
