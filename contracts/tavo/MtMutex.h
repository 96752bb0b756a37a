// Recursive mutexes of the runtime services, behind opaque handles.
#pragma once

#include "zelPlatformApi.h"

struct MtMutex;
using MtMutexHandle = MtMutex*;

// None of these functions throws: every failure is a negative result (or a
// null handle from the creation). Any thread may call them.

// Returns a handle of a new recursive mutex (attributes must be null), or
// null when it cannot be created.
ZEL_PLATFORM_API MtMutexHandle MtMutexCreateRecursive(void* attributes) noexcept;
// Blocks until the calling thread holds the mutex; the holder may lock again.
// Returns 0 on success, a negative value for a null handle, and a negative
// value when the system refuses the lock (too deep a recursion, a lock
// hook's refusal); the calling thread then holds no more than before.
ZEL_PLATFORM_API int MtMutexLock(MtMutexHandle mutex) noexcept;
// Releases one level of holding. Returns a negative value, and changes
// nothing, when the calling thread does not hold the mutex.
ZEL_PLATFORM_API int MtMutexUnLock(MtMutexHandle mutex) noexcept;
// Destroys the mutex; the handle is invalid afterwards. Null is ignored. A
// mutex that some thread still holds is left alone and a negative value is
// returned.
ZEL_PLATFORM_API int MtMutexDestroy(MtMutexHandle mutex) noexcept;

// Number of mutexes created and not yet destroyed in this process; lets a
// loader check that a module's start and stop ran.
ZEL_PLATFORM_API long MtMutexLiveCount() noexcept;

// Asked by every MtMutexLock before it takes the system mutex, while set: a
// non-zero answer (an errno value) is handled as the system's refusal of that
// lock. Lets a test make a lock fail. Returns the previous hook; null removes
// it. Any thread may set it; a lock already past the hook is not affected.
using MtMutexLockHook = int (*)(MtMutexHandle mutex);
ZEL_PLATFORM_API MtMutexLockHook MtMutexSetLockHook(MtMutexLockHook hook) noexcept;
