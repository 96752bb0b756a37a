// The open of a database file under the common rules.
#include "zelsqlite/CZelSqliteOpen.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <thread>
#include <utility>

namespace zelsqlite {

namespace {

// The file name handed to SQLite for path.
std::string sqliteFileName(const std::string& path) {
    return path.front() == '/' ? path : "./" + path;
}

// Opens path with flags; a reader's open of a file that is there is tried
// again while a writer may be switching its journal form. The wait is made
// first, so that nothing can fail between the open and the connection
// taking the handle.
CZelSqliteConnection openRaw(const std::string& path, int flags,
                             const CZelSqliteOpenRequest& request, int& rc) {
    const std::string fileName = sqliteFileName(path);
    auto wait = std::make_unique<CZelSqliteWait>(request.m_busyTimeout, request.m_noticeAfter,
                                                 request.m_notice);
    const CZelSqliteReaderRetry retry(request.m_busyTimeout);
    sqlite3* raw = nullptr;
    rc = sqlite3_open_v2(fileName.c_str(), &raw, flags | SQLITE_OPEN_NOMUTEX, nullptr);
    while ((flags & SQLITE_OPEN_READONLY) != 0 && (rc & 0xFF) == SQLITE_CANTOPEN &&
           zelSqliteExists(path) && retry.again(rc)) {
        sqlite3_close_v2(raw);
        raw = nullptr;
        rc = sqlite3_open_v2(fileName.c_str(), &raw, flags | SQLITE_OPEN_NOMUTEX, nullptr);
    }
    if (rc == SQLITE_OK)
        sqlite3_extended_result_codes(raw, 1);
    return CZelSqliteConnection(raw, rc == SQLITE_OK ? std::move(wait) : nullptr);
}

std::string quotedName(const std::string& text) {
    return "\"" + text + "\"";
}

// This process's user as a person reads it: "user NAME (uid N)".
std::string processUser() {
    const uid_t uid = ::geteuid();
    std::string buffer(16384, '\0');
    struct passwd entry {};
    struct passwd* found = nullptr;
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found)
        return "user " + std::string(found->pw_name) + " (uid " + std::to_string(uid) + ")";
    return "uid " + std::to_string(uid);
}

// Whether this process's effective user may reach path for mode.
bool allowed(const std::string& path, int mode) {
    return ::faccessat(AT_FDCWD, path.c_str(), mode, AT_EACCESS) == 0;
}

// The first folder on the way to folder (itself included) that this
// process may not enter; empty when it may enter all of them.
std::string closedFolderOnTheWay(const std::string& folder) {
    std::size_t end = folder.front() == '/' ? 1 : 0;
    while (true) {
        const std::size_t slash = folder.find('/', end);
        std::string part = folder.substr(
            0, slash == std::string::npos ? std::string::npos : std::max<std::size_t>(slash, 1));
        if (!part.empty() && !allowed(part, X_OK))
            return part;
        if (slash == std::string::npos)
            return {};
        end = slash + 1;
    }
}

// Why the file at path cannot be opened, found from the file and the
// folders on its way, for the failures that SQLite words only as "unable to
// open database file": a folder that is missing or is not a folder, a
// folder this process may not enter or make a file in, a file it may not
// read. Empty when none of these is the cause.
std::string openCause(const std::string& path, bool create) {
    const std::size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "."
                               : slash == 0               ? "/"
                                                          : path.substr(0, slash);
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0) {
        const int error = errno;
        if (error == ENOENT)
            return "the folder " + quotedName(folder) + " does not exist";
        if (error == ENOTDIR)
            return "a part of the folder " + quotedName(folder) + " is not a folder";
        if (error != EACCES)
            return {};
    } else if (!S_ISDIR(info.st_mode)) {
        return quotedName(folder) + " is not a folder";
    }
    if (const std::string closed = closedFolderOnTheWay(folder); !closed.empty())
        return "permission denied: " + processUser() + " may not enter the folder " +
               quotedName(closed);
    if (::stat(path.c_str(), &info) == 0) {
        if (!allowed(path, R_OK))
            return "permission denied: " + processUser() + " may not read " + quotedName(path);
        return {};
    }
    if (create && errno == ENOENT && !allowed(folder, W_OK))
        return "permission denied: " + processUser() + " may not make a file in the folder " +
               quotedName(folder);
    return {};
}

