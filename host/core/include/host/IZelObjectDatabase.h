// The management database behind the host's framework: one backend interface per database engine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/CZelObjectCursor.h"
#include "veskx/CObj.h"

namespace nxzel::host {

// Writes that a database object has stored, counted by the engine as it
// does them: each putObject either inserts an object under a new identifier
// or replaces the one stored under its identifier (by an earlier write of
// the same transaction too), and each removeObject that found its object
// removes one.
struct CZelWriteCounts {
    std::uint64_t m_nInserted = 0;
    std::uint64_t m_nReplaced = 0;
    std::uint64_t m_nRemoved = 0;

    friend bool operator==(const CZelWriteCounts&, const CZelWriteCounts&) = default;
};

// What a database holds, from one snapshot: for an info listing.
struct CZelDatabaseDescription {
    // "sqlite" or "postgresql".
    std::string m_engine;
    // The layout version of the stored tables; 0 for a database not laid out
    // yet (an empty file opened without eCreate).
    int m_nLayoutVersion = 0;
    // The number of objects of each stored class, in byte order of the class.
    std::vector<std::pair<std::string, std::uint64_t>> m_objectsPerClass;
    std::uint64_t m_nObjects = 0;
};

// Management objects (class name, identifier, ordered attributes), each
// stored under its identifier: an identifier names at most one object,
// whatever its class. Every byte of the class name, the identifier and the
// attribute names and values is kept (NUL, control bytes and text that is
// not UTF-8 included).
//
// Failures: every call that cannot do its work throws CZelException
// (nxzelclient/CZelException.h) with the engine's message and the database's
// location in it: eZelInvalidArgument for an object without class name or
// identifier, eZelStoreFailure for anything the database refuses or cannot
// do. A failed call leaves the database as it was before the call; inside
// an open transaction, as it was before that call, with the earlier writes
// of the transaction still pending, except in a transaction opened with
// beginAllOrNothing(), or when the engine itself gave up the whole
// transaction (as SQLite may on a full disk): then the transaction is
// rolled back whole, and writes and commit() throw until rollback().
//
// Transactions: begin() opens one that holds the write lock until commit()
// or rollback(); the writes in between become visible to other connections
// together at commit, or not at all. Without an open transaction each write
// is a transaction of its own. Destroying the database with a transaction
// open rolls it back.
//
// Reads of many objects go through cursors (host/CZelObjectCursor.h), which
// hold one object at a time; while a cursor is open, begin(), commit(),
// rollback(), putObject and removeObject throw eZelStoreFailure and change
// nothing.
//
// Threads: any thread may call; calls are serialised. A transaction belongs
// to the database object, not to a thread: while one is open, writes of
// every thread go into it.
class IZelObjectDatabase {
  public:
    virtual ~IZelObjectDatabase() = default;

    // Where the database lives, as given when it was opened (a file path, or
    // a server's URI or keyword string with its password left out).
    virtual const std::string& location() const = 0;
    // Whether every write is refused (a file this process may only read).
    virtual bool readOnly() const = 0;

