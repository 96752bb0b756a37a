// Option and word parsing of zelhost commands.
#include "host/CZelHostCommandLine.h"

#include <algorithm>
#include <map>
#include <string_view>
#include <vector>

#include "host/CZelHostCommands.h"
#include "host/CZelHostError.h"
#include "host/CZelSafeText.h"

namespace nxzel::host {

namespace {

// Sorts the words of a command into named options and plain arguments, and throws a usage error at
// the first word that does not fit. parseZelCommandLine checks names and counts against the given
// CZelHostCommand but leaves the values uninterpreted.
std::string seeHelp(const CZelHostCommand& command) {
    return " (see 'zelhost help " + std::string(command.m_szName) + "')";
}

}  // namespace

CZelHostInvocation parseZelCommandLine(const CZelHostCommand& command,
                                       std::span<const std::string> words) {
    std::map<std::string, std::string, std::less<>> options;
    std::vector<std::string> arguments;
    const std::string prefix = "zelhost " + std::string(command.m_szName) + ": ";

    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string& word = words[i];
        // An empty word and a lone "-" count as arguments, while "-5" is treated as an option.
        if (word.size() < 2 || word[0] != '-') {
            if (arguments.size() == command.m_nMaxArguments) {
                throw CZelHostUsageError(prefix + "unexpected argument '" + zelSafeEcho(word) +
                                         "'" + seeHelp(command));
            }
            arguments.push_back(word);
            continue;
        }
        // Splits at the first '=', so "--a=b=c" gives the value "b=c" and "--a=" an empty one.
        const std::size_t equals = word.find('=');
        const std::string name = word.substr(0, equals);
        const bool taken = std::find(command.m_options.begin(), command.m_options.end(), name) !=
                           command.m_options.end();
        if (!taken || !findZelHostOption(name)) {
            throw CZelHostUsageError(prefix + "unknown option '" + zelSafeEcho(name) + "'" +
                                     seeHelp(command));
        }
        std::string value;
        if (equals != std::string::npos) {
            value = word.substr(equals + 1);
        } else if (i + 1 < words.size()) {
            // The next word is taken even if it begins with a dash, and the increment keeps the
            // loop from reading it again.
            value = words[++i];
        } else {
            throw CZelHostUsageError(prefix + "option " + name + " needs a value" +
                                     seeHelp(command));
        }
        // emplace refuses an existing key, so a repeated option is an error and not an override.
        if (!options.emplace(name, std::move(value)).second) {
            throw CZelHostUsageError(prefix + "option " + name + " is given twice");
        }
    }
    return CZelHostInvocation(command.m_szName, std::move(options), std::move(arguments));
}

}  // namespace nxzel::host
