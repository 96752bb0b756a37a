// The management-object library's string type.
#include "veskx/CVeskxStr.h"

#include <utility>

namespace veskx {

CVeskxStr::CVeskxStr(const char* text) : m_text(text != nullptr ? text : "") {}

CVeskxStr::CVeskxStr(std::string text) : m_text(std::move(text)) {}

}  // namespace veskx
