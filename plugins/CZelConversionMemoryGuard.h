// Scope guard that frees the conversion library's memory when a write leaves its scope.
#pragma once

#include "vesk2zel/Vesk2Zel.h"

namespace nxzel {

// Calls Nxzel2VeskxClearMemory when destroyed, on a normal return and when an
// exception leaves the scope, so a failed conversion or store update does not
// leave the converted texts behind in the calling thread.
class CZelConversionMemoryGuard {
  public:
    CZelConversionMemoryGuard() = default;
    ~CZelConversionMemoryGuard() { Nxzel2VeskxClearMemory(); }
    CZelConversionMemoryGuard(const CZelConversionMemoryGuard&) = delete;
    CZelConversionMemoryGuard& operator=(const CZelConversionMemoryGuard&) = delete;
};

}  // namespace nxzel
