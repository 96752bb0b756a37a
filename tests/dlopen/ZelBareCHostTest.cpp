// A host written in C that links nothing but libdl: the module and every library that arrived with
// it leave the process at each dlclose, and nothing that arrived with it binds to the module.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "support/CZelProcessRun.h"
#include "support/ZelPathList.h"

#ifndef ZEL_BARE_C_HOST_PATH
#error "ZEL_BARE_C_HOST_PATH must name the built C host"
#endif
#ifndef ZEL_MODULE_PATH
#error "ZEL_MODULE_PATH must name the built module"
#endif
#ifndef ZEL_PLATFORM_LIBRARY_FILES
#error "ZEL_PLATFORM_LIBRARY_FILES must list the platform libraries, separated by ':'"
#endif
#ifndef ZEL_TAVO_LIBRARY_PATH
#error "ZEL_TAVO_LIBRARY_PATH must name the runtime-services library"
#endif
#ifndef ZEL_CHOST_ROUND_TRIP_PATH
#error "ZEL_CHOST_ROUND_TRIP_PATH must name the C host's round-trip library"
#endif

namespace zeltest {
namespace {

using ::testing::HasSubstr;

std::vector<std::string> platformLibraries() {
    return splitPaths(ZEL_PLATFORM_LIBRARY_FILES);
}

// The C host's arguments: the module, the cycles, then the libraries that must leave with it.
std::vector<std::string> hostArgs(int cycles, const std::vector<std::string>& libraries) {
    std::vector<std::string> args = {ZEL_MODULE_PATH, std::to_string(cycles)};
    args.insert(args.end(), libraries.begin(), libraries.end());
    return args;
}

// A number the C host reported on the line that starts with label, or -1.
long reported(const std::string& output, const std::string& label) {
    const std::regex line(label + ": (-?\\d+)");
    std::smatch match;
    return std::regex_search(output, match, line) ? std::stol(match[1]) : -1;
}

// A thousand cycles, each writing and reading one object through each
// class's plugin: the module, the round-trip library and the libraries that
// came with them leave every time, and the resident memory after the last
// cycle exceeds the highest of the first 100 cycles by a few pages at most,
// so no cycle leaves memory behind (valgrind's run of the C host counts the
// bytes: scripts/ci-valgrind.sh).
TEST(ZelBareCHostTest, ModuleAndTheLibrariesThatCameWithItLeaveAtEveryUnload) {
    constexpr int kCycles = 1000;
    const std::vector<std::string> libraries = platformLibraries();
    ASSERT_FALSE(libraries.empty());
    const CZelProcessResult run = runProcess(ZEL_BARE_C_HOST_PATH, hostArgs(kCycles, libraries),
                                             {{"ZEL_CHOST_ROUND_TRIP", ZEL_CHOST_ROUND_TRIP_PATH}});
    EXPECT_EQ(run.m_nExitCode, 0) << run.m_stderr;
    EXPECT_THAT(run.m_stdout, HasSubstr("unloaded " + std::to_string(kCycles) + " cycles"));
    EXPECT_THAT(run.m_stdout, HasSubstr("libstdc++ before the module: no"))
        << "the host must not have the C++ runtime before it loads the module";
    const long early = reported(run.m_stdout, "highest resident KiB through cycle 100");
    const long late = reported(run.m_stdout, "resident KiB after cycle " + std::to_string(kCycles));
    ASSERT_GT(early, 0) << run.m_stdout;
    ASSERT_GT(late, 0) << run.m_stdout;
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // Each cycle the loader maps and drops eight libraries and the round
    // trip runs on a new thread, which leaves the heap settling by some tens
    // of KiB over the cycles (44 KiB here); a leak of 150 bytes a cycle
    // would exceed this bound. The address sanitizer keeps freed memory in
    // quarantine and its own records of every load, so resident memory says
    // nothing there (nor under the thread sanitizer, whose shadow memory
    // and thread histories grow with each load); the leak check at exit
    // does the work instead.
    constexpr long kAllowedGrowthKiB = 128;
    EXPECT_LE(late - early, kAllowedGrowthKiB) << run.m_stdout;
#endif
}

// With the runtime-services library held by the host, its count of live
// mutexes shows that every load ran the module's start and every unload its
// stop.
TEST(ZelBareCHostTest, EveryUnloadRunsTheModuleStop) {
    std::vector<std::string> libraries;
    for (const std::string& library : platformLibraries()) {
        if (library != ZEL_TAVO_LIBRARY_PATH)
            libraries.push_back(library);
    }
    const CZelProcessResult run = runProcess(ZEL_BARE_C_HOST_PATH, hostArgs(20, libraries),
                                             {{"ZEL_CHOST_HOLD", ZEL_TAVO_LIBRARY_PATH}});
    EXPECT_EQ(run.m_nExitCode, 0) << run.m_stderr;
    EXPECT_THAT(run.m_stdout, HasSubstr("unloaded 20 cycles"));
}

// The loader's own account of every symbol binding in one cycle: no library
// but the module binds to the module, and the C++ runtime (which stays for
// good once it arrived with the module) binds to none of the build's
// libraries.
TEST(ZelBareCHostTest, NothingThatArrivesWithTheModuleBindsToItsLibraries) {
    const CZelProcessResult run =
        runProcess(ZEL_BARE_C_HOST_PATH, hostArgs(1, {}), {{"LD_DEBUG", "bindings"}});
    ASSERT_EQ(run.m_nExitCode, 0) << run.m_stderr.substr(0, 2000);
    const std::regex binding(
        R"(binding file (\S+) \[\d+\] to (\S+) \[\d+\]: \S+ symbol `([^']+)')");
    const std::string libraryDir =
        std::string(ZEL_MODULE_PATH).substr(0, std::string(ZEL_MODULE_PATH).rfind('/') + 1);
    std::vector<std::string> platform = platformLibraries();
    int bindings = 0;
    for (const std::string& line : linesOf(run.m_stderr)) {
        std::smatch match;
        if (!std::regex_search(line, match, binding))
            continue;
        ++bindings;
        const std::string from = match[1];
        const std::string to = match[2];
        // The host's own look-ups of the entry points are dlsym's, not a library's.
        if (to == ZEL_MODULE_PATH && from != ZEL_BARE_C_HOST_PATH) {
            EXPECT_EQ(from, ZEL_MODULE_PATH) << "binds to the module: " << line;
        }
        const bool fromBuild = from.rfind(libraryDir, 0) == 0;
        const bool toPlatform = std::find(platform.begin(), platform.end(), to) != platform.end();
        if (toPlatform && !fromBuild) {
            ADD_FAILURE() << "a library from outside the build binds to a platform library: "
                          << line;
        }
    }
    EXPECT_GT(bindings, 0) << "the loader reported no bindings";
}

}  // namespace
}  // namespace zeltest
