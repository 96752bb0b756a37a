// The tab-separated form of management objects: one line per attribute.
#pragma once

#include <string>
#include <string_view>

#include "veskx/CObj.h"

namespace nxzel::host {

// The header line of the form.
inline constexpr std::string_view kZelObjectTsvHeader = "id\tclass\tname\tvalue\n";

// The lines of one object: "ID\tCLASS\tNAME\tVALUE\n" for each attribute in
// its order, every field as zelTsvField writes it (host/CZelTextForms.h), so
// that no field splits a line or a row and zelTsvFieldText reads each back
// byte for byte. An object without attributes is the one line
// "ID\tCLASS\t\t\n": no attribute has an empty name.
std::string zelObjectTsvLines(const veskx::CObj& object);

}  // namespace nxzel::host
