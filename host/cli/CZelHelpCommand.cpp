// zelhost help: the usage of every command, or of one.
#include <algorithm>
#include <iomanip>
#include <string>

#include "CZelHostCommands.h"
#include "CZelHostUsageError.h"
#include "host/CZelSafeText.h"

namespace nxzel::host {

namespace {

// Writes the usage texts from the command and option tables, so a row added there shows up here
// without further change. runZelHelpCommand picks the text of the whole program or of one command
// by whether a word was given; the front door calls the same two writers for --help. Where a text
// stands beside a name, a padded left column is printed first and writeWrapped fills the rest, so
// the indent passed to it must equal the columns already printed.
std::string usageLine(const CZelHostCommand& command) {
    std::string line = command.m_szName;
    if (*command.m_szArguments)
        line += std::string(" ") + command.m_szArguments;
    return line;
}

std::string optionLine(const CZelHostOption& option) {
    std::string line = option.m_szShort ? std::string(option.m_szShort) + ", " : std::string();
    line += option.m_szName;
    if (option.m_szValueName)
        line += std::string(" ") + option.m_szValueName;
    return line;
}

constexpr std::size_t kHelpColumns = 80;

// Writes text from column indent on, the cursor standing there already,
// wrapped at spaces to fit 80 columns, its later lines indented to the same
// column; ends the last line.
void writeWrapped(std::string_view rest, std::size_t indent, std::ostream& out) {
    // indent must not exceed 80: the subtraction is unsigned, so a larger one would give a huge
    // room and nothing would be wrapped.
    const std::size_t room = kHelpColumns - indent;
    while (rest.size() > room) {
        // The search starts at index room, not room - 1, because the space found is dropped: with
        // room 80, a space at index 80 still leaves a full line of 80 characters.
        std::size_t cut = rest.rfind(' ', room);
        // A word longer than the room is not split: the line runs on to the next space, or to the
        // end of the text when there is none.
        if (cut == std::string_view::npos || cut == 0)
            cut = rest.find(' ');
        if (cut == std::string_view::npos)
            break;
        out << rest.substr(0, cut) << '\n' << std::string(indent, ' ');
        rest.remove_prefix(cut + 1);
    }
    out << rest << '\n';
}

// Every option's help starts in one column, whichever options are shown.
void writeOption(const CZelHostOption& option, std::ostream& out) {
    // The longest entries, such as "--registry PATH", have 15 characters: two leading spaces and a
    // field of 17 put the help at column 19, which is width + 4.
    std::size_t width = 0;
    for (const CZelHostOption& each : zelHostOptions())
        width = std::max(width, optionLine(each).size());
    out << "  " << std::left << std::setw(static_cast<int>(width + 2)) << optionLine(option);
    writeWrapped(option.m_szHelp, width + 4, out);
}

}  // namespace

void writeZelHostUsage(std::ostream& out) {
    out << "usage: zelhost <command> [options]\n\n"
           "zelhost loads the storage-plugin module and drives it through its entry points,\n"
           "records its classes in the component registry and creates plugins from it.\n\n"
           "commands:\n";
    // One line each: the name and the summary; the words and options a
    // command takes are in its own usage text.
    std::size_t width = 0;
    for (const CZelHostCommand& command : zelHostCommands())
        width = std::max(width, std::string_view(command.m_szName).size());
    for (const CZelHostCommand& command : zelHostCommands()) {
        out << "  " << std::left << std::setw(static_cast<int>(width + 2)) << command.m_szName;
        writeWrapped(command.m_szSummary, width + 4, out);
    }
    out << "\nglobal options, before or after the command (\"--\" ends the options):\n";
    for (const CZelHostOption& option : zelHostOptions()) {
        if (option.m_bGlobal)
            writeOption(option, out);
    }
    out << "\n  zelhost --version (or -V) shows zelhost's version, zelhost COMMAND --help\n"
           "  the usage of one command.\n"
           "\nexit codes: 0 success, 1 failure, 2 a command line that zelhost does not take\n";
}

void writeZelCommandUsage(const CZelHostCommand& command, std::ostream& out) {
    // A long usage line is broken between two of its words or bracketed
    // groups, never inside "[--name VALUE]", its later lines indented under
    // the command's words.
    const std::string line = "usage: zelhost " + usageLine(command);
    const std::size_t indent =
        std::string_view("usage: zelhost ").size() + std::string_view(command.m_szName).size() + 1;
    std::size_t column = 0;
    std::size_t depth = 0;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= line.size(); ++i) {
        if (i < line.size() && (line[i] != ' ' || depth > 0)) {
            depth += line[i] == '[' ? 1 : 0;
            depth -= line[i] == ']' && depth > 0 ? 1 : 0;
            continue;
        }
        const std::string_view word = std::string_view(line).substr(start, i - start);
        if (column > indent && column + 1 + word.size() > kHelpColumns) {
            out << '\n' << std::string(indent, ' ');
            column = indent;
        } else if (start > 0) {
            out << ' ';
            ++column;
        }
        out << word;
        column += word.size();
        start = i + 1;
    }
    out << "\n\n";
    writeWrapped(command.m_szSummary, 0, out);
    if (command.m_szDetails) {
        out << '\n';
        writeWrapped(command.m_szDetails, 0, out);
    }
    const auto ownHelp = [&command](std::string_view name) -> const CZelHostOption* {
        for (const CZelHostOption& option : command.m_ownGlobalHelp) {
            if (name == option.m_szName)
                return &option;
        }
        return nullptr;
    };
    if (!command.m_options.empty() || !command.m_ownGlobalHelp.empty()) {
        out << "\noptions:\n";
        for (const CZelHostOption& option : command.m_ownGlobalHelp)
            writeOption(option, out);
        for (std::string_view name : command.m_options) {
            if (const CZelHostOption* option = findZelHostOption(name))
                writeOption(*option, out);
        }
    }
    out << "\nglobal options:\n";
    for (const CZelHostOption& option : zelHostOptions()) {
        if (option.m_bGlobal && ownHelp(option.m_szName) == nullptr)
            writeOption(option, out);
    }
}

int runZelHelpCommand(const CZelHostInvocation& invocation, std::ostream& out) {
    if (invocation.arguments().empty()) {
        writeZelHostUsage(out);
        return kZelHostExitOk;
    }
    const std::string& name = invocation.arguments().front();
    const CZelHostCommand* command = findZelHostCommand(name);
    if (!command) {
        // Ends in runGuarded as exit code 2, with the prefix "zelhost help: " and the hint to
        // 'zelhost help'.
        throw CZelHostUsageError("unknown command '" + zelSafeEcho(name) + "'");
    }
    writeZelCommandUsage(*command, out);
    return kZelHostExitOk;
}

}  // namespace nxzel::host
