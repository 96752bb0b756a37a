// Settings that several zelhost commands share: which module file, which registry, which trace
// level, and where their notices go.
#pragma once

#include <optional>
#include <string>

#include "CZelHostCommand.h"
#include "host/CZelHostNotice.h"
#include "host/CZelRegistryService.h"

namespace nxzel::host {

// The settings that the global options and the environment give every
// command, read and checked before a command runs.
struct CZelHostSettings {
    std::optional<std::string> m_registry;  // --registry; else the registry's own default
    std::optional<std::string> m_module;    // --module as given
    std::string m_database;                 // zelDatabasePath(); "" when none can be found
    std::optional<std::string> m_schema;    // --schema
    std::optional<int> m_traceLevel;        // --trace
    bool m_bQuiet = false;                  // --quiet, -q
    bool m_bVerbose = false;                // --verbose, -v
};

// Reads and checks every global option of the invocation. Throws
// CZelHostUsageError for an empty path (--registry, --db, --module,
// --schema), a trace level that is not 0..9, or --quiet with --verbose. A path is not opened here:
// a
// --db that names a folder is taken, and refused by the command that opens
// it.
CZelHostSettings readZelHostSettings(const CZelHostInvocation& invocation);

// The management database: --db, else $ZEL_DB when it is set and not empty,
// else zel/objects.db in $XDG_DATA_HOME (when absolute), else in
// ~/.local/share ($HOME, else the account's home folder). Throws
// CZelHostUsageError for an empty --db, CZelHostError when no home folder is
// known.
std::string zelDatabasePath(const CZelHostInvocation& invocation);

// Whether the invocation names its management database itself: --db, or
// $ZEL_DB set and not empty.
bool zelDatabaseGiven(const CZelHostInvocation& invocation);

// The schema file of --schema, or nothing. Throws CZelHostUsageError for an
// empty one.
std::optional<std::string> zelSchemaOption(const CZelHostInvocation& invocation);

// Whether --quiet was given: commands that tell their steps leave those lines
// out and print only their results; errors are told all the same.
bool zelQuiet(const CZelHostInvocation& invocation);

// Whether --verbose was given: below each error its framework exception's
// code, code text, source file and line (or the plugin's result and
// reporting), and the per-object lines of put.
bool zelVerbose(const CZelHostInvocation& invocation);

// The module file: --module, else the environment variable ZEL_MODULE when it
// is set and not empty, else zelDefaultModulePath(). A name without a folder
// means the file in the current folder, never a library that the loader's
// search path would find. An empty --module throws CZelHostUsageError.
std::string zelModulePath(const CZelHostInvocation& invocation);

// The module in the library folder that belongs to the running zelhost,
// found from the program's own file (/proc/self/exe, symbolic links
// resolved): the installed library folder relative to the installed program
// folder when the module is there, else the build tree's (bin/../lib). When
// neither holds it, the installed one, so that the error names it. Throws
// CZelHostError when the program's own file cannot be found.
std::string zelDefaultModulePath();

// The module file named by the command's first word (the command line
// guarantees one), as an absolute path (relative to the current folder, "."
// and ".." folded away, symbolic links kept): that is the path a
// registration records, and the file that is loaded, never one that the
// loader's search path would find. Throws CZelHostUsageError when the word
// is empty.
std::string zelModuleArgument(const CZelHostInvocation& invocation);

// The file of --registry, or nothing when the option is not given. Throws
// CZelHostUsageError for an empty one.
std::optional<std::string> zelRegistryOption(const CZelHostInvocation& invocation);

// A notice that writes "zelhost COMMAND: " and the line to the invocation's err stream, which
// must outlive it.
CZelHostNotice zelCommandNotice(const CZelHostInvocation& invocation);

// The registry of --registry (else the default one), a wait for another
// process told by zelCommandNotice. Throws as zelRegistryOption does.
CZelRegistrySettings zelRegistrySettings(const CZelHostInvocation& invocation);

// The trace level of --trace: a whole number from 0 to 9. Nothing when the
// option is not given; CZelHostUsageError for any other text.
std::optional<int> zelTraceLevelOption(const CZelHostInvocation& invocation);

// Sets the trace level from --trace; without it, keeps a level that
// ZEL_TRACE_LEVEL has set and otherwise sets defaultLevel (0 with --quiet).
// Returns the level now in force.
int applyZelTraceLevel(const CZelHostInvocation& invocation, int defaultLevel);

}  // namespace nxzel::host
