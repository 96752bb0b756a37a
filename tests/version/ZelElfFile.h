// Small readers of an ELF file held as bytes: its needed libraries and its loaded parts.
#pragma once

#include <elf.h>
#include <link.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

namespace zeltest {

namespace detail {

inline bool fits(const std::string& strFile, std::size_t nOffset, std::size_t nSize) {
    return nOffset <= strFile.size() && nSize <= strFile.size() - nOffset;
}

// The ELF header of a file of this machine's class, or false.
inline bool readHeader(const std::string& strFile, ElfW(Ehdr) & header) {
    if (!fits(strFile, 0, sizeof header)) {
        return false;
    }
    std::memcpy(&header, strFile.data(), sizeof header);
    return std::memcmp(header.e_ident, ELFMAG, SELFMAG) == 0 &&
           header.e_ident[EI_CLASS] == (sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32);
}

inline bool readSection(const std::string& strFile, const ElfW(Ehdr) & header, std::size_t nIndex,
                        ElfW(Shdr) & section) {
    const std::size_t nOffset = header.e_shoff + nIndex * sizeof(ElfW(Shdr));
    if (nIndex >= header.e_shnum || header.e_shentsize != sizeof(ElfW(Shdr)) ||
        !fits(strFile, nOffset, sizeof section)) {
        return false;
    }
    std::memcpy(&section, strFile.data() + nOffset, sizeof section);
    return true;
}

}  // namespace detail

// The names of the DT_NEEDED entries, or none when the bytes are not an ELF
// file of this machine's class.
inline std::vector<std::string> neededLibraries(const std::string& strFile) {
    std::vector<std::string> needed;
    ElfW(Ehdr) header;
    if (!detail::readHeader(strFile, header)) {
        return needed;
    }
    for (std::size_t i = 0; i < header.e_shnum; ++i) {
        ElfW(Shdr) dynamic;
        ElfW(Shdr) strings;
        if (!detail::readSection(strFile, header, i, dynamic) || dynamic.sh_type != SHT_DYNAMIC ||
            !detail::readSection(strFile, header, dynamic.sh_link, strings) ||
            !detail::fits(strFile, dynamic.sh_offset, dynamic.sh_size) ||
            !detail::fits(strFile, strings.sh_offset, strings.sh_size)) {
            continue;
        }
        for (std::size_t n = 0; n < dynamic.sh_size / sizeof(ElfW(Dyn)); ++n) {
            ElfW(Dyn) entry;
            std::memcpy(&entry, strFile.data() + dynamic.sh_offset + n * sizeof entry,
                        sizeof entry);
            if (entry.d_tag == DT_NEEDED && entry.d_un.d_val < strings.sh_size) {
                const char* pszName = strFile.data() + strings.sh_offset + entry.d_un.d_val;
                needed.emplace_back(pszName, strnlen(pszName, strings.sh_size - entry.d_un.d_val));
            }
        }
    }
    return needed;
}

// Whether the nSize bytes at file offset nOffset lie in a segment that the
// loader maps, as opposed to debug information or other unloaded sections.
inline bool isInLoadedSegment(const std::string& strFile, std::size_t nOffset, std::size_t nSize) {
    ElfW(Ehdr) header;
    if (!detail::readHeader(strFile, header) || header.e_phentsize != sizeof(ElfW(Phdr))) {
        return false;
    }
    for (std::size_t i = 0; i < header.e_phnum; ++i) {
        ElfW(Phdr) segment;
        const std::size_t nAt = header.e_phoff + i * sizeof segment;
        if (!detail::fits(strFile, nAt, sizeof segment)) {
            return false;
        }
        std::memcpy(&segment, strFile.data() + nAt, sizeof segment);
        if (segment.p_type == PT_LOAD && nOffset >= segment.p_offset &&
            nOffset - segment.p_offset <= segment.p_filesz &&
            nSize <= segment.p_filesz - (nOffset - segment.p_offset)) {
            return true;
        }
    }
    return false;
}

}  // namespace zeltest
