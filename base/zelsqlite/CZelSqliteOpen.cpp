// The open of a database file under the common rules.
#include "zelsqlite/CZelSqliteOpen.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

bool sqliteFailure(int rc, const CZelSqliteConnection& db, CZelSqliteOpenError& error) {
    error = CZelSqliteOpenError{};
    error.m_failure = EZelSqliteOpenFailure::eSqlite;
    error.m_code = rc;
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
            return sqliteFailure(rc, db, error);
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
            sqliteFailure(rc, db, error);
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
            return sqliteFailure(rc, db, error);
        opened = CZelSqliteOpened{std::move(db), true, std::nullopt};
        return true;
    }
    opened = CZelSqliteOpened{std::move(db), false, made};
    return true;
}

}  // namespace zelsqlite
