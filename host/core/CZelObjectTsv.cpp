// The tab-separated form of management objects, its fields escaped as TSV fields are.
#include "host/CZelObjectTsv.h"

#include "host/CZelTextForms.h"

namespace nxzel::host {

std::string zelObjectTsvLines(const veskx::CObj& object) {
    const std::string owner =
        zelTsvField(object.getId()) + '\t' + zelTsvField(object.getClassName()) + '\t';
    if (object.getAttributes().empty())
        return owner + "\t\n";
    std::string lines;
    for (const auto& [name, value] : object.getAttributes())
        lines += owner + zelTsvField(name) + '\t' + zelTsvField(value) + '\n';
    return lines;
}

}  // namespace nxzel::host
