// The host's owner of the dlopen handle: errors that name the file, entry points, one close.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>

#include "host/CZelHostError.h"
#include "host/CZelModuleEntryPoints.h"
#include "host/CZelModuleLibrary.h"
#include "support/CZelLoadedModule.h"
#include "support/CZelScratchFolder.h"
#include "support/ZelFileBytes.h"

#ifndef ZEL_OTHER_LIBRARY_PATH
#error "ZEL_OTHER_LIBRARY_PATH must name a shared library that is not a component module"
#endif

namespace zeltest {
namespace {

using nxzel::host::CZelHostError;
using nxzel::host::CZelModuleEntryPoints;
using nxzel::host::CZelModuleLibrary;
using ::testing::HasSubstr;

// These tests drive the owner of a loaded library through a failed load, entry point lookup, and a
// move followed by closing. Failures come back as CZelHostError, and a small helper turns a failed
// constructor into its message so that rows of bad paths can be compared. The success tests use
// the real module and check the process's mappings as well as the owner's own answers.
std::string loadError(const std::string& path) {
    try {
        CZelModuleLibrary library(path);
    } catch (const CZelHostError& e) {
        return e.what();
    }
    ADD_FAILURE() << "loading " << path << " did not fail";
    return {};
}

TEST(CZelModuleLibraryTest, FailedLoadNamesTheFileAndTheLoaderReason) {
    const CZelScratchFolder scratch;
    const std::string notElf = scratch.file("zel-not-a-library.so");
    std::string text;
    // Eight lines of 41 bytes make 328, more than the 64-byte header of a 64-bit ELF file. A
    // single line would be shorter than that header, and glibc would then say "file too short"
    // instead of "invalid ELF header".
    for (int i = 0; i < 8; ++i)
        text += "this is a text file, not a shared object\n";
    writeFile(notElf, text);
    const struct {
        const char* name;
        std::string path;
        const char* reason;
    } rows[] = {
        {"missing file", "/nonexistent/zel/libnothing.so", "No such file"},
        {"text file", notElf, "invalid ELF header"},
        {"a folder", scratch.path().string(), "cannot read file data"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string error = loadError(row.path);
        EXPECT_THAT(error, HasSubstr(row.path));
        EXPECT_THAT(error, HasSubstr(row.reason));
    }
    EXPECT_THAT(loadError(""), HasSubstr("no file name"));
}

TEST(CZelModuleLibraryTest, LibraryWithoutEntryPointsIsNamedWithTheMissingOne) {
    CZelModuleLibrary library(ZEL_OTHER_LIBRARY_PATH);
    try {
        CZelModuleEntryPoints::resolve(library);
        ADD_FAILURE() << "a library without entry points was accepted";
    } catch (const CZelHostError& e) {
        EXPECT_THAT(e.what(), HasSubstr("nxDllGetClassObject"));
        EXPECT_THAT(e.what(), HasSubstr(ZEL_OTHER_LIBRARY_PATH));
    }
    EXPECT_FALSE(library.lastError().empty()) << "the loader's text is kept";
    // Unlike resolve, findSymbol reports a missing name with a null pointer and does not throw.
    EXPECT_EQ(library.findSymbol("nxDllCanUnloadNow"), nullptr);
}

TEST(CZelModuleLibraryTest, ModuleEntryPointsResolveByPlainName) {
    CZelModuleLibrary library(kModulePath);
    const CZelModuleEntryPoints entryPoints = CZelModuleEntryPoints::resolve(library);
    ASSERT_NE(entryPoints.m_pfnGetClassObject, nullptr);
    ASSERT_NE(entryPoints.m_pfnCanUnloadNow, nullptr);
    // Nothing has been created from the module yet, so S_OK is due; the call also shows that the
    // resolved pointer can be run.
    EXPECT_EQ(entryPoints.m_pfnCanUnloadNow(), S_OK);
}

TEST(CZelModuleLibraryTest, MovedLibraryClosesItsHandleOnce) {
    // The optionals let the test end each owner's life at a chosen line.
    std::optional<CZelModuleLibrary> source(std::in_place, kModulePath);
    std::optional<CZelModuleLibrary> target(std::in_place, std::move(*source));
    EXPECT_FALSE(source->isOpen());
    source.reset();
    EXPECT_TRUE(isModuleMapped(kModulePath)) << "the moved-from library must not close the handle";
    // If this query left a loader reference behind, the close below would not unmap the file.
    EXPECT_TRUE(CZelModuleLibrary::isLoaded(kModulePath));
    EXPECT_TRUE(target->isOpen());
    EXPECT_TRUE(target->close());
    EXPECT_TRUE(target->close()) << "a second close does nothing";
    EXPECT_FALSE(isModuleMapped(kModulePath));
    EXPECT_FALSE(CZelModuleLibrary::isLoaded(kModulePath)) << "asking takes no lasting reference";
}

}  // namespace
}  // namespace zeltest
