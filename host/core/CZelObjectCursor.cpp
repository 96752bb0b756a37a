// The engine-neutral parts of reads through cursors: the check of a query and the pages and lists
// made from a cursor.
#include "host/CZelObjectCursor.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/CZelSafeText.h"
#include "host/IZelObjectDatabase.h"
#include "nxzelclient/CZelException.h"

namespace nxzel::host {

namespace {

[[noreturn]] void refuse(const std::string& what, const std::string& location, unsigned line) {
    throw CZelException(eZelInvalidArgument, EZelExceptionCode2String(eZelInvalidArgument),
                        ("cannot read database \"" + zelSafeEcho(location) + "\": " + what).c_str(),
                        "host/CZelObjectCursor", line, nullptr);
}

template <class TItem>
std::vector<TItem> drain(IZelCursor<TItem>& cursor) {
    std::vector<TItem> items;
    while (std::optional<TItem> item = cursor.next())
        items.push_back(std::move(*item));
    return items;
}

CZelObjectQuery listing(const std::optional<std::string>& className) {
    CZelObjectQuery query;
    query.m_className = className;
    query.m_order = EZelObjectOrder::eByClass;
    return query;
}

}  // namespace

std::optional<std::string> zelAfterClassName(const CZelObjectQuery& query,
                                             const std::string& location) {
    if (query.m_afterClassName && !query.m_afterId)
        refuse("a position after a class name needs an identifier too", location, __LINE__);
    if (query.m_order == EZelObjectOrder::eById) {
        if (query.m_afterClassName)
            refuse("a position in identifier order is an identifier alone", location, __LINE__);
        return std::nullopt;
    }
    if (!query.m_afterId)
        return std::nullopt;
    if (query.m_afterClassName)
        return query.m_afterClassName;
    if (query.m_className)
        return query.m_className;
    refuse("a position in class order needs the class name of the object it follows", location,
           __LINE__);
}

std::vector<std::pair<std::string, std::vector<std::string>>> zelWhereByName(
    const CZelObjectQuery& query) {
    std::vector<std::pair<std::string, std::vector<std::string>>> byName;
    for (const std::pair<std::string, std::string>& condition : query.m_where) {
        auto group = std::find_if(byName.begin(), byName.end(), [&](const auto& entry) {
            return entry.first == condition.first;
        });
        if (group == byName.end())
            group = byName.insert(byName.end(), {condition.first, {}});
        group->second.push_back(condition.second);
    }
    return byName;
}

std::vector<veskx::CObj> IZelObjectDatabase::readObjectPage(const CZelObjectQuery& query) {
    return drain(*openObjectCursor(query));
}

std::vector<CZelObjectSummary> IZelObjectDatabase::readSummaryPage(const CZelObjectQuery& query) {
    return drain(*openSummaryCursor(query));
}

std::vector<CZelObjectSummary> IZelObjectDatabase::listObjects(
    const std::optional<std::string>& className) {
    return readSummaryPage(listing(className));
}

std::vector<veskx::CObj> IZelObjectDatabase::readObjects(
    const std::optional<std::string>& className) {
    return readObjectPage(listing(className));
}

}  // namespace nxzel::host
