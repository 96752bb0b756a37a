// Identifiers of the module's classes as the tests know them, independent of the host's table.
#pragma once

#include <ostream>
#include <string>

#include "nxsrvis/nxTypes.h"

namespace zeltest {

// {8568AEE8-B84B-42AA-8B98-57ECDB2DA133}
inline constexpr tag_nxGUID kClsidFastPass = {
    0x8568AEE8, 0xB84B, 0x42AA, {0x8B, 0x98, 0x57, 0xEC, 0xDB, 0x2D, 0xA1, 0x33}};
// {4F8C78C5-99C6-4B0C-9116-D9396B84C2B2}
inline constexpr tag_nxGUID kClsidSubsetDBObject = {
    0x4F8C78C5, 0x99C6, 0x4B0C, {0x91, 0x16, 0xD9, 0x39, 0x6B, 0x84, 0xC2, 0xB2}};
// Not a class of the module: the fast-pass identifier with its last byte changed.
inline constexpr tag_nxGUID kClsidUnknown = {
    0x8568AEE8, 0xB84B, 0x42AA, {0x8B, 0x98, 0x57, 0xEC, 0xDB, 0x2D, 0xA1, 0x34}};

// The same identifiers in the text form that zelhost prints and reads, and
// the storage-plugin interface's.
inline const std::string kFastPass = "{8568AEE8-B84B-42AA-8B98-57ECDB2DA133}";
inline const std::string kSubsetDB = "{4F8C78C5-99C6-4B0C-9116-D9396B84C2B2}";
inline const std::string kPluginInterface = "{1D8263CA-3572-43E3-A486-DC71C1559689}";

struct CZelPluginClass {
    const char* m_szName;
    tag_nxGUID m_clsid;
};

// Parameterised tests show the class by its name.
inline void PrintTo(const CZelPluginClass& pluginClass, std::ostream* out) {
    *out << pluginClass.m_szName;
}

inline constexpr CZelPluginClass kPluginClasses[] = {
    {"CZelFastPass", kClsidFastPass},
    {"CZelSubsetDBObject", kClsidSubsetDBObject},
};

}  // namespace zeltest
