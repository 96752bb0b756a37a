// The database connection a caller keeps across service calls, and the lease each call takes of it.
#include "host/CZelDatabaseConnection.h"

#include <sys/stat.h>

#include <utility>

#include "host/CZelObjectDatabaseOpen.h"
#include "host/CZelPostgresLocation.h"

namespace nxzel::host {

// What the connection and its leases share: the kept database and what is
// known of it. One thread at a time, as the connection.
class CZelDatabaseConnection::CZelState {
  public:
    explicit CZelState(IZelDatabaseObserver* observer) : m_pObserver(observer) {}

    IZelDatabaseObserver* observer() const noexcept { return m_pObserver; }
    const std::shared_ptr<IZelObjectDatabase>& kept() const noexcept { return m_pKept; }
    bool leased() const noexcept { return m_bLeased; }
    void setLeased(bool leased) noexcept { m_bLeased = leased; }

    // Keeps database, opened at location now.
    void keep(std::shared_ptr<IZelObjectDatabase> database, const std::string& location) {
        m_location = location;
        m_bFile = false;
        struct stat info {};
        if (!isZelPostgresLocation(location) && ::stat(location.c_str(), &info) == 0) {
            m_bFile = true;
            m_device = info.st_dev;
            m_inode = info.st_ino;
        }
        m_pKept = std::move(database);
        if (m_pObserver != nullptr) {
            m_pObserver->connectionOpened();
            if (m_bReopen)
                m_pObserver->reconnected();
        }
        m_bReopen = false;
    }

    // Lets the kept database go (a lease still holding it keeps it open
    // until it goes); reopen: the next open makes it anew after a loss.
    void drop(bool reopen) noexcept {
        if (!m_pKept)
            return;
        m_pKept.reset();
        m_bReopen = reopen;
        if (m_pObserver != nullptr)
            m_pObserver->connectionClosed();
    }

    // Whether the kept database may serve a call at location that opens it
    // as open says.
    bool fits(const std::string& location, EZelDatabaseOpen open) const {
        return location == m_location &&
               (open == EZelDatabaseOpen::eReadOnly || !m_pKept->readOnly());
    }

    // Whether the kept database is no longer the one at its location: its
    // server connection is gone, or its file was removed or replaced.
    bool stale() const {
        if (m_pKept->connectionBroken())
            return true;
        if (!m_bFile)
            return false;
        struct stat info {};
        return ::stat(m_location.c_str(), &info) != 0 || info.st_dev != m_device ||
               info.st_ino != m_inode;
    }

  private:
    IZelDatabaseObserver* const m_pObserver;
    std::shared_ptr<IZelObjectDatabase> m_pKept;
    std::string m_location;
    // The file's identity when it was opened (a file location only).
    bool m_bFile = false;
    dev_t m_device = 0;
    ino_t m_inode = 0;
    // A lease of the kept database is held.
    bool m_bLeased = false;
    // The kept database was dropped as lost: its next open is a reconnect.
    bool m_bReopen = false;
};

// One call's use of a database: forwards every call to it, and counts the
// ends of transactions. See CZelDatabaseConnection for what it keeps.
class CZelDatabaseConnection::CZelLease final : public IZelObjectDatabase {
  public:
    // opened: this lease's call opened database; kept: database is the one
    // state keeps (the lease gives it back when it goes).
    CZelLease(std::shared_ptr<CZelState> state, std::shared_ptr<IZelObjectDatabase> database,
              bool opened, bool kept)
        : m_pState(std::move(state)),
          m_pDatabase(std::move(database)),
          m_bOpened(opened),
          m_bKept(kept) {
        if (m_bKept)
            m_pState->setLeased(true);
    }

    ~CZelLease() override {
        if (!m_bDiscarded) {
            if (m_pDatabase->inTransaction()) {
                try {
                    m_pDatabase->rollback();
                } catch (...) {
                    // Whatever stays open is not kept: see below.
                }
            }
            ended(false);
        }
        if (!m_bKept)
            return;
        m_pState->setLeased(false);
        // A database left in a transaction (a rollback that failed), or whose
        // connection dropped during the call, is not used again.
        if (!m_bDiscarded && m_pState->kept() == m_pDatabase &&
            (m_pDatabase->inTransaction() || m_pDatabase->connectionBroken()))
            m_pState->drop(true);
    }
    CZelLease(const CZelLease&) = delete;
    CZelLease& operator=(const CZelLease&) = delete;

    const std::string& location() const override { return m_pDatabase->location(); }
    bool readOnly() const override { return m_pDatabase->readOnly(); }

