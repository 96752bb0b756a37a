// A database connection that a caller keeps open across service calls (a server worker's own).
#pragma once

#include <memory>
#include <string>

#include "host/CZelObjectDatabaseOptions.h"
#include "host/IZelDatabaseObserver.h"
#include "host/IZelObjectDatabase.h"

namespace nxzel::host {

// One management database held open between the calls of one caller: opened
// at the first call that uses it, with that call's location and options, and
// used by every later call instead of an open of its own. Made, used and
// destroyed by one thread at a time (a server worker's), which it needs no
// lock for; what lease() gives may be held on past the call (a listing read
// later) but on that thread too.
//
// Each call leases the kept database (lease()): the lease is an
// IZelObjectDatabase of its own that forwards to it, so that a call that
// fails cannot leave it unusable and a call that removes the file cannot
// leave it pointing at nothing:
// - when the lease goes, a transaction it left open is rolled back;
// - discardIfMadeEmpty() works only in the call whose lease opened the
//   database (a file an earlier call made is no longer this call's to
//   remove), and once it removes the file the kept database is dropped, so
//   that the next call opens (or makes) one anew;
// - a database that is not laid out (an empty file opened for reading) is
//   not kept: it would read as holding nothing after another connection
//   lays it out;
// - a call that writes on a database kept from a read-only open opens it
//   anew for writing;
// - at the start of each call, a server connection found gone
//   (IZelObjectDatabase::connectionBroken), or a file that is no longer the
//   one opened (removed, or replaced under its name), is opened anew; the
//   reopen is told to the observer as a reconnect. A connection lost in the
//   middle of a call fails that call as the engine says (a write whose
//   outcome is unknown is never done again), and the next call reopens it;
// - a lease asked for while another is still held (a listing not read to
//   its end) is a database of its own, opened for that call only.
// Every open, close and reconnect, every transaction's end and every lock
// wait is told to the observer, when there is one.
class CZelDatabaseConnection {
  public:
    // observer is not owned and must outlive the connection; null hears
    // nothing.
    explicit CZelDatabaseConnection(IZelDatabaseObserver* observer = nullptr);
    // Closes the kept database (leases still held keep it open until they go).
    ~CZelDatabaseConnection();
    CZelDatabaseConnection(const CZelDatabaseConnection&) = delete;
    CZelDatabaseConnection& operator=(const CZelDatabaseConnection&) = delete;

    // The database at location for one call that opens it as options say
    // (options.m_open: eCreate makes a missing one, eExisting and eReadOnly
    // never do): the kept one when it is open, on location, still sound and
    // fit for the call, else one opened now (and kept when it is laid out).
    // Throws what openZelObjectDatabase throws; nothing is kept then, and a
    // later call tries again.
    std::shared_ptr<IZelObjectDatabase> lease(const std::string& location,
                                              const CZelObjectDatabaseOptions& options);

    // Whether a database is kept open now.
    bool isOpen() const noexcept;
    // Closes the kept database; the next lease opens one anew.
    void close() noexcept;

  private:
    class CZelState;
    class CZelLease;
    std::shared_ptr<CZelState> m_pState;
};

}  // namespace nxzel::host
