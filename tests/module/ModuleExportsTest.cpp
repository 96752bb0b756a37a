// The built module's dynamic symbol table against the list of exports it is meant to have.
#include <cxxabi.h>
#include <elf.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

std::vector<char> readFile(const char* path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error(std::string("cannot open ") + path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string demangle(const char* name) {
    if (std::strncmp(name, "_Z", 2) != 0)
        return name;
    int status = 0;
    std::unique_ptr<char, decltype(&std::free)> text(
        abi::__cxa_demangle(name, nullptr, nullptr, &status), &std::free);
    return status == 0 && text ? std::string(text.get()) : std::string(name);
}

// Reads a section header table entry after checking it lies in the file.
template <class Shdr>
const Shdr& sectionHeader(const std::vector<char>& file, std::size_t offset, std::size_t index) {
    const std::size_t at = offset + index * sizeof(Shdr);
    if (at + sizeof(Shdr) > file.size())
        throw std::runtime_error("section header beyond the file");
    return *reinterpret_cast<const Shdr*>(file.data() + at);
}

// The demangled names of the symbols that the file's .dynsym defines.
template <class Ehdr, class Shdr, class Sym>
std::set<std::string> definedDynamicSymbols(const std::vector<char>& file) {
    if (file.size() < sizeof(Ehdr))
        throw std::runtime_error("file shorter than an ELF header");
    const auto& header = *reinterpret_cast<const Ehdr*>(file.data());
    std::set<std::string> names;
    for (std::size_t i = 0; i < header.e_shnum; ++i) {
        const Shdr& section = sectionHeader<Shdr>(file, header.e_shoff, i);
        if (section.sh_type != SHT_DYNSYM)
            continue;
        const Shdr& strings = sectionHeader<Shdr>(file, header.e_shoff, section.sh_link);
        if (section.sh_offset + section.sh_size > file.size() ||
            strings.sh_offset + strings.sh_size > file.size()) {
            throw std::runtime_error(".dynsym or its strings beyond the file");
        }
        const char* text = file.data() + strings.sh_offset;
        const std::size_t count = section.sh_size / sizeof(Sym);
        for (std::size_t s = 1; s < count; ++s) {  // entry 0 is the null symbol
            const auto& symbol =
                *reinterpret_cast<const Sym*>(file.data() + section.sh_offset + s * sizeof(Sym));
            if (symbol.st_shndx == SHN_UNDEF || symbol.st_name >= strings.sh_size)
                continue;
            const char* name = text + symbol.st_name;
            if (*name == '\0')
                continue;
            names.insert(demangle(name));
        }
    }
    return names;
}

std::set<std::string> moduleSymbols(const char* path) {
    const std::vector<char> file = readFile(path);
    if (file.size() < EI_NIDENT || std::memcmp(file.data(), ELFMAG, SELFMAG) != 0) {
        throw std::runtime_error(std::string(path) + " is not an ELF file");
    }
    if (file[EI_CLASS] == ELFCLASS64) {
        return definedDynamicSymbols<Elf64_Ehdr, Elf64_Shdr, Elf64_Sym>(file);
    }
    return definedDynamicSymbols<Elf32_Ehdr, Elf32_Shdr, Elf32_Sym>(file);
}

// One name a line; lines that are empty or start with '#' carry none.
std::set<std::string> listedExports(const char* path) {
    std::ifstream in(path);
    if (!in)
        throw std::runtime_error(std::string("cannot open ") + path);
    std::set<std::string> names;
    std::string line;
    while (std::getline(in, line)) {
        const auto first = line.find_first_not_of(" \t\r");
        if (first == std::string::npos || line[first] == '#')
            continue;
        const auto last = line.find_last_not_of(" \t\r");
        names.insert(line.substr(first, last - first + 1));
    }
    return names;
}

TEST(ModuleExportsTest, DynamicSymbolTableHoldsExactlyTheListedExports) {
    const std::set<std::string> exported = moduleSymbols(ZEL_MODULE_FILE);
    const std::set<std::string> listed = listedExports(ZEL_MODULE_EXPORTS_FILE);
    EXPECT_THAT(exported, ::testing::ContainerEq(listed))
        << "module " << ZEL_MODULE_FILE << ", list " << ZEL_MODULE_EXPORTS_FILE;
}

}  // namespace
