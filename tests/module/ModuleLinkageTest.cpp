// How the built module is linked, as the loader sees it at every load: which libraries it needs
// and which of its relocations the loader must look up.
#include <cxxabi.h>
#include <dlfcn.h>
#include <link.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "support/ZelFileBytes.h"
#include "support/ZelPathList.h"
#include "version/ZelElfFile.h"

namespace {

using zeltest::CZelDynamicSymbol;
using zeltest::dynamicSymbols;
using zeltest::dynamicTexts;
using zeltest::neededLibraries;
using zeltest::readFileBytes;
using zeltest::relocatedSymbolIndices;
using zeltest::splitPaths;

std::string demangle(const std::string& name) {
    int status = 0;
    std::unique_ptr<char, decltype(&std::free)> text(
        abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status), &std::free);
    return status == 0 && text ? std::string(text.get()) : name;
}

std::string fileBytes(const std::string& path) {
    bool ok = false;
    std::string bytes = readFileBytes(path.c_str(), ok);
    EXPECT_TRUE(ok && !bytes.empty()) << "cannot read " << path;
    return bytes;
}

// The file the loader takes for a needed name: a platform library of the build by its soname,
// otherwise what the loader finds on its own search path. Empty when there is none.
std::string fileOfNeeded(const std::string& needed,
                         const std::map<std::string, std::string>& built) {
    const auto found = built.find(needed);
    if (found != built.end())
        return found->second;
    void* handle = dlopen(needed.c_str(), RTLD_LAZY | RTLD_LOCAL);
    if (!handle)
        return {};
    std::string path;
    link_map* map = nullptr;
    if (dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0 && map && map->l_name)
        path = map->l_name;
    dlclose(handle);
    return path;
}

// A library the module needs but takes nothing from costs every load a name match against each
// loaded object, for it and for each library it needs in turn.
TEST(ModuleLinkageTest, EveryNeededLibraryDefinesSomethingTheModuleUses) {
    const std::string module = fileBytes(ZEL_MODULE_FILE);
    std::set<std::string> imported;
    for (const CZelDynamicSymbol& symbol : dynamicSymbols(module)) {
        if (!symbol.m_bDefined && !symbol.m_strName.empty())
            imported.insert(symbol.m_strName);
    }
    ASSERT_FALSE(imported.empty()) << "no undefined symbols read from " << ZEL_MODULE_FILE;

    std::map<std::string, std::string> built;
    for (const std::string& path : splitPaths(ZEL_PLATFORM_LIBRARY_FILES)) {
        for (const std::string& soname : dynamicTexts(fileBytes(path), DT_SONAME))
            built[soname] = path;
    }
    ASSERT_FALSE(built.empty());

    const std::vector<std::string> needed = neededLibraries(module);
    ASSERT_FALSE(needed.empty());
    for (const std::string& name : needed) {
        SCOPED_TRACE(name);
        const std::string path = fileOfNeeded(name, built);
        ASSERT_FALSE(path.empty()) << "no file found for the needed library";
        std::vector<std::string> used;
        for (const CZelDynamicSymbol& symbol : dynamicSymbols(fileBytes(path))) {
            if (symbol.m_bDefined && imported.count(symbol.m_strName) != 0)
                used.push_back(symbol.m_strName);
        }
        EXPECT_FALSE(used.empty()) << "the module needs " << path << " but uses nothing of it";
    }
}

// A relocation that names a function the module defines itself is looked up at every load
// through every object loaded before it, and binds to another object's function of that name
// where there is one.
TEST(ModuleLinkageTest, ModuleCallsItsOwnFunctionsWithoutLookUp) {
    const std::string module = fileBytes(ZEL_MODULE_FILE);
    const std::vector<CZelDynamicSymbol> symbols = dynamicSymbols(module);
    ASSERT_FALSE(symbols.empty());
    const std::vector<std::size_t> relocated = relocatedSymbolIndices(module);
    ASSERT_FALSE(relocated.empty()) << "no relocations read from " << ZEL_MODULE_FILE;
    std::set<std::string> own;
    for (const std::size_t index : relocated) {
        ASSERT_LT(index, symbols.size());
        const CZelDynamicSymbol& symbol = symbols[index];
        if (symbol.m_bDefined && symbol.m_nType == STT_FUNC)
            own.insert(demangle(symbol.m_strName));
    }
    EXPECT_THAT(own, ::testing::IsEmpty());
}

}  // namespace
