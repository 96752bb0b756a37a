// The WHERE clause of a query over the management tables, for every SQL engine.
#include "CZelObjectFilterSql.h"

#include <cstddef>
#include <utility>
#include <vector>

namespace nxzel::host {

std::string zelObjectFilterSql(const CZelObjectQuery& query,
                               const std::optional<std::string>& afterClass,
                               const CZelFilterParameter& parameter, EZelFilterTest test) {
    std::string sql;
    const auto condition = [&](const std::string& text) {
        sql += (sql.empty() ? " WHERE " : " AND ") + text;
    };
    if (query.m_className)
        condition("o.class = " + parameter(*query.m_className));
    if (afterClass) {
        const std::string classValue = parameter(*afterClass);
        condition("(o.class, o.id) > (" + classValue + ", " + parameter(*query.m_afterId) + ")");
    } else if (query.m_afterId) {
        condition("o.id > " + parameter(*query.m_afterId));
    }
    for (const auto& [name, choices] : zelWhereByName(query)) {
        std::string text =
            std::string(test == EZelFilterTest::eOnePass
                            ? "o.id IN (SELECT w.object_id FROM zel_attribute w WHERE "
                            : "EXISTS (SELECT 1 FROM zel_attribute w WHERE w.object_id = o.id "
                              "AND ") +
            "w.name = " + parameter(name) + " AND w.value IN (";
        for (std::size_t i = 0; i < choices.size(); ++i)
            text += (i == 0 ? "" : ", ") + parameter(choices[i]);
        condition(text + "))");
    }
    return sql;
}

}  // namespace nxzel::host
