// What a zelhost command is: its name, options and run function, and what one command line asked of
// it.
#pragma once

#include <cstddef>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace nxzel::host {

struct CZelHostSettings;

// An option: one that takes a value ("--name VALUE" or "--name=VALUE"), or
// a switch without one ("--quiet"). A global option is taken by every
// command, before or after the command's name; any other only by the
// commands that list it.
struct CZelHostOption {
    const char* m_szName;       // "--module"
    const char* m_szValueName;  // "PATH"; null for a switch
    const char* m_szHelp;
    bool m_bGlobal;
    // The one-letter form ("-q"), the same option; null for none.
    const char* m_szShort = nullptr;
    // May be given more than once, each value kept in order (--where).
    bool m_bRepeatable = false;
};

// The options given on one command line and their values, each value of a
// repeatable option in the order given.
using CZelHostOptionValues = std::multimap<std::string, std::string, std::less<>>;

// The options and words given to one command.
class CZelHostInvocation {
  public:
    CZelHostInvocation(std::string command, CZelHostOptionValues options,
                       std::vector<std::string> arguments)
        : m_command(std::move(command)),
          m_options(std::move(options)),
          m_arguments(std::move(arguments)) {}

    const std::string& command() const noexcept { return m_command; }
    // The (first) value of an option, or nothing when it was not given.
    std::optional<std::string> option(std::string_view name) const {
        // The first of equal keys: find() may give any of them.
        auto found = m_options.lower_bound(name);
        if (found == m_options.end() || found->first != name)
            return std::nullopt;
        return found->second;
    }
    // Every value of an option, in the order given.
    std::vector<std::string> values(std::string_view name) const {
        std::vector<std::string> all;
        const auto [first, last] = m_options.equal_range(name);
        for (auto it = first; it != last; ++it)
            all.push_back(it->second);
        return all;
    }
    // Whether the option (a switch or one with a value) was given.
    bool has(std::string_view name) const { return m_options.find(name) != m_options.end(); }
    const std::vector<std::string>& arguments() const noexcept { return m_arguments; }

    // Where the command's messages, notices and progress go: the front
    // door's err stream (standard error until it is set).
    std::ostream& err() const noexcept { return *m_pErr; }
    void setErr(std::ostream& err) noexcept { m_pErr = &err; }
    // The checked global settings. The front door reads them once, before
    // the command runs; an invocation made without it reads them at the
    // first call (CZelHostSettings.h, readZelHostSettings).
    const CZelHostSettings& settings() const;
    void setSettings(CZelHostSettings settings);

  private:
    std::string m_command;
    CZelHostOptionValues m_options;
    std::vector<std::string> m_arguments;
    std::ostream* m_pErr = &std::cerr;
    mutable std::shared_ptr<const CZelHostSettings> m_pSettings;
};

// One command. Adding a command is one row in the command table and one run
// function. The command line gives the run function at least
// m_nMinArguments and at most m_nMaxArguments words besides the options. The
// run function returns the exit code; it reports failures by throwing
// CZelHostError (exit 1) or CZelHostUsageError (exit 2) with a text that
// carries neither "zelhost COMMAND: " nor a hint: the front door adds both.
struct CZelHostCommand {
    const char* m_szName;
    const char* m_szArguments;  // the words after the name, for the usage line
    const char* m_szSummary;
    // Names from the option table that this command takes besides the
    // global options.
    std::vector<std::string_view> m_options;
    std::size_t m_nMinArguments;  // words other than options
    std::size_t m_nMaxArguments;
    // What the required words are ("the module file MODULE"), for the
    // message "name ..." when fewer than m_nMinArguments are given; null
    // when none is required.
    const char* m_szRequired;
    int (*m_pfnRun)(const CZelHostInvocation& invocation, std::ostream& out);
    // More about the command for its own usage text, wrapped to 80 columns;
    // null when the summary says all.
    const char* m_szDetails = nullptr;
    // Global options that mean something else for this command: its usage
    // text shows each with this help among its own options, and not among
    // the global ones.
    std::vector<CZelHostOption> m_ownGlobalHelp = {};
};

}  // namespace nxzel::host
