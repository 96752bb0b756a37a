// Module path, registry file, trace level and notices from the command line and the environment.
#include "CZelHostSettings.h"

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <system_error>
#include <utility>

#include "CZelHostCommands.h"
#include "CZelHostUsageError.h"
#include "host/CZelSafeText.h"
#include "tavo/TdTrace.h"

#ifndef ZEL_INSTALLED_MODULE_DIR
#error "ZEL_INSTALLED_MODULE_DIR must name the library folder relative to the program folder"
#endif
#ifndef ZEL_BUILD_MODULE_DIR
#error "ZEL_BUILD_MODULE_DIR must name the build tree's library folder relative to its programs"
#endif
#ifndef ZEL_MODULE_FILE_NAME
#error "ZEL_MODULE_FILE_NAME must name the module's file"
#endif

namespace nxzel::host {

namespace {

// Turns the global options and the environment into checked settings for the commands. Small
// readers each take one option from the invocation and throw a usage error for text they cannot
// accept. readZelHostSettings runs the option readers together, and CZelHostInvocation::settings()
// keeps its result for later calls. The module path, the notices and the trace level are worked
// out from the invocation on each call instead, because they also depend on the environment, the
// command's name or a default.
const char* nonEmptyEnvironment(const char* name) {
    const char* value = std::getenv(name);
    // A variable set to nothing counts as unset. The pointer leads into the environment itself, so
    // it holds only until that variable is changed.
    return value && *value ? value : nullptr;
}

// dlopen searches the library path for a name without '/'.
std::string asFilePath(const std::string& path) {
    // "zel.so" becomes "./zel.so"; "lib/zel.so" and "/opt/zel.so" pass unchanged.
    return path.find('/') == std::string::npos ? "./" + path : path;
}

std::optional<std::string> nonEmptyPathOption(const CZelHostInvocation& invocation,
                                              const char* name) {
    std::optional<std::string> path = invocation.option(name);
    if (path && path->empty())
        throw CZelHostUsageError(std::string("option ") + name + " needs a file path");
    return path;
}

}  // namespace

CZelHostSettings readZelHostSettings(const CZelHostInvocation& invocation) {
    CZelHostSettings settings;
    settings.m_registry = zelRegistryOption(invocation);
    // Kept as typed: the "./" for a bare name is added only in zelModulePath().
    settings.m_module = nonEmptyPathOption(invocation, "--module");
    settings.m_schema = zelSchemaOption(invocation);
    settings.m_traceLevel = zelTraceLevelOption(invocation);
    settings.m_bQuiet = zelQuiet(invocation);
    settings.m_bVerbose = zelVerbose(invocation);
    if (settings.m_bQuiet && settings.m_bVerbose)
        throw CZelHostUsageError("--quiet (-q) and --verbose (-v) cannot be given together");
    try {
        settings.m_database = zelDatabasePath(invocation);
    } catch (const CZelHostUsageError&) {
        // CZelHostUsageError derives from CZelHostError, so its handler must stand first; the
        // other way round, an empty --db would be swallowed along with a missing home folder.
        throw;
    } catch (const CZelHostError&) {
        // No home folder: only a command that opens the database fails.
    }
    return settings;
}

const CZelHostSettings& CZelHostInvocation::settings() const {
    // The first call reads and checks the options, so it can throw; the pointer then stays unset
    // and the next call tries again.
    if (!m_pSettings)
        m_pSettings = std::make_shared<const CZelHostSettings>(readZelHostSettings(*this));
    return *m_pSettings;
}

void CZelHostInvocation::setSettings(CZelHostSettings settings) {
    // Drops this invocation's hold on the old settings, so a reference taken earlier from
    // settings() must not be relied on afterwards.
    m_pSettings = std::make_shared<const CZelHostSettings>(std::move(settings));
}

std::optional<std::string> zelSchemaOption(const CZelHostInvocation& invocation) {
    return nonEmptyPathOption(invocation, "--schema");
}

bool zelQuiet(const CZelHostInvocation& invocation) {
    return invocation.has("--quiet");
}

bool zelVerbose(const CZelHostInvocation& invocation) {
    return invocation.has("--verbose");
}

std::string zelModulePath(const CZelHostInvocation& invocation) {
    // An empty option is an error, while an empty ZEL_MODULE is passed over in favour of the
    // default.
    if (auto path = invocation.option("--module")) {
        if (path->empty())
            throw CZelHostUsageError("option --module needs a file path");
        return asFilePath(*path);
    }
    if (const char* path = nonEmptyEnvironment("ZEL_MODULE"))
        return asFilePath(path);
    return zelDefaultModulePath();
}

std::string zelDefaultModulePath() {
    namespace fs = std::filesystem;
    std::error_code error;
    // The relative library folders must start from the program's real folder, not from that of a
    // link to it.
    const fs::path program = fs::canonical("/proc/self/exe", error);
    if (error) {
        throw CZelHostError(
            "cannot find the default module: zelhost's own file (/proc/self/exe) "
            "cannot be resolved: " +
            error.message() + "; name the module with --module or ZEL_MODULE");
    }
    // The ".." is folded as text, without looking at the disk: /b/bin with ../lib gives /b/lib.
    const fs::path installed =
        (program.parent_path() / ZEL_INSTALLED_MODULE_DIR / ZEL_MODULE_FILE_NAME)
            .lexically_normal();
    const fs::path built =
        (program.parent_path() / ZEL_BUILD_MODULE_DIR / ZEL_MODULE_FILE_NAME).lexically_normal();
    // The built module is chosen only when the installed one is absent and the built one exists.
    // With the error code passed, a path that cannot be examined counts as absent instead of
    // throwing.
    if (installed != built && !fs::exists(installed, error) && fs::exists(built, error))
        return built.string();
    return installed.string();
}

std::string zelModuleArgument(const CZelHostInvocation& invocation) {
    const std::string& word = invocation.arguments().front();
    if (word.empty())
        throw CZelHostUsageError("MODULE is empty; name the module file");
    std::error_code error;
    // The file need not exist for this; only finding the current folder can matter for a relative
    // word.
    const std::filesystem::path absolute = std::filesystem::absolute(word, error);
    if (error) {
        throw CZelHostError("cannot make the module path '" + zelSafeEcho(word) +
                            "' absolute: " + error.message());
    }
    return absolute.lexically_normal().string();
}

std::optional<std::string> zelRegistryOption(const CZelHostInvocation& invocation) {
    return nonEmptyPathOption(invocation, "--registry");
}

CZelHostNotice zelCommandNotice(const CZelHostInvocation& invocation) {
    // The prefix is copied into the notice but the stream is only pointed to. std::endl flushes,
    // so a line about a wait shows while the wait goes on.
    return [prefix = zelMessagePrefix(invocation.command()), pErr = &invocation.err()](
               const std::string& text) { *pErr << prefix << text << std::endl; };
}

CZelRegistrySettings zelRegistrySettings(const CZelHostInvocation& invocation) {
    CZelRegistrySettings settings;
    settings.m_registry = zelRegistryOption(invocation);
    settings.m_waitNotice = zelCommandNotice(invocation);
    return settings;
}

std::optional<int> zelTraceLevelOption(const CZelHostInvocation& invocation) {
    auto text = invocation.option("--trace");
    if (!text)
        return std::nullopt;
    // The size is tested first, which refuses "" and "10" before the single character is looked
    // at.
    if (text->size() != 1 || (*text)[0] < '0' || (*text)[0] > '9') {
        throw CZelHostUsageError("option --trace needs a whole number from 0 to 9, not '" +
                                 zelSafeEcho(*text) + "'");
    }
    // The digits are consecutive character codes, so '7' - '0' is 7.
    return (*text)[0] - '0';
}

int applyZelTraceLevel(const CZelHostInvocation& invocation, int defaultLevel) {
    // --trace wins even over --quiet: with both, "--trace 5" still sets 5. A non-empty
    // ZEL_TRACE_LEVEL also outranks --quiet, as nothing is set here then.
    if (auto level = zelTraceLevelOption(invocation)) {
        TdSetTraceLevel(*level);
    } else if (!nonEmptyEnvironment("ZEL_TRACE_LEVEL")) {
        TdSetTraceLevel(zelQuiet(invocation) ? 0 : defaultLevel);
    }
    // Asked back from the library, since the level is not known here when the environment decides
    // it.
    return TdGetTraceLevel();
}

}  // namespace nxzel::host
