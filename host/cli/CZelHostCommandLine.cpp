// Option and word parsing of zelhost commands.
#include "CZelHostCommandLine.h"

#include <algorithm>
#include <map>
#include <string_view>
#include <vector>

#include "CZelHostCommands.h"
#include "CZelHostUsageError.h"
#include "host/CZelSafeText.h"

namespace nxzel::host {

CZelHostInvocation parseZelCommandLine(const CZelHostCommand& command,
                                       std::span<const std::string> words) {
    std::map<std::string, std::string, std::less<>> options;
    std::vector<std::string> arguments;

    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string& word = words[i];
        if (word.size() < 2 || word[0] != '-') {
            if (arguments.size() == command.m_nMaxArguments) {
                throw CZelHostUsageError("unexpected argument '" + zelSafeEcho(word) + "'");
            }
            arguments.push_back(word);
            continue;
        }
        const std::size_t equals = word.find('=');
        const std::string name = word.substr(0, equals);
        const bool taken = std::find(command.m_options.begin(), command.m_options.end(), name) !=
                           command.m_options.end();
        if (!taken || !findZelHostOption(name)) {
            throw CZelHostUsageError("unknown option '" + zelSafeEcho(name) + "'");
        }
        std::string value;
        if (equals != std::string::npos) {
            value = word.substr(equals + 1);
        } else if (i + 1 < words.size()) {
            value = words[++i];
        } else {
            throw CZelHostUsageError("option " + name + " needs a value");
        }
        if (!options.emplace(name, std::move(value)).second) {
            throw CZelHostUsageError("option " + name + " is given twice");
        }
    }
    if (arguments.size() < command.m_nMinArguments) {
        throw CZelHostUsageError(std::string("name ") +
                                 (command.m_szRequired ? command.m_szRequired : "more words"));
    }
    return CZelHostInvocation(command.m_szName, std::move(options), std::move(arguments));
}

}  // namespace nxzel::host
