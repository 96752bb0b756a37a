// Runs a program to its end with chosen arguments and environment, capturing both output streams.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zeltest {

struct CZelProcessResult {
    int m_nExitCode = -1;  // -1 when the program did not exit normally
    std::string m_stdout;
    std::string m_stderr;
};

// Environment changes: a value sets the variable, nothing removes it. The
// rest of the environment is passed on unchanged.
using CZelEnvironmentChanges = std::vector<std::pair<std::string, std::optional<std::string>>>;

// Runs program with args (without the program name). A program that cannot
// be started records a GoogleTest failure.
CZelProcessResult runProcess(const std::string& program, const std::vector<std::string>& args,
                             const CZelEnvironmentChanges& environment = {});

// The lines of a program's output, without their line feeds.
std::vector<std::string> linesOf(const std::string& text);

}  // namespace zeltest
