// What stands at a database's path.
#include "zelsqlite/CZelSqliteFile.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

namespace zelsqlite {

// Answers questions about a database path from the file system alone, without going through
// SQLite: the type of what stands there, its journal form and who owns its journal files.
// zelSqliteLacksLogFiles joins the header check with the existence check to explain a reader's
// failure. zelSqliteRemoveMadeFile undoes an open that made the file, by the device and inode
// noted at that time.
EZelSqliteFileType zelSqliteFileType(const std::string& path) {
    struct stat info {};
    // A symbolic link whose target is missing also fails here and counts as absent.
    if (::stat(path.c_str(), &info) != 0)
        return EZelSqliteFileType::eAbsent;
    if (S_ISREG(info.st_mode))
        return EZelSqliteFileType::eRegular;
    if (S_ISDIR(info.st_mode))
        return EZelSqliteFileType::eFolder;
    if (S_ISFIFO(info.st_mode))
        return EZelSqliteFileType::eFifo;
    if (S_ISSOCK(info.st_mode))
        return EZelSqliteFileType::eSocket;
    if (S_ISCHR(info.st_mode))
        return EZelSqliteFileType::eCharacterDevice;
    if (S_ISBLK(info.st_mode))
        return EZelSqliteFileType::eBlockDevice;
    return EZelSqliteFileType::eOther;
}

const char* zelSqliteFileTypeName(EZelSqliteFileType type) {
    switch (type) {
        case EZelSqliteFileType::eAbsent:
            return "nothing";
        case EZelSqliteFileType::eRegular:
            return "a regular file";
        case EZelSqliteFileType::eFolder:
            return "a folder";
        case EZelSqliteFileType::eFifo:
            return "a named pipe (FIFO)";
        case EZelSqliteFileType::eSocket:
            return "a socket";
        case EZelSqliteFileType::eCharacterDevice:
            return "a character device";
        case EZelSqliteFileType::eBlockDevice:
            return "a block device";
        // Leaves the switch so that the last return also covers a value outside the enum.
        case EZelSqliteFileType::eOther:
            break;
    }
    return "a special file";
}

bool zelSqliteExists(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

bool zelSqliteIsWriteAheadLogForm(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
        return false;
    unsigned char header[20] = {};
    // A file shorter than 20 bytes, such as an empty one, gives a short read and so does not count
    // as write-ahead-log form.
    const bool complete = std::fread(header, 1, sizeof header, file) == sizeof header;
    std::fclose(file);
    // The file format's write and read versions: 2 for write-ahead logging.
    return complete && (header[18] == 2 || header[19] == 2);
}

bool zelSqliteLacksLogFiles(const std::string& path, int rc) {
    // Extended codes reduce to their primary one, so SQLITE_READONLY_CANTINIT is treated as
    // SQLITE_READONLY.
    const int primary = rc & 0xFF;
    return (primary == SQLITE_CANTOPEN || primary == SQLITE_READONLY) &&
           zelSqliteIsWriteAheadLogForm(path) &&
           (!zelSqliteExists(path + "-wal") || !zelSqliteExists(path + "-shm"));
}

std::optional<CZelSqliteForeignJournal> zelSqliteForeignJournal(const std::string& path) {
    struct stat file {};
    // With no database file there is no third owner to accept: a journal must then belong to root
    // or to this user.
    const bool hasFile = ::stat(path.c_str(), &file) == 0;
    const uid_t self = ::geteuid();
    for (const char* suffix : {"-journal", "-wal", "-shm"}) {
        std::string journal = path + suffix;
        struct stat info {};
        // lstat gives the owner of a symbolic link itself, not of the file it points to.
        if (::lstat(journal.c_str(), &info) != 0)
            continue;
        if (info.st_uid == 0 || info.st_uid == self || (hasFile && info.st_uid == file.st_uid))
            continue;
        return CZelSqliteForeignJournal{std::move(journal), info.st_uid};
    }
    return std::nullopt;
}

void zelSqliteRemoveMadeFile(const std::string& path, const CZelSqliteFileId& made) noexcept {
    struct stat info {};
    // An inode number is unique only within its device, so both must match.
    if (::lstat(path.c_str(), &info) != 0 || info.st_dev != made.m_device ||
        info.st_ino != made.m_inode)
        return;
    // The database goes last, so a removal cut short does not leave journal files without it. A
    // suffix with no file just makes unlink fail, which is ignored.
    for (const char* suffix : {"-wal", "-shm", "-journal"})
        ::unlink((path + suffix).c_str());
    ::unlink(path.c_str());
}

}  // namespace zelsqlite
