// Reads of the management database one object at a time: the query a cursor answers and the cursor.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "veskx/CObj.h"

namespace nxzel::host {

// One stored object as a listing shows it.
struct CZelObjectSummary {
    std::string m_id;
    std::string m_className;
    std::size_t m_nAttributes = 0;

    friend bool operator==(const CZelObjectSummary&, const CZelObjectSummary&) = default;
};

// The order of a cursor's objects; every comparison is of bytes (memcmp order,
// a shorter text before the longer one it begins).
enum class EZelObjectOrder {
    // By identifier.
    eById,
    // By class name, then identifier: the order of a listing.
    eByClass,
};

// What a cursor reads: the objects of the order, from the start or after a
// position (keyset paging: a page's last object is the next page's position,
// which need not be stored any more), up to a limit.
struct CZelObjectQuery {
    // Only objects of this class.
    std::optional<std::string> m_className;
    // Only objects that match every (attribute name, value) pair: an object
    // matches NAME=VALUE when its attribute NAME holds exactly VALUE (bytes
    // compared, NUL included). A name given more than once offers values to
    // choose from: the object matches when its attribute holds any of them
    // (an object has at most one attribute of a name). Empty: every object.
    std::vector<std::pair<std::string, std::string>> m_where;
    EZelObjectOrder m_order = EZelObjectOrder::eById;
    // Only objects after this identifier in the order. In eByClass order the
    // position is a class name and an identifier: m_afterClassName, or else
    // m_className; a query that gives neither is refused.
    std::optional<std::string> m_afterId;
    std::optional<std::string> m_afterClassName;
    // Only objects whose identifier begins with these bytes (any byte, NUL
    // included; empty: every identifier).
    std::optional<std::string> m_idPrefix;
    // At most this many objects; 0 is no limit.
    std::size_t m_nLimit = 0;
};

// The conditions of query.m_where grouped by attribute name, in the order
// each name first appears: the values that name's attribute may hold.
std::vector<std::pair<std::string, std::vector<std::string>>> zelWhereByName(
    const CZelObjectQuery& query);

// The class name of a query's position in eByClass order (see m_afterId), or
// nothing for a query without position or in eById order. Throws CZelException
// (eZelInvalidArgument, naming location) for a query whose position is
// incomplete (an identifier without class in eByClass order) or means
// nothing (a class name without identifier, or one in eById order).
std::optional<std::string> zelAfterClassName(const CZelObjectQuery& query,
                                             const std::string& location);

// The objects of a query, handed out one by one in its order, from one
// snapshot of the database: a cursor sees the objects committed when it was
// opened (and, opened inside a transaction, that transaction's writes up to
// then), each whole, and no commit of another connection after that. Reads
// of its database while it is open (findObject, other cursors) see the same
// snapshot. Only the object being handed out is held in memory.
//
// Its database refuses writes and transaction calls (begin, commit,
// rollback) while one of its cursors is open, and must outlive them.
//
// Failures: next() throws CZelException (eZelStoreFailure, with the engine's
// message and the database's location) when the database cannot be read, and
// after that (and after the end) every next() throws or answers nothing.
// Destroying a cursor never throws.
//
// Threads: one cursor is used by one thread at a time; cursors of one
// database may be used on several threads, their calls serialised with the
// database's.
template <class TItem>
class IZelCursor {
  public:
    virtual ~IZelCursor() = default;

    // The next item of the order, or nothing after the last one.
    virtual std::optional<TItem> next() = 0;
};

// Objects with their attributes in the order they were put.
using IZelObjectCursor = IZelCursor<veskx::CObj>;
// Summaries (identifier, class, number of attributes).
using IZelSummaryCursor = IZelCursor<CZelObjectSummary>;

}  // namespace nxzel::host
