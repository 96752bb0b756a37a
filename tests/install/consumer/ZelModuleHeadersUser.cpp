// Uses the module's public headers alone: finds the module's classes by identifier, loads the
// module given as the first argument and reads its version record through the record's layout.
// Exit status 0 when every check held.
#include <dlfcn.h>

#include <cstdio>
#include <cstring>

#include "zelStoragePlugin/ZelModuleVersionInfo.h"
#include "zelStoragePlugin/ZelStoragePluginClassIds.h"

namespace {

int g_failures = 0;

void check(bool condition, const char* what) {
    std::printf("%s %s\n", condition ? "ok  " : "FAIL", what);
    if (!condition)
        ++g_failures;
}

}  // namespace

int main(int argc, char** argv) {
    using nxzel::findZelModuleClass;
    const nxzel::CZelModuleClass* fastPass = findZelModuleClass(nxzel::CLSID_CZelFastPass);
    check(fastPass && std::strcmp(fastPass->m_szName, "CZelFastPass") == 0,
          "the fast-pass identifier names CZelFastPass");
    const nxzel::CZelModuleClass* subset = findZelModuleClass(nxzel::CLSID_CZelSubsetDBObject);
    check(subset && std::strcmp(subset->m_szName, "CZelSubsetDBObject") == 0,
          "the subset identifier names CZelSubsetDBObject");

    if (argc != 2) {
        std::fprintf(stderr, "usage: %s MODULE\n", argv[0]);
        return 2;
    }
    void* module = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    check(module != nullptr, "the installed module loads with the libraries it needs");
    if (!module) {
        std::fprintf(stderr, "%s\n", dlerror());
        return 1;
    }
    auto* const* record = static_cast<const nxzel::CZelModuleVersionInfo* const*>(
        dlsym(module, "__zelToVeskConverterPlugin_version_info"));
    check(record && *record, "the module exports its version record");
    if (record && *record) {
        check((*record)->m_nFormatVersion == 6, "the record has format version 6");
        check((*record)->m_pszModuleName && (*record)->m_pszModuleName[0] != '\0',
              "the record names the module");
    }
    dlclose(module);
    return g_failures == 0 ? 0 : 1;
}
