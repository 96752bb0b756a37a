// The project's warning set, applied by the compiler the build uses: a text passed where a format
// belongs does not compile.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "support/CZelProcessRun.h"

#ifndef ZEL_CXX_COMPILER
#error "ZEL_CXX_COMPILER must name the build's C++ compiler"
#endif
#ifndef ZEL_WARNING_FLAGS
#error "ZEL_WARNING_FLAGS must hold the project's warning set, separated by spaces"
#endif

namespace zeltest {
namespace {

using ::testing::HasSubstr;

// Runs the build's compiler twice over the same source with the same flags, differing only in one
// macro that selects the call form, and judges by exit code and error text. The compiler checks
// syntax only, so no object file is written.
std::vector<std::string> compileArgs(bool textAsFormat) {
    std::vector<std::string> args = {"-std=c++20", "-fsyntax-only", "-I", ZEL_CONTRACTS_DIR};
    std::istringstream flags(ZEL_WARNING_FLAGS);
    // Extraction splits at any white space, so a single flag cannot contain a space.
    for (std::string flag; flags >> flag;) {
        if (!flag.empty())
            args.push_back(flag);
    }
    if (textAsFormat)
        args.push_back("-DZEL_TEXT_AS_FORMAT");
    args.push_back(ZEL_TEXT_AS_FORMAT_SOURCE);
    return args;
}

TEST(ZelWarningSetTest, TextPassedAsTheFormatDoesNotCompile) {
    // The accepted form runs first as a control: a bad path or flag would fail here too.
    const CZelProcessResult literal = runProcess(ZEL_CXX_COMPILER, compileArgs(false));
    EXPECT_EQ(literal.m_nExitCode, 0) << "the literal format must compile:\n" << literal.m_stderr;

    const CZelProcessResult text = runProcess(ZEL_CXX_COMPILER, compileArgs(true));
    EXPECT_NE(text.m_nExitCode, 0) << "a text as the format compiled";
    // Ties the refusal to the format, since other errors also give a nonzero exit.
    EXPECT_THAT(text.m_stderr, HasSubstr("format"));
}

}  // namespace
}  // namespace zeltest
