// How a management database is opened, whichever engine keeps it.
#pragma once

#include <chrono>

#include "host/CZelHostNotice.h"
#include "host/IZelDatabaseObserver.h"

namespace nxzel::host {

// What an open may do to the database. eCreate makes a missing one and lays
// out an empty one, for commands that store; eExisting opens only one that
// is there, never laying one out (an empty file reads as holding no objects
// and refuses every write), for commands that read or remove; eReadOnly
// opens an existing one as eExisting does, for reading only (every write
// refused), and never writes, converts or creates anything, journal files
// included.
enum class EZelDatabaseOpen { eCreate, eExisting, eReadOnly };

// How a database is opened.
struct CZelObjectDatabaseOptions {
    EZelDatabaseOpen m_open = EZelDatabaseOpen::eCreate;
    // Told once per wait for another connection's lock that lasts over
    // m_noticeAfter, with "waiting for the database "PATH" held by another
    // process". An empty notice writes to standard error (tellZelNotice).
    CZelHostNotice m_notice;
    std::chrono::milliseconds m_noticeAfter{1000};
    // How long one call waits for another connection's lock before it fails.
    std::chrono::milliseconds m_busyTimeout{10000};
    // Make the folders above the file when they are missing, each for its
    // owner only (0700; for the default path; a path a person gave is used
    // as it stands). Only with eCreate.
    bool m_makeFolders = false;
    // Hears the lock waits and reconnects of the database; not owned, and
    // must outlive it. Null: nothing is told.
    IZelDatabaseObserver* m_pObserver = nullptr;
};

}  // namespace nxzel::host
