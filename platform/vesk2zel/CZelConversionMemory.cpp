// The calling thread's conversion memory.
#include "CZelConversionMemory.h"

#include <utility>

#include "vesk2zel/Vesk2Zel.h"

namespace nxzel {

const std::string& CZelConversionMemory::keep(std::string text) {
    const std::size_t bytes = text.size() + 1;
    m_texts.push_back(std::move(text));
    m_heldBytes += bytes;
    return m_texts.back();
}

void CZelConversionMemory::clear() noexcept {
    // The texts of one small object fit the first block, which a cleared deque keeps as a new
    // one would have it: clearing after each conversion then costs no allocation. After more
    // texts than that the blocks, and the index that grew for them, are given back whole.
    if (m_texts.size() > kTextsKeptInPlace)
        std::deque<std::string>().swap(m_texts);
    else
        m_texts.clear();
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