    void begin() override {
        m_pDatabase->begin();
        m_bInTransaction = true;
    }
    void beginAllOrNothing() override {
        m_pDatabase->beginAllOrNothing();
        m_bInTransaction = true;
    }
    void commit() override {
        try {
            m_pDatabase->commit();
        } catch (...) {
            // A failed commit rolls the transaction back.
            ended(false);
            throw;
        }
        ended(true);
    }
    void rollback() override {
        try {
            m_pDatabase->rollback();
        } catch (...) {
            ended(false);
            throw;
        }
        ended(false);
    }
    bool inTransaction() const override { return m_pDatabase->inTransaction(); }
    bool lastWriteOutcomeUnknown() const override { return m_pDatabase->lastWriteOutcomeUnknown(); }

    bool discardIfMadeEmpty() noexcept override {
        // Only the call that made the file may remove it again.
        if (!m_bOpened || !m_pDatabase->discardIfMadeEmpty())
            return false;
        ended(false);
        m_bDiscarded = true;
        if (m_bKept && m_pState->kept() == m_pDatabase)
            m_pState->drop(false);
        return true;
    }
    bool laidOut() const override { return m_pDatabase->laidOut(); }
    bool connectionBroken() noexcept override { return m_pDatabase->connectionBroken(); }

    void putObject(const veskx::CObj& object) override {
        write([&] { m_pDatabase->putObject(object); });
    }
    bool removeObject(const std::string& id, const std::optional<std::string>& className) override {
        bool removed = false;
        write([&] { removed = m_pDatabase->removeObject(id, className); });
        return removed;
    }
    std::optional<veskx::CObj> findObject(const std::string& id) override {
        return m_pDatabase->findObject(id);
    }
    std::unique_ptr<IZelObjectCursor> openObjectCursor(const CZelObjectQuery& query) override {
        return m_pDatabase->openObjectCursor(query);
    }
    std::unique_ptr<IZelSummaryCursor> openSummaryCursor(const CZelObjectQuery& query) override {
        return m_pDatabase->openSummaryCursor(query);
    }
    std::uint64_t countObjects(const CZelObjectQuery& query) override {
        return m_pDatabase->countObjects(query);
    }
    CZelDatabaseDescription describe() override { return m_pDatabase->describe(); }
    CZelWriteCounts writeCounts() const override { return m_pDatabase->writeCounts(); }
    CZelWriteCounts transactionWriteCounts() override {
        return m_pDatabase->transactionWriteCounts();
    }

  private:
    // Tells the end of the open transaction once.
    void ended(bool committed) noexcept {
        if (!m_bInTransaction)
            return;
        m_bInTransaction = false;
        if (IZelDatabaseObserver* observer = m_pState->observer())
            observer->transactionEnded(committed);
    }

    // A write, outside a transaction one of its own.
    template <class TBody>
    void write(TBody&& body) {
        if (m_bInTransaction) {
            body();
            return;
        }
        m_bInTransaction = true;
        try {
            body();
        } catch (...) {
            ended(false);
            throw;
        }
        ended(true);
    }

    const std::shared_ptr<CZelState> m_pState;
    const std::shared_ptr<IZelObjectDatabase> m_pDatabase;
    const bool m_bOpened;
    const bool m_bKept;
    // A transaction of this lease is open (as far as the observer is told).
    bool m_bInTransaction = false;
    bool m_bDiscarded = false;
};

CZelDatabaseConnection::CZelDatabaseConnection(IZelDatabaseObserver* observer)
    : m_pState(std::make_shared<CZelState>(observer)) {}

CZelDatabaseConnection::~CZelDatabaseConnection() {
    close();
}

bool CZelDatabaseConnection::isOpen() const noexcept {
    return m_pState->kept() != nullptr;
}

void CZelDatabaseConnection::close() noexcept {
    m_pState->drop(false);
}

std::shared_ptr<IZelObjectDatabase> CZelDatabaseConnection::lease(
    const std::string& location, const CZelObjectDatabaseOptions& options) {
    CZelState& state = *m_pState;
    CZelObjectDatabaseOptions opening = options;
    opening.m_pObserver = state.observer();
    if (state.leased()) {
        std::shared_ptr<IZelObjectDatabase> own = openZelObjectDatabase(location, opening);
        return std::make_shared<CZelLease>(m_pState, std::move(own), true, false);
    }
    if (state.kept() && !state.fits(location, options.m_open))
        state.drop(false);
    else if (state.kept() && state.stale())
        state.drop(true);
    bool opened = false;
    if (!state.kept()) {
        std::shared_ptr<IZelObjectDatabase> database = openZelObjectDatabase(location, opening);
        if (!database->laidOut())
            return std::make_shared<CZelLease>(m_pState, std::move(database), true, false);
        state.keep(std::move(database), location);
        opened = true;
    }
    return std::make_shared<CZelLease>(m_pState, state.kept(), opened, true);
}

}  // namespace nxzel::host
