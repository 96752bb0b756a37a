// Ready-made framework objects: framework objects, an in-memory store and a framework around a
// store.
#pragma once

#include "nxsrvis/nxatlCComPtr.h"
#include "nxzelclient/CZelString.h"
#include "nxzelclient/IZelObject.h"
#include "nxzelserverhandlers/IZelFramework.h"
#include "nxzelserverhandlers/IZelObjectStore.h"
#include "zelPlatformApi.h"

namespace nxzel {

// A new, empty framework object of the class, with its class name also as
// meta information "class". The returned pointer owns the one reference.
// Throws CZelException (eZelUnknownClass) for an empty class name. Its XML
// view writes texts that XML cannot carry in base64 (IZelObjectXmlView).
ZEL_PLATFORM_API nxatlCComPtr<IZelObject> CreateZelFrameworkObject(const CZelString& className);

// A new store that keeps objects in memory. Safe for concurrent use.
ZEL_PLATFORM_API nxatlCComPtr<IZelObjectStore> CreateZelMemoryStore();

// A new framework that creates framework objects and hands out a store
// reference to the given store. Throws CZelException (eZelNullPointer) for
// a null store. Its context is null.
ZEL_PLATFORM_API nxatlCComPtr<IZelFramework> CreateZelFramework(
    nxatlCComPtr<IZelObjectStore> store);

}  // namespace nxzel
