// The calling thread's conversion memory: texts kept from framework-to-management conversions.
#pragma once

#include <cstddef>
#include <deque>
#include <string>

namespace nxzel {

// Each converted text is kept, zero-terminated, at a stable address until
// the thread clears its memory. One instance per thread; never shared.
class CZelConversionMemory {
  public:
    // Keeps a copy of text and returns it.
    const std::string& keep(std::string text);
    void clear() noexcept;
    // Bytes of the kept texts, their terminating NULs included.
    std::size_t heldBytes() const noexcept { return m_heldBytes; }

    static CZelConversionMemory& forThisThread();

  private:
    // At most this many texts are cleared in place (see clear()): what one block of the deque
    // holds with the usual standard library, and more than a small object's conversion keeps.
    static constexpr std::size_t kTextsKeptInPlace = 16;
    std::deque<std::string> m_texts;
    std::size_t m_heldBytes = 0;
};

}  // namespace nxzel
