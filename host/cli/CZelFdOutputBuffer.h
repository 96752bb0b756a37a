// A stream buffer that writes to a file descriptor and keeps the reason of a write that failed.
#pragma once

#include <cstddef>
#include <streambuf>
#include <string>

namespace nxzel::host {

// Bytes written to fd through the system's write, as the C library's
// standard output would be: a line at a time when fd is a terminal, else in
// blocks. A write that a signal interrupts is made again. The first write
// that fails keeps its errno (error()), and every write after it fails at
// once, so that a stream on the buffer turns bad and its reason stays
// known however many writes came before the failing one or after it.
// Whatever is left is written on sync() and on destruction. Not thread-safe;
// fd stays open.
class CZelFdOutputBuffer final : public std::streambuf {
  public:
    explicit CZelFdOutputBuffer(int fd);
    ~CZelFdOutputBuffer() override;
    CZelFdOutputBuffer(const CZelFdOutputBuffer&) = delete;
    CZelFdOutputBuffer& operator=(const CZelFdOutputBuffer&) = delete;

    // The errno of the first write that failed, or 0.
    int error() const noexcept { return m_error; }

  protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char* text, std::streamsize count) override;
    int sync() override;

  private:
    // Writes the bytes held so far; false once a write has failed.
    bool drain();
    bool writeAll(const char* data, std::size_t size);

    int m_fd;
    bool m_lineBuffered;  // fd is a terminal: no put area, m_pending ends at a line
    int m_error = 0;
    std::string m_pending;  // the bytes held: the put area, or the line so far
};

}  // namespace nxzel::host
