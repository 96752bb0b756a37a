// What stands at a database's path: its type, its journal files, the removal of a file made.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

namespace zelsqlite {

// What a path names, following symbolic links. eAbsent: nothing there, or
// nothing this process may look at.
enum class EZelSqliteFileType {
    eAbsent,
    eRegular,
    eFolder,
    eFifo,
    eSocket,
    eCharacterDevice,
    eBlockDevice,
    eOther
};

EZelSqliteFileType zelSqliteFileType(const std::string& path);

// The type as a message names it: "a folder", "a named pipe (FIFO)",
// "a socket", "a character device", "a block device", "a special file"
// ("a regular file", "nothing" for the other two).
const char* zelSqliteFileTypeName(EZelSqliteFileType type);

// Whether something is at path.
bool zelSqliteExists(const std::string& path);

// Whether the file's header asks for write-ahead logging.
bool zelSqliteIsWriteAheadLogForm(const std::string& path);

// Whether a reader that may not write failed with rc (SQLITE_CANTOPEN or
// SQLITE_READONLY) because the file is in write-ahead-log form without its
// -wal and -shm files, which it may not make.
bool zelSqliteLacksLogFiles(const std::string& path, int rc);

// A journal file beside a database that belongs to another user.
struct CZelSqliteForeignJournal {
    std::string m_path;
    uid_t m_owner = 0;
};

// The first of the -journal, -wal and -shm files beside the database at
// path that belongs to another user than root, the database file's owner and
// this process's user, or nothing. SQLite plays a -journal that no writer
// holds back into the file and reads pages from a -wal, so such a file would
// write or show that user's data.
std::optional<CZelSqliteForeignJournal> zelSqliteForeignJournal(const std::string& path);

// The file an open made, told apart from any other that may since stand at
// its path.
struct CZelSqliteFileId {
    dev_t m_device = 0;
    ino_t m_inode = 0;
};

// Removes the database file made, with its journal files, if path still
// names that file; a file that another process put there since is left.
void zelSqliteRemoveMadeFile(const std::string& path, const CZelSqliteFileId& made) noexcept;

}  // namespace zelsqlite
