// Whether a file, and every folder above it, is safe from users other than this process's own.
#include "host/CZelPathTrust.h"

#include <stdlib.h>  // NOLINT(modernize-deprecated-headers): POSIX realpath, not in <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

namespace nxzel::host {

namespace {

std::string quoted(const std::string& text) {
    return "\"" + text + "\"";
}

std::string modeText(mode_t mode) {
    char text[8] = {};
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

// The paths of path's folders from "/" down, and path itself; path is
// absolute.
std::vector<std::string> prefixes(const std::string& path) {
    std::vector<std::string> found = {"/"};
    for (std::size_t slash = path.find('/', 1); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
        if (slash > 0 && path[slash - 1] != '/')
            found.push_back(path.substr(0, slash));
    }
    if (path.size() > 1 && path.back() != '/')
        found.push_back(path);
    return found;
}

// Why the entry at path (looked at without following a link) may be changed
// by another user, or nothing. holdsFile: path is the folder that holds the
// file itself, which others may not write even when it is sticky: there
// they could still add entries beside the file (a journal that a database
// plays back into it, for one).
std::optional<std::string> entryProblem(const std::string& path, bool holdsFile) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0)
        return "cannot look at " + quoted(path) + ": " + std::generic_category().message(errno);
    const uid_t self = ::geteuid();
    const char* what = S_ISDIR(info.st_mode)   ? "the folder "
                       : S_ISLNK(info.st_mode) ? "the symbolic link "
                                               : "the file ";
    if (info.st_uid != 0 && info.st_uid != self)
        return std::string(what) + quoted(path) + " belongs to another user (uid " +
               std::to_string(info.st_uid) + ")";
    if (S_ISLNK(info.st_mode))
        return std::nullopt;
    const bool othersWrite = (info.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    if (othersWrite && holdsFile)
        return std::string(what) + quoted(path) +
               " that holds the file may be written by others (mode " + modeText(info.st_mode) +
               "), who could place files beside it" +
               ((info.st_mode & S_ISVTX) != 0 ? " even though it is sticky" : "");
    if (othersWrite && !(S_ISDIR(info.st_mode) && (info.st_mode & S_ISVTX)))
        return std::string(what) + quoted(path) + " may be written by others (mode " +
               modeText(info.st_mode) + ")";
    return std::nullopt;
}

}  // namespace

std::optional<std::string> zelOthersMayChange(const std::string& path) {
    std::string absolute = path;
    if (absolute.empty() || absolute.front() != '/') {
        std::unique_ptr<char, decltype(&std::free)> here(::getcwd(nullptr, 0), &std::free);
        if (!here)
            return "cannot find the current folder: " + std::generic_category().message(errno);
        absolute = std::string(here.get()) + "/" + absolute;
    }
    // The path as given (its links and the folders that hold them), then the
    // file it resolves to and that file's folders.
    const std::vector<std::string> given = prefixes(absolute);
    for (std::size_t i = 0; i < given.size(); ++i) {
        if (std::optional<std::string> problem = entryProblem(given[i], i + 2 == given.size()))
            return problem;
    }
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(absolute.c_str(), nullptr),
                                                         &std::free);
    if (!resolved)
        return "cannot resolve " + quoted(path) + ": " + std::generic_category().message(errno);
    const std::vector<std::string> found = prefixes(resolved.get());
    for (std::size_t i = 0; i < found.size(); ++i) {
        if (std::optional<std::string> problem = entryProblem(found[i], i + 2 == found.size()))
            return problem;
    }
    return std::nullopt;
}

}  // namespace nxzel::host
