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
    if (query.m_idPrefix && !query.m_idPrefix->empty()) {
        // The identifiers that begin with the prefix are those from the
        // prefix up to (not including) the first string after all of them:
        // the prefix with its trailing 0xFF bytes dropped and its last byte
        // raised by one. A range, so that no byte of the prefix is read as a
        // pattern and the identifier's index answers it.
        condition("o.id >= " + parameter(*query.m_idPrefix));
        std::string bound = *query.m_idPrefix;
        while (!bound.empty() && static_cast<unsigned char>(bound.back()) == 0xFF)
            bound.pop_back();
        if (!bound.empty()) {
            bound.back() = static_cast<char>(static_cast<unsigned char>(bound.back()) + 1);
            condition("o.id < " + parameter(bound));
        }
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