bool sqliteFailure(int rc, const CZelSqliteConnection& db, const std::string& path, bool create,
                   CZelSqliteOpenError& error) {
    error = CZelSqliteOpenError{};
    error.m_failure = EZelSqliteOpenFailure::eSqlite;
    error.m_code = rc;
    const int primary = rc & 0xFF;
    if (primary == SQLITE_CANTOPEN || primary == SQLITE_PERM || primary == SQLITE_AUTH)
        error.m_detail = openCause(path, create);
    if (error.m_detail.empty())
        error.m_detail = db.message(rc);
    return false;
}

}  // namespace

bool CZelSqliteReaderRetry::again(int rc) const {
    if (rc == SQLITE_OK)
        return false;
    const auto waited = std::chrono::steady_clock::now() - m_start;
    const int primary = rc & 0xFF;
    const bool tries = zelSqliteIsPassingState(rc)
                           ? waited < m_busyTimeout
                           : (primary == SQLITE_CANTOPEN || primary == SQLITE_READONLY) &&
                                 waited < kZelSqliteJournalSwitchWait;
    if (tries)
        std::this_thread::sleep_for(kZelSqliteRetryPause);
    return tries;
}

bool zelSqliteOpen(const std::string& path, const CZelSqliteOpenRequest& request,
                   CZelSqliteOpened& opened, CZelSqliteOpenError& error) {
    error = CZelSqliteOpenError{};
    if (path.empty() || path.find('\0') != std::string::npos) {
        error.m_failure = EZelSqliteOpenFailure::eBadPath;
        return false;
    }
    if (std::optional<CZelSqliteForeignJournal> journal = zelSqliteForeignJournal(path)) {
        error.m_failure = EZelSqliteOpenFailure::eForeignJournal;
        error.m_journal = std::move(*journal);
        return false;
    }
    const EZelSqliteFileType type = zelSqliteFileType(path);
    if (type != EZelSqliteFileType::eRegular && type != EZelSqliteFileType::eAbsent) {
        error.m_failure = EZelSqliteOpenFailure::eNotRegularFile;
        error.m_type = type;
        return false;
    }
    if (struct stat info{}; request.m_open != EZelSqliteOpen::eCreate &&
                            ::stat(path.c_str(), &info) != 0 && errno == ENOENT) {
        error.m_failure = EZelSqliteOpenFailure::eMissing;
        return false;
    }
    int rc = SQLITE_OK;
    if (request.m_open == EZelSqliteOpen::eReadOnly) {
        CZelSqliteConnection db = openRaw(path, SQLITE_OPEN_READONLY, request, rc);
        if (rc != SQLITE_OK)
            return sqliteFailure(rc, db, path, false, error);
        opened = CZelSqliteOpened{std::move(db), true, std::nullopt};
        return true;
    }
    std::optional<CZelSqliteFileId> made;
    if (request.m_open == EZelSqliteOpen::eCreate) {
        if (const int fd =
                ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
            fd >= 0) {
            struct stat info {};
            if (::fstat(fd, &info) == 0)
                made = CZelSqliteFileId{info.st_dev, info.st_ino};
            ::close(fd);
        }
    }
    CZelSqliteConnection db;
    try {
        db = openRaw(path,
                     SQLITE_OPEN_READWRITE |
                         (request.m_open == EZelSqliteOpen::eCreate ? SQLITE_OPEN_CREATE : 0),
                     request, rc);
        if (rc != SQLITE_OK)
            sqliteFailure(rc, db, path, request.m_open == EZelSqliteOpen::eCreate, error);
    } catch (...) {
        // Memory ran out: the file made is not left either.
        db = CZelSqliteConnection();
        if (made)
            zelSqliteRemoveMadeFile(path, *made);
        throw;
    }
    if (rc != SQLITE_OK) {
        db = CZelSqliteConnection();
        if (made)
            zelSqliteRemoveMadeFile(path, *made);
        return false;
    }
    if (db.readOnly()) {
        // Closed before the file is opened again, for reading.
        db = CZelSqliteConnection();
        db = openRaw(path, SQLITE_OPEN_READONLY, request, rc);
        if (rc != SQLITE_OK)
            return sqliteFailure(rc, db, path, false, error);
        opened = CZelSqliteOpened{std::move(db), true, std::nullopt};
        return true;
    }
    opened = CZelSqliteOpened{std::move(db), false, made};
    return true;
}

}  // namespace zelsqlite
