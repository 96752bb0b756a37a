// Option and word parsing of zelhost command lines.
#include "CZelHostCommandLine.h"

#include <algorithm>
#include <string_view>

#include "CZelHostCommands.h"
#include "CZelHostUsageError.h"
#include "host/CZelSafeText.h"

namespace nxzel::host {

namespace {

// Reads a command line in one pass from left to right, filling line as it goes so that the caller
// can still use what was found before a throw. Plain words become the command and then its
// arguments; option words are looked up in the option table and stored by name. Because an option
// may precede the command, its fit to the command is checked at once when the command is known and
// otherwise after the loop.
bool isOptionWord(const std::string& word) {
    return word.size() >= 2 && word[0] == '-';
}

bool commandTakes(const CZelHostCommand& command, const CZelHostOption& option) {
    return option.m_bGlobal || std::find(command.m_options.begin(), command.m_options.end(),
                                         option.m_szName) != command.m_options.end();
}

}  // namespace

void parseZelCommandLine(std::span<const std::string> words, CZelHostCommandLine& line) {
    bool optionsEnded = false;
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string& word = words[i];
        if (!optionsEnded && word == "--") {
            optionsEnded = true;
            continue;
        }
        if (optionsEnded || !isOptionWord(word)) {
            if (!line.m_pCommand) {
                line.m_pCommand = findZelHostCommand(word);
                if (!line.m_pCommand)
                    throw CZelHostUsageError("unknown command '" + zelSafeEcho(word) + "'");
                continue;
            }
            if (!line.m_bHelp && !line.m_bVersion &&
                line.m_arguments.size() == line.m_pCommand->m_nMaxArguments) {
                throw CZelHostUsageError("unexpected argument '" + zelSafeEcho(word) + "'");
            }
            line.m_arguments.push_back(word);
            continue;
        }
        const std::size_t equals = word.find('=');
        const std::string name = word.substr(0, equals);
        const bool hasValue = equals != std::string::npos;
        if (name == "--help" || name == "-h" || name == "--version" || name == "-V") {
            if (hasValue)
                throw CZelHostUsageError("option " + name + " takes no value");
            (name == "--version" || name == "-V" ? line.m_bVersion : line.m_bHelp) = true;
            continue;
        }
        const CZelHostOption* option = findZelHostOption(name);
        if (!option || (line.m_pCommand && !commandTakes(*line.m_pCommand, *option)))
            throw CZelHostUsageError("unknown option '" + zelSafeEcho(name) + "'");
        std::string value;
        if (!option->m_szValueName) {
            if (hasValue)
                throw CZelHostUsageError("option " + name + " takes no value");
        } else if (hasValue) {
            value = word.substr(equals + 1);
        } else if (i + 1 < words.size()) {
            value = words[++i];
        } else {
            throw CZelHostUsageError("option " + name + " needs a value");
        }
        const auto [slot, added] = line.m_options.emplace(name, value);
        if (!added && !option->m_bRepeatable)
            throw CZelHostUsageError("option " + name + " is given twice");
        if (!added)
            slot->second += kZelOptionValueSeparator + value;
    }
    if (line.m_bHelp || line.m_bVersion || !line.m_pCommand)
        return;
    // An option of another command read before the command's name.
    for (const auto& [name, value] : line.m_options) {
        if (!commandTakes(*line.m_pCommand, *findZelHostOption(name)))
            throw CZelHostUsageError("unknown option '" + zelSafeEcho(name) + "'");
    }
    const CZelHostCommand& command = *line.m_pCommand;
    if (line.m_arguments.size() < command.m_nMinArguments) {
        throw CZelHostUsageError(std::string("name ") +
                                 (command.m_szRequired ? command.m_szRequired : "more words"));
    }
}

}  // namespace nxzel::host
