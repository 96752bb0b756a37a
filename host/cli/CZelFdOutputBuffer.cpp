// A stream buffer on a file descriptor that keeps the errno of its first failed write.
#include "CZelFdOutputBuffer.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace nxzel::host {

namespace {

constexpr std::size_t kBlockSize = std::size_t{16} * 1024;

}  // namespace

CZelFdOutputBuffer::CZelFdOutputBuffer(int fd) : m_fd(fd), m_lineBuffered(::isatty(fd) == 1) {
    if (m_lineBuffered) {
        m_pending.reserve(kBlockSize);
    } else {
        m_pending.resize(kBlockSize);
        setp(m_pending.data(), m_pending.data() + m_pending.size());
    }
}

CZelFdOutputBuffer::~CZelFdOutputBuffer() {
    drain();
}

CZelFdOutputBuffer::int_type CZelFdOutputBuffer::overflow(int_type c) {
    if (traits_type::eq_int_type(c, traits_type::eof()))
        return drain() ? traits_type::not_eof(c) : traits_type::eof();
    const char character = traits_type::to_char_type(c);
    if (m_lineBuffered)
        return xsputn(&character, 1) == 1 ? c : traits_type::eof();
    // The put area is full: written out, it takes the character.
    if (!drain())
        return traits_type::eof();
    *pptr() = character;
    pbump(1);
    return c;
}

std::streamsize CZelFdOutputBuffer::xsputn(const char* text, std::streamsize count) {
    if (!m_lineBuffered)
        return std::streambuf::xsputn(text, count);
    if (m_error != 0)
        return 0;
    const auto size = static_cast<std::size_t>(count);
    m_pending.append(text, size);
    if ((std::memchr(text, '\n', size) != nullptr || m_pending.size() >= kBlockSize) && !drain())
        return 0;
    return count;
}

int CZelFdOutputBuffer::sync() {
    return drain() ? 0 : -1;
}

bool CZelFdOutputBuffer::drain() {
    if (m_lineBuffered) {
        const bool written = m_error == 0 && writeAll(m_pending.data(), m_pending.size());
        m_pending.clear();
        return written;
    }
    const auto held = static_cast<std::size_t>(pptr() - pbase());
    const bool written = m_error == 0 && writeAll(pbase(), held);
    setp(m_pending.data(), m_pending.data() + m_pending.size());
    return written;
}

bool CZelFdOutputBuffer::writeAll(const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t written = ::write(m_fd, data, size);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            m_error = errno;
            return false;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

}  // namespace nxzel::host
