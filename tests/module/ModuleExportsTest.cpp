// The built module's dynamic symbol table against the list of exports it is meant to have, and the
// platform libraries' tables against what may leave them.
#include <cxxabi.h>
#include <elf.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <regex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/ZelPathList.h"

namespace {

using zeltest::splitPaths;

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

// Which entries of a .dynsym a walk collects.
enum class EZelSymbolKind { eDefined, eUndefined };

// The names of the symbols that the file's .dynsym defines (or, for
// eUndefined, needs from other objects), demangled or as stored.
template <class Ehdr, class Shdr, class Sym>
std::set<std::string> dynamicSymbols(const std::vector<char>& file, bool demangled,
                                     EZelSymbolKind kind) {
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
            const bool undefined = symbol.st_shndx == SHN_UNDEF;
            if (undefined != (kind == EZelSymbolKind::eUndefined) ||
                symbol.st_name >= strings.sh_size)
                continue;
            const char* name = text + symbol.st_name;
            if (*name == '\0')
                continue;
            names.insert(demangled ? demangle(name) : std::string(name));
        }
    }
    return names;
}

// The names a shared object's .dynsym defines (or needs), demangled or as stored.
std::set<std::string> moduleSymbols(const char* path, bool demangled = true,
                                    EZelSymbolKind kind = EZelSymbolKind::eDefined) {
    const std::vector<char> file = readFile(path);
    if (file.size() < EI_NIDENT || std::memcmp(file.data(), ELFMAG, SELFMAG) != 0) {
        throw std::runtime_error(std::string(path) + " is not an ELF file");
    }
    if (file[EI_CLASS] == ELFCLASS64) {
        return dynamicSymbols<Elf64_Ehdr, Elf64_Shdr, Elf64_Sym>(file, demangled, kind);
    }
    return dynamicSymbols<Elf32_Ehdr, Elf32_Shdr, Elf32_Sym>(file, demangled, kind);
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

// The module needs of the runtime-services library only the operations its
// contract names, so that any library offering those (with its own gate
// behind TdCheckLevelF) can stand in for ours.
TEST(ModuleExportsTest, ModuleNeedsOnlyTheContractsOperationsOfTheRuntimeLibrary) {
    const std::set<std::string> contract = {
        "TdCheckLevelF", "tderrorFunc",   "MtMutexCreateRecursive",
        "MtMutexLock",   "MtMutexUnLock", "MtMutexDestroy",
    };
    const std::set<std::string> needed =
        moduleSymbols(ZEL_MODULE_FILE, false, EZelSymbolKind::eUndefined);
    const std::set<std::string> runtime = moduleSymbols(ZEL_TAVO_LIBRARY_FILE, false);
    std::set<std::string> mangled;
    std::set_intersection(needed.begin(), needed.end(), runtime.begin(), runtime.end(),
                          std::inserter(mangled, mangled.begin()));
    // By name: a function's demangled form without its parameters.
    std::set<std::string> fromRuntime;
    for (const std::string& name : mangled) {
        const std::string shown = demangle(name.c_str());
        fromRuntime.insert(shown.substr(0, shown.find('(')));
    }
    for (const std::string& name : fromRuntime) {
        EXPECT_EQ(contract.count(name), 1u)
            << "the module needs " << name << " of " << ZEL_TAVO_LIBRARY_FILE
            << ", which the contract does not name";
    }
    EXPECT_EQ(fromRuntime.count("TdCheckLevelF"), 1u);
    EXPECT_EQ(fromRuntime.count("tderrorFunc"), 1u);
}

// True for a mangled name of the standard library's or the compiler
// runtime's code (instantiations of its templates included): entity, table,
// type information or thunk whose outermost scope is std or __gnu_cxx.
bool isStandardLibrarySymbol(const std::string& mangled) {
    static const std::regex pattern(
        "_Z(T[VISTT]|Th[n0-9_]*|Tv[n0-9_]*|GV)?N?[KVr]*(S[tabsiod]|9__gnu_cxx|10__cxxabiv1).*");
    return std::regex_match(mangled, pattern);
}

// A platform library that arrives with the module must give the C++ runtime
// nothing to bind to (it is never unloaded and would hold the library, and
// with it the module, for good), and must not export a symbol of the module
// (its own references would bind to the module's copy).
TEST(PlatformExportsTest, LibrariesExportNoStandardLibraryCodeAndNothingOfTheModule) {
    const std::set<std::string> moduleExports = listedExports(ZEL_MODULE_EXPORTS_FILE);
    const std::vector<std::string> libraries = splitPaths(ZEL_PLATFORM_LIBRARY_FILES);
    ASSERT_FALSE(libraries.empty());
    for (const std::string& library : libraries) {
        SCOPED_TRACE(library);
        const std::set<std::string> mangled = moduleSymbols(library.c_str(), false);
        EXPECT_FALSE(mangled.empty()) << "the library exports nothing";
        for (const std::string& name : mangled) {
            EXPECT_FALSE(isStandardLibrarySymbol(name)) << demangle(name.c_str());
            EXPECT_EQ(moduleExports.count(demangle(name.c_str())), 0u)
                << "exported by the module as well: " << demangle(name.c_str());
        }
    }
}

TEST(PlatformExportsTest, StandardLibraryNamesAreRecognisedInEveryForm) {
    const struct {
        const char* m_szMangled;
        bool m_bStandard;
    } cases[] = {
        {"_ZNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEE4swapERS4_", true},
        {"_ZNKSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEE7compareEPKc", true},
        {"_ZNSaIN5nxzel13CZelFPElementEEC1Ev", true},
        {"_ZSt7forwardIRN5nxzel1XEEOT_RNSt16remove_referenceIS3_E4typeE", true},
        {"_ZTVSt9exception", true},
        {"_ZTINSt6vectorIiSaIiEEE", true},
        {"_ZN9__gnu_cxxeqIPKcEEbRKNS_17__normal_iteratorIT_E", true},
        {"_ZN5nxzel10CZelStringC1ENSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEE", false},
        {"_ZTVN5nxzel13CZelExceptionE", false},
        {"_Z15srvOpenRegistryRKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEE", false},
        {"MtMutexLock", false},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.m_szMangled);
        EXPECT_EQ(isStandardLibrarySymbol(row.m_szMangled), row.m_bStandard);
    }
}

}  // namespace
