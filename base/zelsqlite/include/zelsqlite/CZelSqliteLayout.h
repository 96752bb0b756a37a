// A file's layout: what it holds, its lay-out, the damaged-file check, the journal forms.
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

#include "zelsqlite/CZelSqliteConnection.h"

namespace zelsqlite {

// The layout a program gives its file: the application_id that marks it as
// the program's, the layout version kept in user_version, the tables it
// must hold, and the statements that lay an empty file out. m_onlyOwnTables:
// a file holding any other schema entry (a trigger, view, index or table of
// another program, which could change what the program's reads and writes
// do) is eAltered.
struct CZelSqliteLayout {
    int m_applicationId = 0;
    int m_version = 0;
    std::vector<std::string> m_tables;
    const char* m_createSql = "";
    bool m_onlyOwnTables = false;
};

// What an opened file holds, before anything is written to it.
enum class EZelSqliteFileKind {
    // No schema, application_id or version: a new or empty file.
    eEmpty,
    // The layout's file.
    eOwn,
    // Another application_id: another program's database.
    eForeign,
    eNewerVersion,
    eOlderVersion,
    // The layout's marks, but a table missing.
    eTablesMissing,
    // See CZelSqliteLayout::m_onlyOwnTables.
    eAltered
};

// Reads what the file holds into kind; SQLite's code (SQLITE_NOTADB for a
// file that is no database). For eAltered, other (when given) receives the
// first other entry, as 'trigger "keep"'.
int zelSqliteClassify(const CZelSqliteConnection& db, const CZelSqliteLayout& layout,
                      EZelSqliteFileKind& kind, std::string* other = nullptr);

// Lays out an empty file. Another process may do the same at the same time:
// the file is classified again under the write lock, and only an empty one
// is laid out (kind eOwn then). On failure message receives the connection's
// message, read before the rollback that would reset it, and nothing is
// written.
int zelSqliteLayOut(const CZelSqliteConnection& db, const CZelSqliteLayout& layout,
                    EZelSqliteFileKind& kind, std::string& message);

// Checks the file's structure (its pages, not its rows): a file cut short or
// with damaged pages may still classify as the program's, or as empty, and a
// write into it would build on the damage. SQLITE_OK for a sound file;
// SQLITE_CORRUPT with detail set to the first problem found (on one line:
// control bytes as spaces, runs of them as one), or the code of a check that
// could not run with detail its message.
int zelSqliteCheckStructure(const CZelSqliteConnection& db, std::string& detail);

// Switches the file to write-ahead logging, as a writer does while it has
// the file open. The switch needs the file to itself, so it is retried while
// other connections are busy with it, waiting as the connection's busy wait
// does (which gives its notice); SQLITE_BUSY once the wait runs out.
int zelSqliteUseWriteAheadLog(const CZelSqliteConnection& db);

// Puts the file back in rollback-journal form, the form of a file at rest
// (the log folded in, the -wal and -shm files removed), when no other
// connection has it open; with one open the switch fails at once without a
// wait, and the last one to close makes it. A reader that may not write the
// folder then reads the file under SQLite's locks on the file itself. For a
// writer's connection as it closes; every statement of it must be finalised.
void zelSqlitePutAtRest(const CZelSqliteConnection& db) noexcept;

}  // namespace zelsqlite
