// The calling thread's conversion memory: texts kept from framework-to-management conversions.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>
#include <vector>

namespace nxzel {

// Each converted text is kept, zero-terminated, at a stable address until
// the thread clears its memory. One instance per thread; never shared.
// The texts are laid one after another into blocks: the first block is part
// of the memory itself, so the conversions of small objects allocate
// nothing here; a text that does not fit the current block opens a new one.
class CZelConversionMemory {
  public:
    CZelConversionMemory() = default;
    CZelConversionMemory(const CZelConversionMemory&) = delete;
    CZelConversionMemory& operator=(const CZelConversionMemory&) = delete;

    // Keeps a copy of text and returns it (its NUL follows it). Throws
    // std::bad_alloc, keeping what was kept before, when a block is needed
    // and cannot be had.
    std::string_view keep(std::string_view text);
    // Gives back every block but the first; what was kept is gone.
    void clear() noexcept;
    // Bytes of the kept texts, their terminating NULs included.
    std::size_t heldBytes() const noexcept { return m_heldBytes; }

    static CZelConversionMemory& forThisThread();

  private:
    // The first block's size: more than the texts of a usual object.
    static constexpr std::size_t kFirstBlockBytes = 1024;
    // The least size of a block opened later.
    static constexpr std::size_t kBlockBytes = std::size_t{16} * 1024;

    char m_firstBlock[kFirstBlockBytes];
    // Blocks opened after the first, the last one in use.
    std::vector<std::unique_ptr<char[]>> m_blocks;
    // Where the next text goes and the end of its block.
    char* m_next = m_firstBlock;
    char* m_end = m_firstBlock + kFirstBlockBytes;
    std::size_t m_heldBytes = 0;
};

}  // namespace nxzel
