// zelhostDocs: writes zelhost's manual page and bash completion from its command and option tables.
//
// The build runs it as "zelhostDocs man FILE" and "zelhostDocs bash FILE", so that both texts
// name exactly the commands and options that zelhost's own help names.
#include <fstream>
#include <iostream>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "CZelHostCommands.h"

namespace nxzel::host {

namespace {

// The text for roff: backslashes as \e, hyphens as \- (so that options can be
// searched and copied), and \& before a dot or quote that would start a line.
std::string roff(std::string_view text) {
    std::string escaped;
    // Each character is replaced exactly once, so the backslashes this loop adds are not escaped
    // again. "--db" becomes "\-\-db".
    for (const char c : text) {
        if (c == '\\')
            escaped += "\\e";
        else if (c == '-')
            escaped += "\\-";
        else
            escaped += c;
    }
    // The loop copies dots and quotes as they are, so the first character here is still the first
    // of the text. roff takes a line that starts with either as a request and would not print it;
    // the \& has no width and keeps the line as text. The empty test has to come first, since an
    // empty text has no first character to protect.
    if (!escaped.empty() && (escaped[0] == '.' || escaped[0] == '\''))
        escaped.insert(0, "\\&");
    return escaped;
}

// Builds the tag of an option entry: the names in bold, the value name in italics. The font
// escapes are added around the results of roff(), never passed through it, because it would turn
// their backslashes into printed ones. For a name "--db" with value name "PATH" and no short form
// the result is "\fB\-\-db\fR \fIPATH\fR".
std::string optionWords(const CZelHostOption& option) {
    std::string words = option.m_szShort ? "\\fB" + roff(option.m_szShort) + "\\fR, " : "";
    words += "\\fB" + roff(option.m_szName) + "\\fR";
    // A null value name marks an option that takes no value.
    if (option.m_szValueName)
        words += " \\fI" + roff(option.m_szValueName) + "\\fR";
    return words;
}

// .TP takes the next line as the tag and what follows as the indented text, so the option's words
// have to stay on a single line with the help starting on a fresh one.
void writeOptionItem(const CZelHostOption& option, std::ostream& out) {
    out << ".TP\n" << optionWords(option) << '\n' << roff(option.m_szHelp) << '\n';
}

// The fixed passages are written in roff form already, with \- for hyphens, while arguments,
// summaries, details and option texts pass through roff() on their way out. A passage added here
// has to carry its own escapes.
void writeManualPage(std::ostream& out) {
    // The date field of .TH is left empty, so the same tables and version give the same page on
    // every build. .nh and .ad l turn off hyphenation and right justification, which would
    // otherwise break up or stretch option names and commands.
    out << ".\\\" zelhost(1), written by zelhostDocs from zelhost's command table.\n"
        << ".TH ZELHOST 1 \"\" \"zelhost " << kZelHostVersion << "\" \"User Commands\"\n"
        << ".nh\n.ad l\n"
        << ".SH NAME\nzelhost \\- load the storage\\-plugin module, register it and store "
           "management objects through its plugins\n"
        << ".SH SYNOPSIS\n.B zelhost\n.I command\n[\\fIoptions\\fR] [\\fIwords\\fR]\n.br\n"
           ".B zelhost\n\\fB\\-\\-help\\fR | \\fB\\-h\\fR | \\fB\\-\\-version\\fR | "
           "\\fB\\-V\\fR\n"
        << ".SH DESCRIPTION\n"
           "zelhost loads the storage\\-plugin module and drives it through its entry points, "
           "records its classes in the component registry, creates plugins from it and stores "
           "management objects in a SQLite file or a PostgreSQL server through them.\n"
           ".PP\n"
           "The first word that is not an option names the command. Global options stand "
           "before or after it, as \\fB\\-\\-db\\fR \\fIPATH\\fR or "
           "\\fB\\-\\-db=\\fR\\fIPATH\\fR; a command's own options stand after its name "
           "or before it. \\fB\\-\\-\\fR ends the options: every word after it is a plain "
           "word. \\fBzelhost\\fR \\fIcommand\\fR \\fB\\-\\-help\\fR shows the usage of one "
           "command.\n"
        << ".SH COMMANDS\n";
    for (const CZelHostCommand& command : zelHostCommands()) {
        out << ".SS " << command.m_szName << '\n' << "\\fBzelhost " << command.m_szName << "\\fR";
        // The arguments are dereferenced without a null test: a command without any needs an empty
        // string in the table, not null. The details below may be null.
        if (*command.m_szArguments)
            out << ' ' << roff(command.m_szArguments);
        out << "\n.PP\n" << roff(command.m_szSummary) << '\n';
        if (command.m_szDetails)
            out << ".PP\n" << roff(command.m_szDetails) << '\n';
        // The heading and the .RS/.RE pair are written together or not at all; an .RS without its
        // .RE would leave the rest of the page indented.
        if (!command.m_options.empty() || !command.m_ownGlobalHelp.empty()) {
            out << ".PP\nOptions:\n.RS\n";
            for (const CZelHostOption& option : command.m_ownGlobalHelp)
                writeOptionItem(option, out);
            // The command holds just the names of these options, so their help comes from the
            // shared option table; the entries of m_ownGlobalHelp above are whole option records
            // and need no lookup. A name that the table lacks gets no entry.
            for (std::string_view name : command.m_options) {
                if (const CZelHostOption* option = findZelHostOption(name))
                    writeOptionItem(*option, out);
            }
            out << ".RE\n";
        }
    }
    out << ".SH GLOBAL OPTIONS\nEvery command takes these.\n";
    for (const CZelHostOption& option : zelHostOptions()) {
        if (option.m_bGlobal)
            writeOptionItem(option, out);
    }
    // Help and version are written by hand here, and writeBashCompletion() appends them by hand as
    // well. Adding them to the option table as global options would list them twice in both
    // outputs.
    out << ".TP\n\\fB\\-h\\fR, \\fB\\-\\-help\\fR\nthe usage of zelhost, or of the command "
           "named\n"
        << ".TP\n\\fB\\-V\\fR, \\fB\\-\\-version\\fR\nzelhost's version\n"
        << ".SH ENVIRONMENT\n"
           ".TP\n.B ZEL_DB\nthe management database of the object commands when "
           "\\fB\\-\\-db\\fR is not given and the value is not empty: a file, or a "
           "postgresql:// URI or libpq keyword string (not read by \\fBdemo\\fR)\n"
           ".TP\n.B ZEL_REGISTRY\nthe registry file when \\fB\\-\\-registry\\fR is not given "
           "(not read by \\fBdemo\\fR)\n"
           ".TP\n.B ZEL_TRACE_LEVEL\nthe trace level 0..9 on standard error when "
           "\\fB\\-\\-trace\\fR is not given\n"
           ".TP\n.B ZEL_MODULE\nthe module file when \\fB\\-\\-module\\fR is not given and "
           "the value is not empty; a name without a folder is the file in the current "
           "folder\n"
           ".TP\n\\fBXDG_STATE_HOME\\fR, \\fBXDG_DATA_HOME\\fR, \\fBHOME\\fR\n"
           "the folders of the default registry and database\n"
           ".TP\n.B TMPDIR\nwhere \\fBdemo\\fR makes its scratch folder (else /tmp)\n"
        << ".SH FILES\n"
           ".TP\n.I $XDG_STATE_HOME/zel/registry.db\nthe default registry "
           "(\\fI~/.local/state/zel/registry.db\\fR when XDG_STATE_HOME is not set)\n"
           ".TP\n.I $XDG_DATA_HOME/zel/objects.db\nthe default management database "
           "(\\fI~/.local/share/zel/objects.db\\fR when XDG_DATA_HOME is not set); the folder "
           "is "
           "made when missing\n"
           ".TP\n.I ../lib/libzelStoragePlugin.so.1\nthe default module: the one in the "
           "library folder beside the folder of the zelhost program (links resolved)\n"
           ".TP\n.I ../share/zelStoragePlugin/examples/objects.xml\nthe objects the demo "
           "stores, "
           "beside the program's folder; \\fIschema.xml\\fR there lists the built\\-in "
           "classes\n"
        << ".SH EXIT STATUS\n"
           ".TP\n.B 0\nsuccess\n"
           ".TP\n.B 1\na failure, told on standard error\n"
           ".TP\n.B 2\na command line that zelhost does not take, told on standard error with "
           "the help to see\n"
        << ".SH EXAMPLES\n.nf\n"
           "zelhost demo\n"
           "zelhost register /usr/lib/libzelStoragePlugin.so.1\n"
           "zelhost classes \\-\\-format json\n"
           "zelhost put objects.xml \\-\\-keep\\-going\n"
           "zelhost list \\-\\-class Router\n"
           "zelhost get router\\-01 \\-\\-plugin subset\n"
           "zelhost get router\\-01 \\-\\-field vendor\n"
           "zelhost get \\-\\-class User \\-\\-format json | jq .\n"
           "zelhost list \\-\\-where vendor=Northbridge \\-\\-format tsv\n"
           "zelhost count \\-\\-class Interface \\-\\-where status=up\n"
           "zelhost info\n"
           "zelhost get | zelhost put \\- \\-\\-db copy.db\n"
           "zelhost schema \\-\\-format json\n"
           "zelhost version\n"
           ".fi\n"
        << ".SH SEE ALSO\n\\fBzelhost help\\fR, \\fBzelhost\\fR \\fIcommand\\fR "
           "\\fB\\-\\-help\\fR\n";
}

// The words that a value of the option may be, from a command's usage text
// ("--format text|tsv|json"); empty when it lists none.
std::string valueChoices(const CZelHostCommand& command, std::string_view option) {
    const std::string_view usage = command.m_szArguments;
    // The space after the name keeps an option from matching a longer one that begins the same
    // way. For "[--format text|tsv|json]" the value starts right after "--format " and ends before
    // the bracket, giving "text|tsv|json" and finally "text tsv json".
    const std::string wanted = std::string(option) + " ";
    const std::size_t at = usage.find(wanted);
    if (at == std::string_view::npos)
        return {};
    std::string_view value = usage.substr(at + wanted.size());
    value = value.substr(0, value.find_first_of(" ]"));
    // Without a bar the word is a placeholder such as PATH, not a list of values to offer.
    if (value.find('|') == std::string_view::npos)
        return {};
    // The bars become spaces because the result goes into compgen -W, which splits its list at
    // blanks.
    std::string words(value);
    for (char& c : words) {
        if (c == '|')
            c = ' ';
    }
    return words;
}

// Whether the command's words are files: its usage names MODULE or FILE first.
bool takesFiles(const CZelHostCommand& command) {
    // Only the first word counts, and it is searched rather than compared, so brackets or dots
    // around the name do not matter: "[FILE...]" matches, "[--format" does not. A usage without a
    // space is taken whole.
    std::string_view first = command.m_szArguments;
    first = first.substr(0, first.find(' '));
    return first.find("MODULE") != std::string_view::npos ||
           first.find("FILE") != std::string_view::npos;
}

// The null test has to come first, since a string_view cannot be made from a null pointer. Unlike
// takesFiles(), this compares the whole value name.
bool takesFileValue(const CZelHostOption& option) {
    return option.m_szValueName && (std::string_view(option.m_szValueName) == "PATH" ||
                                    std::string_view(option.m_szValueName) == "FILE");
}

// Writes a bash script whose word lists are fixed now, from the tables, while $cur, $prev,
// $command and $opts are worked out by the shell at each completion. The lists come in two forms:
// separated by spaces for compgen -W, and by bars for case patterns.
void writeBashCompletion(std::ostream& out) {
    std::string globals;
    std::string valued;      // every option that takes a value
    std::string fileValued;  // those whose value is a file
    for (const CZelHostOption& option : zelHostOptions()) {
        if (option.m_bGlobal) {
            globals += std::string(option.m_szName) + ' ';
            if (option.m_szShort)
                globals += std::string(option.m_szShort) + ' ';
        }
        // The bar goes only between names, as an empty alternative is a syntax error in a bash
        // case pattern. For the same reason the table needs at least one option with a value and
        // one whose value is a file, or the pattern would be empty.
        if (option.m_szValueName)
            valued += std::string(valued.empty() ? "" : "|") + option.m_szName;
        if (takesFileValue(option))
            fileValued += std::string(fileValued.empty() ? "" : "|") + option.m_szName;
    }
    globals += "--help -h --version -V";
    std::string commands;
    for (const CZelHostCommand& command : zelHostCommands())
        commands += std::string(commands.empty() ? "" : " ") + command.m_szName;

    // The loop stops before COMP_CWORD, so the word being completed is never taken for the
    // command. With the cursor after "--db=ab" the last words are "--db", "=" and "ab"; $prev is
    // "=" at first and is moved back to "--db", so the value is completed as it is for "--db ab".
    out << "# bash completion of zelhost, written by zelhostDocs from zelhost's command table.\n"
           "_zelhost() {\n"
           "    local cur=${COMP_WORDS[COMP_CWORD]} prev=\"\" command=\"\" opts=\"\" files=0 i\n"
           "    ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}\n"
           "    # \"--name=VALUE\": the word break at '=' makes '=' a word of its own.\n"
           "    if [[ $cur == = ]]; then\n"
           "        cur=\"\"\n"
           "    elif [[ $prev == = ]] && ((COMP_CWORD > 1)); then\n"
           "        prev=${COMP_WORDS[COMP_CWORD - 2]}\n"
           "    fi\n"
           "    for ((i = 1; i < COMP_CWORD; i++)); do\n"
           "        case ${COMP_WORDS[i]} in\n"
           "            "
        << valued
        << ") [[ ${COMP_WORDS[i + 1]:-} != = ]] && ((i++)) ;;\n"
           "            --) ;;\n"
           "            -*|=) ;;\n"
           "            *) if [[ -z $command ]]; then command=${COMP_WORDS[i]}; fi ;;\n"
           "        esac\n"
           "    done\n"
           "    case $command in\n";
    // One case arm for each command sets its own options and the files flag, tested near the end
    // of the script. A word that is no command matches no arm, leaving opts empty and files at 0.
    for (const CZelHostCommand& command : zelHostCommands()) {
        out << "        " << command.m_szName << ") opts=\"";
        const char* separator = "";
        for (std::string_view name : command.m_options) {
            out << separator << name;
            separator = " ";
        }
        out << "\"; files=" << (takesFiles(command) ? 1 : 0) << " ;;\n";
    }
    // Options with a file value share one arm that returns at once. mapfile stores one name per
    // line, so a file name with spaces stays one candidate, and the "--" keeps a $cur that starts
    // with a hyphen from being read as an option of compgen.
    out << "    esac\n"
           "    case $prev in\n"
           "        "
        << fileValued
        << ")\n"
           "            compopt -o filenames 2>/dev/null\n"
           "            mapfile -t COMPREPLY < <(compgen -f -- \"$cur\")\n"
           "            return ;;\n";
    // The listed values of an option, for each command that lists them.
    std::set<std::string> listed;
    for (const CZelHostOption& option : zelHostOptions()) {
        // The shared arm above already answers for file values, and an option without a value
        // leaves the next word free for ordinary completion.
        if (!option.m_szValueName || takesFileValue(option))
            continue;
        std::string cases;
        // The choices are looked up per command because each usage text may list different values
        // for the same option; the inner case then picks by $command.
        for (const CZelHostCommand& command : zelHostCommands()) {
            const std::string choices = valueChoices(command, option.m_szName);
            if (!choices.empty())
                cases += std::string("                ") + command.m_szName +
                         ") mapfile -t COMPREPLY < <(compgen -W \"" + choices +
                         "\" -- \"$cur\") ;;\n";
        }
        out << "        " << option.m_szName << ")\n";
        if (!cases.empty())
            out << "            case $command in\n" << cases << "            esac\n";
        // The arm returns even when no choices are known. The word is still the option's value, so
        // offering command names or files for it would mislead.
        out << "            return ;;\n";
    }
    // The order of these tests matters: a word starting with a hyphen gets options whether or not
    // a command is known, command names come up only while none is, and files are left for last.
    // $opts is written out literally for the shell to expand.
    out << "    esac\n"
           "    if [[ $cur == -* ]]; then\n"
           "        mapfile -t COMPREPLY < <(compgen -W \""
        << globals
        << " $opts\" -- \"$cur\")\n"
           "    elif [[ -z $command ]]; then\n"
           "        mapfile -t COMPREPLY < <(compgen -W \""
        << commands
        << "\" -- \"$cur\")\n"
           "    elif [[ $command == help ]]; then\n"
           "        mapfile -t COMPREPLY < <(compgen -W \""
        << commands
        << "\" -- \"$cur\")\n"
           "    elif ((files)); then\n"
           "        compopt -o filenames 2>/dev/null\n"
           "        mapfile -t COMPREPLY < <(compgen -f -- \"$cur\")\n"
           "    fi\n"
           "}\n"
           "complete -F _zelhost zelhost\n";
}

}  // namespace

}  // namespace nxzel::host

int main(int argc, char** argv) {
    // With argc 0 both ends are argv, which gives an empty list instead of a range that starts
    // past its end.
    const std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    // The size is tested first, so args[0] is read only when it exists.
    if (args.size() != 2 || (args[0] != "man" && args[0] != "bash")) {
        std::cerr << "usage: zelhostDocs man|bash FILE\n";
        return 2;
    }
    const std::string path(args[1]);
    // Opening is not checked here: on a stream that failed to open the writes do nothing and the
    // test after close() reports it. Binary mode keeps the newlines as written. An existing file
    // is emptied at once, so a failed run can leave it incomplete.
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    if (args[0] == "man")
        nxzel::host::writeManualPage(file);
    else
        nxzel::host::writeBashCompletion(file);
    // Closing flushes what is still buffered and sets the failure state when that fails, so the
    // test has to follow it; a full disk may show up only here.
    file.close();
    if (!file) {
        std::cerr << "zelhostDocs: cannot write " << path << '\n';
        return 1;
    }
    return 0;
}
