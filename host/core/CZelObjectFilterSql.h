// The WHERE clause of a query over the management tables, for every SQL engine.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "host/CZelObjectCursor.h"

namespace nxzel::host {

// How a where condition on an attribute is tested.
enum class EZelFilterTest {
    // A lookup of each object's attribute rows by the primary key's
    // object_id prefix, which stops when a page is full.
    eEachObject,
    // One pass over the attribute rows, for a count of every match.
    eOnePass,
};

// Binds value as the next parameter of the statement and answers its
// placeholder in the engine's form ("?3", "$3").
using CZelFilterParameter = std::function<std::string(const std::string& value)>;

// The WHERE clause of a query over zel_object o (empty for every object):
// the class, the position after afterClass and query.m_afterId (or after
// m_afterId alone), the identifier's prefix, and each attribute condition (zelWhereByName), every
// value bound through parameter in the order it appears, so that no value
// is ever part of the SQL text.
std::string zelObjectFilterSql(const CZelObjectQuery& query,
                               const std::optional<std::string>& afterClass,
                               const CZelFilterParameter& parameter,
                               EZelFilterTest test = EZelFilterTest::eEachObject);

}  // namespace nxzel::host
