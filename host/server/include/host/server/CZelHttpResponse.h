// How a route's handler answers: one whole body, or a long body streamed in chunks.
#pragma once

#include <boost/beast/http/status.hpp>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace nxzel::host {

// The headers every answer carries, whatever its route: a page may run only
// the server's own scripts and styles, reach only the server, and never be
// framed; no type is guessed from a body; no address is told to another site.
inline constexpr std::pair<std::string_view, std::string_view> kZelSecurityHeaders[] = {
    {"Content-Security-Policy",
     "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data:; "
     "connect-src 'self'; form-action 'self'; frame-ancestors 'none'; base-uri 'none'"},
    {"X-Content-Type-Options", "nosniff"},
    {"Referrer-Policy", "no-referrer"},
    {"Cross-Origin-Opener-Policy", "same-origin"},
    {"Cross-Origin-Resource-Policy", "same-origin"},
};

// Where an answer goes: the connection that the request came on. Every call
// blocks until the connection took the bytes (or failed) and returns false
// when they could not be written (the client is gone, too slow, or the
// server gave up on the request).
class IZelResponseSink {
  public:
    virtual ~IZelResponseSink() = default;
    virtual bool sendWhole(boost::beast::http::status status,
                           std::vector<std::pair<std::string, std::string>> headers,
                           std::string body) = 0;
    virtual bool beginChunks(boost::beast::http::status status,
                             std::vector<std::pair<std::string, std::string>> headers) = 0;
    virtual bool sendChunk(std::string_view bytes) = 0;
    virtual bool endChunks() = 0;
};

// The answer to one request, used by the worker thread that runs its
// handler. Either send() once, or beginStream() and write to the stream it
// gives (kept in a buffer of kZelChunkSize bytes, each full buffer sent as
// one chunk, so memory stays constant however long the body), then
// finish(). A stream whose bytes cannot be written goes bad (its badbit):
// a writer checks it and stops. A handler that throws before it started
// answering is answered with the error's JSON body; one that throws after,
// or returns without finish(), has its connection closed, so that a client
// never takes a cut body for a whole one.
class CZelHttpResponse {
  public:
    static constexpr std::size_t kZelChunkSize = std::size_t{64} * 1024;

    explicit CZelHttpResponse(IZelResponseSink& sink);
    ~CZelHttpResponse();
    CZelHttpResponse(const CZelHttpResponse&) = delete;
    CZelHttpResponse& operator=(const CZelHttpResponse&) = delete;

    // A header for the answer, before send() or beginStream().
    void setHeader(std::string name, std::string value);
    bool send(boost::beast::http::status status, std::string_view contentType, std::string body);
    // A JSON body (its text already made).
    bool sendJson(boost::beast::http::status status, std::string json) {
        return send(status, "application/json", std::move(json));
    }
    std::ostream& beginStream(boost::beast::http::status status, std::string_view contentType);
    // Sends what is buffered and the last chunk; false when the body could
    // not be written whole.
    bool finish();

    bool started() const noexcept { return m_bStarted; }
    bool finished() const noexcept { return m_bFinished; }
    // Whether the whole answer was handed to the connection.
    bool whole() const noexcept { return m_bWhole; }

  private:
    class CZelChunkBuffer;
    IZelResponseSink& m_sink;
    std::vector<std::pair<std::string, std::string>> m_headers;
    std::unique_ptr<CZelChunkBuffer> m_pBuffer;
    std::unique_ptr<std::ostream> m_pStream;
    bool m_bStarted = false;
    bool m_bFinished = false;
    bool m_bWhole = false;
};

}  // namespace nxzel::host
