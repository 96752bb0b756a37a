// Module path and trace level from the command line and the environment.
#include "host/CZelHostSettings.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "host/CZelHostError.h"
#include "host/CZelSafeText.h"
#include "tavo/TdTrace.h"

#ifndef ZEL_DEFAULT_MODULE_DIR
#error "ZEL_DEFAULT_MODULE_DIR must name the folder of the built module"
#endif

namespace nxzel::host {

namespace {

// Works out a command's module path and trace level, trying the command line first, then the
// environment, then a default. An environment variable that is set but empty counts as not set,
// whereas an empty option value is a usage error. Mistakes in the words throw CZelHostUsageError.
const char* nonEmptyEnvironment(const char* name) {
    const char* value = std::getenv(name);
    return value && *value ? value : nullptr;
}

// dlopen searches the library path for a name without '/'.
std::string asFilePath(std::string path) {
    // "mod.so" becomes "./mod.so"; "sub/mod.so" stays as it is. Callers rule out an empty path
    // first, which would turn into "./".
    return path.find('/') == std::string::npos ? "./" + path : path;
}

}  // namespace

std::string zelModulePath(const CZelHostInvocation& invocation) {
    if (auto path = invocation.option("--module")) {
        if (path->empty()) {
            throw CZelHostUsageError("zelhost " + invocation.command() +
                                     ": option --module needs a file path");
        }
        return asFilePath(*path);
    }
    if (const char* path = nonEmptyEnvironment("ZEL_MODULE"))
        return asFilePath(path);
    // Needs no asFilePath, since the joined literal always contains a '/'.
    return ZEL_DEFAULT_MODULE_DIR "/libzelStoragePlugin.so";
}

std::string zelModuleArgument(const CZelHostInvocation& invocation) {
    const std::string seeHelp = " (see 'zelhost help " + invocation.command() + "')";
    if (invocation.arguments().empty()) {
        throw CZelHostUsageError("zelhost " + invocation.command() +
                                 ": name the module file MODULE" + seeHelp);
    }
    const std::string& word = invocation.arguments().front();
    if (word.empty()) {
        throw CZelHostUsageError("zelhost " + invocation.command() +
                                 ": MODULE is empty; name the module file" + seeHelp);
    }
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(word, error);
    if (error) {
        throw CZelHostError("cannot make the module path '" + zelSafeEcho(word) +
                            "' absolute: " + error.message());
    }
    // Works on the text alone, so a file that does not exist passes here: "../m.so" given in
    // /home/build yields "/home/m.so".
    return absolute.lexically_normal().string();
}

std::optional<int> zelTraceLevelOption(const CZelHostInvocation& invocation) {
    auto text = invocation.option("--trace");
    if (!text)
        return std::nullopt;
    // The length test comes first, so an empty value never reaches the index; "10", "07" and "+5"
    // are refused too.
    if (text->size() != 1 || (*text)[0] < '0' || (*text)[0] > '9') {
        throw CZelHostUsageError("zelhost " + invocation.command() +
                                 ": option --trace needs a whole number from 0 to 9, not '" +
                                 zelSafeEcho(*text) + "'");
    }
    return (*text)[0] - '0';
}

int applyZelTraceLevel(const CZelHostInvocation& invocation, int defaultLevel) {
    // Tests whether the option is present, not its value, so --trace 0 still overrides the
    // environment and the default.
    if (auto level = zelTraceLevelOption(invocation)) {
        TdSetTraceLevel(*level);
    } else if (!nonEmptyEnvironment("ZEL_TRACE_LEVEL")) {
        TdSetTraceLevel(defaultLevel);
    }
    return TdGetTraceLevel();
}

}  // namespace nxzel::host
