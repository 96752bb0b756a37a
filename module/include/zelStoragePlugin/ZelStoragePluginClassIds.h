// Class identifiers of the module's two creatable classes, shared by the module, hosts and tools.
#pragma once

#include "nxsrvis/nxTypes.h"

namespace nxzel {

// {8568AEE8-B84B-42AA-8B98-57ECDB2DA133}
inline constexpr tag_nxGUID CLSID_CZelFastPass = {
    0x8568AEE8, 0xB84B, 0x42AA, {0x8B, 0x98, 0x57, 0xEC, 0xDB, 0x2D, 0xA1, 0x33}};

// {4F8C78C5-99C6-4B0C-9116-D9396B84C2B2}
inline constexpr tag_nxGUID CLSID_CZelSubsetDBObject = {
    0x4F8C78C5, 0x99C6, 0x4B0C, {0x91, 0x16, 0xD9, 0x39, 0x6B, 0x84, 0xC2, 0xB2}};

// A creatable class of the module as a host knows it: its name and identifier.
struct CZelModuleClass {
    const char* m_szName;
    tag_nxGUID m_clsid;
};

inline constexpr CZelModuleClass kZelFastPassClass = {"CZelFastPass", CLSID_CZelFastPass};
inline constexpr CZelModuleClass kZelSubsetDBObjectClass = {"CZelSubsetDBObject",
                                                            CLSID_CZelSubsetDBObject};

inline constexpr CZelModuleClass kZelModuleClasses[] = {kZelFastPassClass, kZelSubsetDBObjectClass};

// The class of the module with this identifier, or null; any thread may call.
inline const CZelModuleClass* findZelModuleClass(const tag_nxGUID& clsid) {
    for (const CZelModuleClass& moduleClass : kZelModuleClasses) {
        if (moduleClass.m_clsid == clsid)
            return &moduleClass;
    }
    return nullptr;
}

}  // namespace nxzel
