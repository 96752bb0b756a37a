// Parsing of one zelhost command line: the command, its options and words.
#pragma once

#include <map>
#include <span>
#include <string>
#include <vector>

#include "CZelHostCommand.h"

namespace nxzel::host {

// What one command line asks for.
struct CZelHostCommandLine {
    // The command named, or null when the line names none (yet).
    const CZelHostCommand* m_pCommand = nullptr;
    bool m_bHelp = false;     // --help or -h: the usage, of the command when one is named
    bool m_bVersion = false;  // --version or -V: zelhost's version
    std::map<std::string, std::string, std::less<>> m_options;
    std::vector<std::string> m_arguments;
};

// Reads the words after the program name. The first word that is not an
// option names the command; options, global ones and the command's own, may
// stand before or after it: "--name VALUE", "--name=VALUE", or a switch
// ("--quiet"). "--" ends the options: every word after it is a plain word,
// even one that starts with '-' ("-" alone is always a plain word). Throws
// CZelHostUsageError naming the offending word for an unknown command, an
// option that neither the global table nor the command takes, an option
// without a value, a value given to a switch, an option given twice (unless
// it is repeatable: its values are then kept in order), or more
// words than the command takes, and naming what is missing for fewer words
// than it needs (the text without prefix or hint). line receives what was
// read before a failure, so that the caller knows the command to name in the
// message. Words are not checked when --help or --version is given, beyond
// the options read before them.
void parseZelCommandLine(std::span<const std::string> words, CZelHostCommandLine& line);

}  // namespace nxzel::host
