// Reads texts out of a fuzz input: each text is a length and that many bytes, so that any byte,
// NUL included, can stand in a text.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

namespace zelfuzz {

// A cursor over the input; it does not own the bytes. Past the end every read
// gives 0 or the empty text.
class CZelFuzzBytes {
  public:
    CZelFuzzBytes(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}

    bool done() const { return m_position >= m_size; }

    std::uint8_t byte() { return done() ? 0 : m_data[m_position++]; }

    // A length byte (255: two more bytes, high byte first, give the length),
    // then that many bytes, fewer when the input ends first.
    std::string text() {
        std::size_t length = byte();
        if (length == 255)
            length = static_cast<std::size_t>(byte()) << 8 | byte();
        length = std::min(length, m_size - std::min(m_position, m_size));
        std::string result(reinterpret_cast<const char*>(m_data + m_position), length);
        m_position += length;
        return result;
    }

  private:
    const std::uint8_t* m_data;
    std::size_t m_size;
    std::size_t m_position = 0;
};

}  // namespace zelfuzz
