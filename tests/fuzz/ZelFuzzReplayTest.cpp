// Feeds every kept input of one fuzz target (its seed corpus and the inputs of crashes found
// before) to the target's entry function, so that the ordinary build catches a regression
// without a fuzzing compiler. A broken property aborts the program, naming the input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "ZelFuzzCheck.h"

#ifndef ZEL_FUZZ_INPUTS
#error "ZEL_FUZZ_INPUTS must name the folder that holds corpus/ and regressions/"
#endif
#if !defined(ZEL_FUZZ_TARGET) || !defined(ZEL_FUZZ_SUITE)
#error "ZEL_FUZZ_TARGET must name the fuzz target, ZEL_FUZZ_SUITE the test suite"
#endif

namespace {

namespace fs = std::filesystem;

std::vector<fs::path> filesIn(const fs::path& folder) {
    std::vector<fs::path> files;
    if (fs::is_directory(folder)) {
        for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
            if (entry.is_regular_file())
                files.push_back(entry.path());
        }
    }
    std::sort(files.begin(), files.end());
    return files;
}

void replay(const std::vector<fs::path>& files) {
    for (const fs::path& file : files) {
        SCOPED_TRACE(file.string());
        std::ifstream in(file, std::ios::binary);
        ASSERT_TRUE(in) << "cannot read";
        const std::string bytes((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
        // Shown when the target aborts: the input it aborted on.
        std::fprintf(stderr, "replaying %s\n", file.c_str());
        EXPECT_EQ(LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                         bytes.size()),
                  0);
    }
}

const fs::path kInputs = ZEL_FUZZ_INPUTS;

TEST(ZEL_FUZZ_SUITE, SeedCorpusPassesTheTarget) {
    const std::vector<fs::path> files = filesIn(kInputs / "corpus" / ZEL_FUZZ_TARGET);
    ASSERT_FALSE(files.empty()) << "the target has no seed corpus";
    replay(files);
}

TEST(ZEL_FUZZ_SUITE, EarlierCrashesStayFixed) {
    replay(filesIn(kInputs / "regressions" / ZEL_FUZZ_TARGET));
}

}  // namespace
