// The calling thread's conversion memory.
#include "CZelConversionMemory.h"

#include <algorithm>
#include <cstring>

#include "vesk2zel/Vesk2Zel.h"

namespace nxzel {

std::string_view CZelConversionMemory::keep(std::string_view text) {
    const std::size_t bytes = text.size() + 1;
    if (static_cast<std::size_t>(m_end - m_next) < bytes) {
        const std::size_t size = std::max(bytes, kBlockBytes);
        m_blocks.reserve(m_blocks.size() + 1);
        m_blocks.push_back(std::make_unique_for_overwrite<char[]>(size));
        m_next = m_blocks.back().get();
        m_end = m_next + size;
    }
    char* kept = m_next;
    if (!text.empty())
        std::memcpy(kept, text.data(), text.size());
    kept[text.size()] = '\0';
    m_next += bytes;
    m_heldBytes += bytes;
    return {kept, text.size()};
}

void CZelConversionMemory::clear() noexcept {
    // The first block stays: clearing after each conversion of a small
    // object then costs nothing. Later blocks, and their list, go whole.
    if (!m_blocks.empty())
        std::vector<std::unique_ptr<char[]>>().swap(m_blocks);
    m_next = m_firstBlock;
    m_end = m_firstBlock + kFirstBlockBytes;
    m_heldBytes = 0;
}

CZelConversionMemory& CZelConversionMemory::forThisThread() {
    thread_local CZelConversionMemory memory;
    return memory;
}

void Nxzel2VeskxClearMemory() {
    CZelConversionMemory::forThisThread().clear();
}

std::size_t Nxzel2VeskxHeldMemory() {
    return CZelConversionMemory::forThisThread().heldBytes();
}

}  // namespace nxzel
