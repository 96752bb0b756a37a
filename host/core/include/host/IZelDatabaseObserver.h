// What a management database tells whoever counts its work: transactions, lock waits, connections.
#pragma once

#include <chrono>

namespace nxzel::host {

// Hears the work of the database connections that it is given to (through
// CZelObjectDatabaseOptions::m_pObserver and CZelDatabaseConnection). Called
// on the thread that uses the connection, from many threads at once when it
// is given to several: every function must be cheap, thread-safe and must
// not throw. The defaults hear nothing.
class IZelDatabaseObserver {
  public:
    virtual ~IZelDatabaseObserver() = default;
    // A transaction ended: committed, or rolled back (by the caller, by a
    // failed commit, by a lost connection or by a call that failed). A write
    // outside a transaction is a transaction of its own.
    virtual void transactionEnded(bool committed) noexcept { (void)committed; }
    // A call waited for a lock that another connection holds: started on the
    // first pause of a wait, paused the time slept in this pause.
    virtual void lockWaited(bool started, std::chrono::nanoseconds paused) noexcept {
        (void)started;
        (void)paused;
    }
    // A kept connection was opened or closed (the count of those open is
    // opened less closed).
    virtual void connectionOpened() noexcept {}
    virtual void connectionClosed() noexcept {}
    // A connection found lost (or a file found replaced) was made anew.
    virtual void reconnected() noexcept {}
};

}  // namespace nxzel::host
