// What a zelhost command is: its name, options and run function, and what one command line asked of
// it.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace nxzel::host {

// An option: one that takes a value ("--name VALUE" or "--name=VALUE"), or
// a switch without one ("--quiet"). A global option is taken by every
// command, before or after the command's name; any other only by the
// commands that list it.
struct CZelHostOption {
    const char* m_szName;       // "--module"
    const char* m_szValueName;  // "PATH"; null for a switch
    const char* m_szHelp;
    bool m_bGlobal;
    // May be given more than once; every value is kept (CZelHostInvocation::values).
    bool m_bRepeatable = false;
};

// Between the values of an option given more than once: a byte that no word
// of a command line can hold.
inline constexpr char kZelOptionValueSeparator = '\0';

// The options and words given to one command.
class CZelHostInvocation {
  public:
    CZelHostInvocation(std::string command, std::map<std::string, std::string, std::less<>> options,
                       std::vector<std::string> arguments)
        : m_command(std::move(command)),
          m_options(std::move(options)),
          m_arguments(std::move(arguments)) {}

    const std::string& command() const noexcept { return m_command; }
    // The value of an option, or nothing when it was not given.
    std::optional<std::string> option(std::string_view name) const {
        auto found = m_options.find(name);
        if (found == m_options.end())
            return std::nullopt;
        return found->second;
    }
    // Every value of an option, in the order given (several for a repeatable
    // option); empty when it was not given.
    std::vector<std::string> values(std::string_view name) const {
        std::vector<std::string> all;
        auto found = m_options.find(name);
        if (found == m_options.end())
            return all;
        std::string_view rest = found->second;
        for (;;) {
            const std::size_t separator = rest.find(kZelOptionValueSeparator);
            all.emplace_back(rest.substr(0, separator));
            if (separator == std::string_view::npos)
                return all;
            rest.remove_prefix(separator + 1);
        }
    }
    // Whether the option (a switch or one with a value) was given.
    bool has(std::string_view name) const { return m_options.find(name) != m_options.end(); }
    const std::vector<std::string>& arguments() const noexcept { return m_arguments; }

  private:
    std::string m_command;
    std::map<std::string, std::string, std::less<>> m_options;
    std::vector<std::string> m_arguments;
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
