// zelhost's command table, option table and the front door that runs one command line.
#pragma once

#include <memory>
#include <ostream>
#include <span>
#include <string>
#include <string_view>

#include "CZelHostCommand.h"

namespace nxzel::host {

class CZelServiceError;
struct CZelServiceSettings;

std::span<const CZelHostCommand> zelHostCommands();
std::span<const CZelHostOption> zelHostOptions();
// Null for a name that is not in the table.
const CZelHostCommand* findZelHostCommand(std::string_view name);
const CZelHostOption* findZelHostOption(std::string_view name);

// Runs the command line and returns the exit code: kZelHostExitOk,
// kZelHostExitFailure after a failure, kZelHostExitUsage for a command line
// zelhost does not understand. Results go to out, errors to err. Both
// streams are flushed before it returns; a write to either that failed turns
// a success into kZelHostExitFailure, with a message on err when out failed.
// Every text from outside (arguments, paths, environment values, module,
// loader and registry texts) reaches err with its control bytes and
// malformed UTF-8 escaped (CZelSafeText.h). While the command runs, the
// trace lines of the runtime services go to err as well ("[ZEL:N] text"), so
// that a lost trace line is a lost write too; the previous trace sink is put
// back before it returns.
int runZelHost(std::span<const std::string> args, std::ostream& out, std::ostream& err);

// zelhost's version, the project's: "1.0.0".
extern const char* const kZelHostVersion;

// What every line zelhost writes to standard error starts with: "zelhost
// COMMAND: ", or "zelhost: " when no command is known.
std::string zelMessagePrefix(std::string_view command);

// What a person can do next about a failure, when there is something: for
// another connection's lock that the engine reported, to wait and run the
// command again (a deadlock or a serialization failure: to run it again);
// for a database that holds nothing (a file that is not there; a server's
// database without the management tables; database as the command named
// it), to store objects there first. "" for every other failure.
std::string zelNextStep(const CZelServiceError& failure, const std::string& database);

// The run functions of the commands.
int runZelHelpCommand(const CZelHostInvocation& invocation, std::ostream& out);
int runZelDemoCommand(const CZelHostInvocation& invocation, std::ostream& out);
int runZelRegisterCommand(const CZelHostInvocation& invocation, std::ostream& out);
int runZelUnregisterCommand(const CZelHostInvocation& invocation, std::ostream& out);
int runZelClassesCommand(const CZelHostInvocation& invocation, std::ostream& out);
int runZelCreateCommand(const CZelHostInvocation& invocation, std::ostream& out);
int runZelPutCommand(const CZelHostInvocation& invocation, std::ostream& out);
int runZelGetCommand(const CZelHostInvocation& invocation, std::ostream& out);
int runZelDeleteCommand(const CZelHostInvocation& invocation, std::ostream& out);
int runZelListCommand(const CZelHostInvocation& invocation, std::ostream& out);
int runZelCountCommand(const CZelHostInvocation& invocation, std::ostream& out);
int runZelInfoCommand(const CZelHostInvocation& invocation, std::ostream& out);
int runZelVersionCommand(const CZelHostInvocation& invocation, std::ostream& out);
int runZelSchemaCommand(const CZelHostInvocation& invocation, std::ostream& out);
int runZelServeCommand(const CZelHostInvocation& invocation, std::ostream& out);

// What one call of the object service works on, from the invocation's
// checked settings: the database (the default file's folders are made; a
// path a person gave, --db or ZEL_DB, is used as it stands), its notices on
// the invocation's err, the schema and --plugin. Throws CZelHostUsageError
// for a --plugin that names no plugin.
CZelServiceSettings zelObjectServiceSettings(const CZelHostInvocation& invocation);

// The full usage text, or the usage of one command.
void writeZelHostUsage(std::ostream& out);
void writeZelCommandUsage(const CZelHostCommand& command, std::ostream& out);

}  // namespace nxzel::host
