// Small readers of an ELF file held as bytes: its dynamic entries, dynamic symbols and
// relocations, and its loaded parts.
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

// The texts of the dynamic entries with tag nTag (DT_NEEDED, DT_SONAME, ...), or none when the
// bytes are not an ELF file of this machine's class.
inline std::vector<std::string> dynamicTexts(const std::string& strFile, ElfW(Sxword) nTag) {
    std::vector<std::string> texts;
    ElfW(Ehdr) header;
    if (!detail::readHeader(strFile, header)) {
        return texts;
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
            if (entry.d_tag == nTag && entry.d_un.d_val < strings.sh_size) {
                const char* pszText = strFile.data() + strings.sh_offset + entry.d_un.d_val;
                texts.emplace_back(pszText, strnlen(pszText, strings.sh_size - entry.d_un.d_val));
            }
        }
    }
    return texts;
}

// The names of the DT_NEEDED entries, or none when the bytes are not an ELF
// file of this machine's class.
inline std::vector<std::string> neededLibraries(const std::string& strFile) {
    return dynamicTexts(strFile, DT_NEEDED);
}

// One entry of the dynamic symbol table, its name as stored (mangled, no version).
struct CZelDynamicSymbol {
    std::string m_strName;
    bool m_bDefined = false;
    unsigned char m_nType = STT_NOTYPE;
};

// The dynamic symbol table in its order (entry 0, the null symbol, included so that
// relocations index it directly), or none when the bytes are not an ELF file of this
// machine's class.
inline std::vector<CZelDynamicSymbol> dynamicSymbols(const std::string& strFile) {
    std::vector<CZelDynamicSymbol> symbols;
    ElfW(Ehdr) header;
    if (!detail::readHeader(strFile, header)) {
        return symbols;
    }
    for (std::size_t i = 0; i < header.e_shnum; ++i) {
        ElfW(Shdr) table;
        ElfW(Shdr) strings;
        if (!detail::readSection(strFile, header, i, table) || table.sh_type != SHT_DYNSYM ||
            !detail::readSection(strFile, header, table.sh_link, strings) ||
            !detail::fits(strFile, table.sh_offset, table.sh_size) ||
            !detail::fits(strFile, strings.sh_offset, strings.sh_size)) {
            continue;
        }
        for (std::size_t n = 0; n < table.sh_size / sizeof(ElfW(Sym)); ++n) {
            ElfW(Sym) entry;
            std::memcpy(&entry, strFile.data() + table.sh_offset + n * sizeof entry, sizeof entry);
            CZelDynamicSymbol symbol;
            if (entry.st_name < strings.sh_size) {
                const char* pszName = strFile.data() + strings.sh_offset + entry.st_name;
                symbol.m_strName.assign(pszName, strnlen(pszName, strings.sh_size - entry.st_name));
            }
            symbol.m_bDefined = entry.st_shndx != SHN_UNDEF;
            symbol.m_nType = ELF64_ST_TYPE(entry.st_info);  // the same in both classes
            symbols.push_back(symbol);
        }
        break;
    }
    return symbols;
}

// The dynamic-symbol index of every relocation the loader applies that names a symbol (those
// with index 0 only add the load address), from every relocation section of the file.
inline std::vector<std::size_t> relocatedSymbolIndices(const std::string& strFile) {
    std::vector<std::size_t> indices;
    ElfW(Ehdr) header;
    if (!detail::readHeader(strFile, header)) {
        return indices;
    }
    for (std::size_t i = 0; i < header.e_shnum; ++i) {
        ElfW(Shdr) section;
        if (!detail::readSection(strFile, header, i, section) ||
            (section.sh_type != SHT_RELA && section.sh_type != SHT_REL) ||
            !detail::fits(strFile, section.sh_offset, section.sh_size)) {
            continue;
        }
        const bool bAddend = section.sh_type == SHT_RELA;
        const std::size_t nEntry = bAddend ? sizeof(ElfW(Rela)) : sizeof(ElfW(Rel));
        for (std::size_t n = 0; n < section.sh_size / nEntry; ++n) {
            // r_info sits at the same place in both forms.
            ElfW(Rel) entry;
            std::memcpy(&entry, strFile.data() + section.sh_offset + n * nEntry, sizeof entry);
            const std::size_t nSymbol = sizeof(void*) == 8
                                            ? static_cast<std::size_t>(ELF64_R_SYM(entry.r_info))
                                            : static_cast<std::size_t>(ELF32_R_SYM(entry.r_info));
            if (nSymbol != 0) {
                indices.push_back(nSymbol);
            }
        }
    }
    return indices;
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
