// The module's version record and the two exported data symbols that lead to it.
#pragma once

#include "zelStoragePlugin/ZelModuleVersionInfo.h"

// Both hold the address of the module's one version record; a reader finds
// them with dlsym by these plain names.
extern "C" {
__attribute__((visibility("default"))) extern const nxzel::CZelModuleVersionInfo* const
    __zelToVeskConverterPlugin_version_info;
__attribute__((visibility("default"))) extern const nxzel::CZelModuleVersionInfo* const
    __zelToVeskConverterPlugin0_version_info;
}
