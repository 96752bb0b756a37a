// The answer of one handler: whole or in chunks through a fixed buffer.
#include "host/server/CZelHttpResponse.h"

#include <streambuf>

namespace nxzel::host {

// Collects the stream's bytes and sends each full buffer as one chunk.
class CZelHttpResponse::CZelChunkBuffer : public std::streambuf {
  public:
    explicit CZelChunkBuffer(IZelResponseSink& sink) : m_sink(sink), m_buffer(kZelChunkSize) {
        setp(m_buffer.data(), m_buffer.data() + m_buffer.size());
    }
    bool flushChunk() {
        // The buffer is reset before the send, but the bytes stay in m_buffer, so the view handed
        // to the sink is still valid. After one failed send, later bytes are dropped and every
        // flush returns false.
        const std::size_t size = static_cast<std::size_t>(pptr() - pbase());
        setp(m_buffer.data(), m_buffer.data() + m_buffer.size());
        if (m_bFailed)
            return false;
        // An empty buffer sends nothing: in HTTP chunked coding a chunk of length zero marks the
        // end of the body.
        if (size != 0 && !m_sink.sendChunk(std::string_view(m_buffer.data(), size)))
            m_bFailed = true;
        return !m_bFailed;
    }
    bool failed() const noexcept { return m_bFailed; }

  protected:
    int_type overflow(int_type c) override {
        if (!flushChunk())
            return traits_type::eof();
        // The character that did not fit goes to the start of the emptied buffer; eof means a
        // flush with nothing to add.
        if (!traits_type::eq_int_type(c, traits_type::eof()))
            sputc(traits_type::to_char_type(c));
        return traits_type::not_eof(c);
    }
    int sync() override { return flushChunk() ? 0 : -1; }

  private:
    IZelResponseSink& m_sink;
    std::vector<char> m_buffer;
    bool m_bFailed = false;
};

CZelHttpResponse::CZelHttpResponse(IZelResponseSink& sink) : m_sink(sink) {}
CZelHttpResponse::~CZelHttpResponse() = default;

void CZelHttpResponse::setHeader(std::string name, std::string value) {
    m_headers.emplace_back(std::move(name), std::move(value));
}

bool CZelHttpResponse::send(boost::beast::http::status status, std::string_view contentType,
                            std::string body) {
    // Only the first answer counts: once send() or beginStream() has started one, a second send()
    // changes nothing and returns false.
    if (m_bStarted)
        return false;
    m_bStarted = true;
    m_bFinished = true;
    m_headers.emplace_back("Content-Type", std::string(contentType));
    m_bWhole = m_sink.sendWhole(status, std::move(m_headers), std::move(body));
    return m_bWhole;
}

std::ostream& CZelHttpResponse::beginStream(boost::beast::http::status status,
                                            std::string_view contentType) {
    if (m_pStream)
        return *m_pStream;
    m_pBuffer = std::make_unique<CZelChunkBuffer>(m_sink);
    m_pStream = std::make_unique<std::ostream>(m_pBuffer.get());
    // An answer has already begun, so the caller gets a stream in a bad state whose writes go
    // nowhere, and the sink sees no second header.
    if (m_bStarted) {
        m_pStream->setstate(std::ios::badbit);
        return *m_pStream;
    }
    m_bStarted = true;
    m_headers.emplace_back("Content-Type", std::string(contentType));
    if (!m_sink.beginChunks(status, std::move(m_headers)))
        m_pStream->setstate(std::ios::badbit);
    return *m_pStream;
}

bool CZelHttpResponse::finish() {
    // Without a stream this returns true after send() and false when no answer was begun.
    if (!m_pStream || m_bFinished)
        return m_bFinished;
    m_bFinished = true;
    // The last, partly filled buffer must leave before endChunks(). If the stream went bad or this
    // flush fails, the end is not sent and m_bWhole is not set.
    if (!m_pStream->good() || !m_pBuffer->flushChunk())
        return false;
    m_bWhole = m_sink.endChunks();
    return m_bWhole;
}

}  // namespace nxzel::host