    // Throws eZelStoreFailure when a transaction is already open or the
    // write lock cannot be had in time; nothing changes then.
    virtual void begin() = 0;
    // Opens a transaction as begin() does, for a caller that keeps all of
    // its writes or none (a load that stores everything or nothing). No
    // write in it is undoable alone, and an engine may send its writes
    // without waiting for each to be confirmed, so a putObject may return
    // before its write is known to have succeeded. The first write that
    // fails ends the transaction at once: the database is as it was at
    // beginAllOrNothing(), and the locks are released. That putObject
    // throws eZelStoreFailure with the engine's message, or, when the write
    // was sent ahead, the next call that waits on the engine throws it,
    // naming the object whose write failed; from
    // then on commit() throws, every putObject throws or drops its object,
    // and rollback() ends the transaction without throwing (inTransaction()
    // stays true until then). A read inside the transaction sees its
    // writes. By default the same as begin(), whose writes are each
    // confirmed before putObject returns.
    virtual void beginAllOrNothing() { begin(); }
    // Throws eZelStoreFailure when no transaction is open, or when the
    // commit fails; a failed commit rolls the transaction back, so the
    // database is as it was at begin().
    virtual void commit() = 0;
    // Drops every write since begin(). Throws eZelStoreFailure when no
    // transaction is open.
    virtual void rollback() = 0;
    virtual bool inTransaction() const = 0;
    // Whether the last putObject, removeObject or commit() that threw left
    // its outcome unknown: the engine lost its server after the write or
    // commit was sent and before it was answered, so it may or may not be
    // stored (its message says so). False after a call that succeeded or
    // whose failure changed nothing; always false for an engine that cannot
    // lose its server.
    virtual bool lastWriteOutcomeUnknown() const { return false; }
    // For a caller that made the database and failed to store anything in
    // it: removes the database when this object's open made it (a file that
    // was not there, with its journal files) and it holds no object, an
    // open transaction rolled back first. Nothing is removed, and false is
    // returned, for a database that was there before the open, one that
    // holds an object, or one that another connection has open. After true
    // only the destructor may be called. Never throws; by default false.
    virtual bool discardIfMadeEmpty() noexcept { return false; }
    // Whether the database holds its tables: false for an empty file opened
    // without laying it out, which reads as holding nothing for as long as
    // this object lives, whatever another connection lays out in it.
    virtual bool laidOut() const { return true; }
    // Whether the connection to the database's server is found gone, by a
    // look that waits for nothing (what the server sent while the connection
    // was idle: its end). A caller that keeps the database between calls asks
    // this before each and opens it anew when true. Never throws; always
    // false for an engine without a server.
    virtual bool connectionBroken() noexcept { return false; }

    // Inserts the object, or replaces the one stored under its identifier
    // (class and every attribute; attributes not in object are dropped).
    virtual void putObject(const veskx::CObj& object) = 0;
    // Removes the object stored under id, when className is given only if it
    // is of that class; false (and nothing changes) when there is none.
    virtual bool removeObject(const std::string& id,
                              const std::optional<std::string>& className = std::nullopt) = 0;
    // The object stored under id, attributes in the order they were put.
    virtual std::optional<veskx::CObj> findObject(const std::string& id) = 0;
    // A cursor over the objects of query, whole, opened at once (its snapshot
    // taken now). The cursor must not outlive the database. Throws
    // eZelInvalidArgument for a query zelAfterClassName refuses, and
    // eZelStoreFailure when the database cannot be read.
    virtual std::unique_ptr<IZelObjectCursor> openObjectCursor(const CZelObjectQuery& query) = 0;
    // The same with a summary of each object.
    virtual std::unique_ptr<IZelSummaryCursor> openSummaryCursor(const CZelObjectQuery& query) = 0;

    // How many objects openSummaryCursor(query) would give (class, where,
    // position and limit honoured), counted by the engine from one snapshot
    // without reading the objects. Throws as openSummaryCursor does.
    virtual std::uint64_t countObjects(const CZelObjectQuery& query) = 0;
    // The engine, the layout version and the objects per class.
    virtual CZelDatabaseDescription describe() = 0;

    // The writes of this database object that are committed: each write
    // outside a transaction that succeeded, and those of every transaction
    // that committed. A caller that wants the count of one load reads this
    // before and after it. Writes of other database objects (other
    // connections) are not counted.
    virtual CZelWriteCounts writeCounts() const = 0;
    // The writes of the open transaction so far (zero without one, or after
    // its loss): for a caller that must refuse a load before its commit (one
    // that would replace a stored object, say). An engine that sent writes
    // ahead waits for their answers first, and throws eZelStoreFailure as
    // commit() would when one of them failed.
    virtual CZelWriteCounts transactionWriteCounts() = 0;

    // One page of a query: what its cursor gives, in a container (so hold a
    // page to a limit that fits in memory).
    std::vector<veskx::CObj> readObjectPage(const CZelObjectQuery& query);
    std::vector<CZelObjectSummary> readSummaryPage(const CZelObjectQuery& query);
    // Every stored object, or those of className only, in eByClass order, in
    // one container: for small stores (tests, the demo); reads of a store of
    // any size use a cursor.
    std::vector<CZelObjectSummary> listObjects(
        const std::optional<std::string>& className = std::nullopt);
    // As listObjects, with each object whole.
    std::vector<veskx::CObj> readObjects(
        const std::optional<std::string>& className = std::nullopt);
};

}  // namespace nxzel::host
