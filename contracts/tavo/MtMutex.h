// Recursive mutexes of the runtime services, behind opaque handles.
#pragma once

#include "zelPlatformApi.h"

struct MtMutex;
using MtMutexHandle = MtMutex*;

// Returns a handle of a new recursive mutex (attributes must be null), or
// null when it cannot be created.
ZEL_PLATFORM_API MtMutexHandle MtMutexCreateRecursive(void* attributes);
// Blocks until the calling thread holds the mutex; the holder may lock again.
// Return 0 on success and a negative value for a null handle.
ZEL_PLATFORM_API int MtMutexLock(MtMutexHandle mutex);
// Releases one level of holding. Returns a negative value, and changes
// nothing, when the calling thread does not hold the mutex.
ZEL_PLATFORM_API int MtMutexUnLock(MtMutexHandle mutex);
// Destroys the mutex; the handle is invalid afterwards. Null is ignored. A
// mutex that some thread still holds is left alone and a negative value is
// returned.
ZEL_PLATFORM_API int MtMutexDestroy(MtMutexHandle mutex);

// Number of mutexes created and not yet destroyed in this process; lets a
// loader check that a module's start and stop ran.
ZEL_PLATFORM_API long MtMutexLiveCount();
