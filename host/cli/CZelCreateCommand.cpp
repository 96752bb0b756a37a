// zelhost create: a storage plugin made from its class identifier alone, through the registry.
#include <optional>
#include <ostream>
#include <string>

#include "CZelHostCommands.h"
#include "CZelHostSettings.h"
#include "CZelHostUsageError.h"
#include "host/CZelCountText.h"
#include "host/CZelCreateRound.h"
#include "host/CZelModuleEntryPoints.h"
#include "host/CZelObjectService.h"
#include "host/CZelPluginRound.h"
#include "host/CZelResultText.h"
#include "host/CZelSafeText.h"
#include "nxsrvis/nxGUIDString.h"

namespace nxzel::host {

namespace {

// A class identifier with or without its braces, hex digits in either case.
tag_nxGUID classArgument(const CZelHostInvocation& invocation) {
    // Needs at least one argument, because front() has no element to give on an empty list and the
    // count is not checked here.
    const std::string& word = invocation.arguments().front();
    // The bare form is 36 characters, 32 hex digits and four hyphens, and gets its braces here:
    // 8568AEE8-B84B-42AA-8B98-57ECDB2DA133 is parsed as {8568AEE8-B84B-42AA-8B98-57ECDB2DA133}.
    // Any other word goes to the parser unchanged, so a word of 36 characters that already holds a
    // brace is not wrapped a second time.
    const bool bare = word.size() == 36 && word.find_first_of("{}") == std::string::npos;
    const std::optional<tag_nxGUID> clsid = nxGUIDFromString(bare ? "{" + word + "}" : word);
    if (!clsid) {
        throw CZelHostUsageError("'" + zelSafeEcho(word) +
                                 "' is not a class identifier; write one as "
                                 "{8568AEE8-B84B-42AA-8B98-57ECDB2DA133}");
    }
    return *clsid;
}

// The database the round opened, as it names itself; nothing for a store
// in memory.
using CDatabaseName = std::optional<std::string>;

// What the round's store is, for the step and result lines.
std::string frameworkText(const CDatabaseName& database) {
    return database ? "the host's framework on the database " + zelSafeText(*database) +
                          ", in a transaction"
                    : "a framework around an empty memory store";
}

// The ending of the --quiet summary. Each text begins with a space because it is appended directly
// to "deleted".
std::string whereText(const CDatabaseName& database) {
    return database ? " on the database " + zelSafeText(*database) + " (rolled back)"
                    : " in memory";
}

// Steps that update, read or delete must carry an object, since its label is printed through
// m_pObject; the attach step does not touch that pointer.
void writeRoundStep(const CZelRoundStep& step, const CDatabaseName& database, std::ostream& out) {
    const std::string result = zelResultText(step.m_result);
    switch (step.m_eKind) {
        case CZelRoundStep::EKind::eAttached:
            out << "setZelFramework(" << frameworkText(database) << ") -> " << result << '\n';
            break;
        case CZelRoundStep::EKind::eUpdated:
            out << "updateObject " << step.m_pObject->label() << " -> " << result << "; "
                << step.m_storeContents << '\n';
            break;
        case CZelRoundStep::EKind::eRead:
            // The text read back may span lines; zelSafeText turns a line feed into \x0A, so the
            // step stays on one line.
            out << "getObject " << step.m_pObject->label() << " -> " << result << ": "
                << zelSafeText(step.m_text) << '\n';
            break;
        case CZelRoundStep::EKind::eDeleted:
            out << "deleteObject " << step.m_pObject->label() << " -> " << result << "; "
                << step.m_storeContents << '\n';
            break;
        case CZelRoundStep::EKind::eRefused:
            break;  // create does not delete twice
    }
}

// One line per event of the round.
void writeEvent(const CZelCreateEvent& event, const std::string& what, CDatabaseName& database,
                std::ostream& out) {
    switch (event.m_eKind) {
        // Prints nothing but keeps the name in the caller's variable, which the attach line and
        // the summary read later. It has to arrive before the attach step, or that line would
        // speak of a memory store.
        case CZelCreateEvent::EKind::eDatabaseOpened:
            database = event.m_location;
            break;
        case CZelCreateEvent::EKind::eModuleGiven:
            out << what << ": the module " << zelSafeText(event.m_path)
                << " is given with --module\n";
            break;
        case CZelCreateEvent::EKind::eModuleRegistered:
            out << what << " is registered with the module " << zelSafeText(event.m_path)
                << " in the registry " << zelSafeText(event.m_location) << '\n';
            break;
        case CZelCreateEvent::EKind::eLoaded:
            out << "loaded " << zelSafeText(event.m_path) << '\n';
            break;
        case CZelCreateEvent::EKind::eFactory:
            out << kNxDllGetClassObject << " -> " << zelResultText(event.m_result) << '\n';
            break;
        case CZelCreateEvent::EKind::eCreated:
            out << "CreateInstance(no outer object, IZelObjectStoragePlugin) -> "
                << zelResultText(event.m_result) << '\n';
            break;
        case CZelCreateEvent::EKind::eRoundStep:
            writeRoundStep(*event.m_pStep, database, out);
            break;
        case CZelCreateEvent::EKind::eRolledBack:
            out << "rolled the round back; the database holds what it held before: "
                << zelCountText(event.m_nObjects, "object") << '\n';
            break;
        case CZelCreateEvent::EKind::eReleased:
            // S_OK is fixed text here, not taken from the event, so this event may be sent only
            // once the module has given that answer.
            out << "released the plugin and its factory; nxDllCanUnloadNow -> S_OK\n";
            break;
        case CZelCreateEvent::EKind::eUnloaded:
            out << "unloaded the module\n";
            break;
    }
}

}  // namespace

// Collects all settings first and then makes one call that does the work, reporting through
// events. A failure leaves as an exception, so the exit code at the end stands for a completed
// round.
int runZelCreateCommand(const CZelHostInvocation& invocation, std::ostream& result) {
    CZelCreateSettings settings;
    settings.m_clsid = classArgument(invocation);
    applyZelTraceLevel(invocation, 0);
    const bool quiet = zelQuiet(invocation);
    // With --quiet, the steps are left out and only the last line is shown.
    std::ostream nowhere(nullptr);
    // A stream without a buffer discards what is written to it. The event callback still runs
    // under --quiet, and must, because it also records the database name for the summary.
    std::ostream& out = quiet ? nowhere : result;
    const std::string what = zelCreateClassText(settings.m_clsid);
    // The round opens the database before it loads any module, so that one
    // that cannot be used is told first.
    if (zelDatabaseGiven(invocation)) {
        // Reached for a database named by the environment as well as by --db. Otherwise the
        // database fields stay unset and the schema option is not read.
        const CZelServiceSettings service = zelObjectServiceSettings(invocation);
        settings.m_database = service.m_database;
        settings.m_databaseOptions = service.m_databaseOptions;
        settings.m_schemaFile = zelSchemaOption(invocation);
    }
    // Tests the option itself: ZEL_MODULE alone does not bypass the registry, although
    // zelModulePath would accept it.
    if (invocation.has("--module"))
        settings.m_module = zelModulePath(invocation);
    else
        settings.m_registry = zelRegistrySettings(invocation);
    // Empty until the callback below fills it during the round; still empty afterwards means the
    // store was in memory.
    CDatabaseName database;
    runZelCreateRound(
        settings, [&](const CZelCreateEvent& event) { writeEvent(event, what, database, out); });
    // Goes to result because out discards everything in this mode.
    if (quiet) {
        result << what << ": created, one object written, read and deleted" << whereText(database)
               << ", module unloaded\n";
    }
    return kZelHostExitOk;
}

}  // namespace nxzel::host
