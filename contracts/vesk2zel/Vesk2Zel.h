// Conversions between management objects and framework objects.
#pragma once

#include <cstddef>

#include "nxsrvis/nxatlCComPtr.h"
#include "nxzelclient/IZelObject.h"
#include "veskx/CObj.h"
#include "zelPlatformApi.h"

namespace nxzel {

// Sets one field of the framework object for each attribute of the
// management object, in attribute order. Throws CZelException for a null
// target and whatever the object's field operations throw.
ZEL_PLATFORM_API void UpdateZelFields(veskx::CObj& source, nxatlCComPtr<IZelObject>& target);
// The same for a management object that may not be changed (neither form
// changes it), so that a caller holding one needs no copy.
ZEL_PLATFORM_API void UpdateZelFields(const veskx::CObj& source, nxatlCComPtr<IZelObject>& target);

// Sets the framework object's meta information from the management object:
// "class" and "id" always; with withAttributeList also "attributes", the
// attribute names joined by ",". Throws CZelException for a null target and
// CVeskxException for a management object without a class name.
ZEL_PLATFORM_API void UpdateZelMetaInfo(veskx::CObj& source, nxatlCComPtr<IZelObject>& target,
                                        bool withAttributeList);
// The same for a management object that may not be changed.
ZEL_PLATFORM_API void UpdateZelMetaInfo(const veskx::CObj& source, nxatlCComPtr<IZelObject>& target,
                                        bool withAttributeList);

// Replaces target by the framework object's content: class and identifier
// from its meta information "class" and "id" (the object's own class name
// when "class" is missing or empty; no "id" gives an empty identifier), one
// attribute per field in field order. The converted texts are kept in the
// calling thread's conversion memory until Nxzel2VeskxClearMemory. Throws
// CZelException for a null source or an object without a class and
// CVeskxException for a field name that is not a valid attribute name; on
// failure target is left as it was, and what was converted before the
// failure stays in the conversion memory.
ZEL_PLATFORM_API void Nxzel2VeskxConvert(const nxatlCComPtr<IZelObject>& source,
                                         veskx::CObj& target);

// Frees what the calling thread's conversions keep.
ZEL_PLATFORM_API void Nxzel2VeskxClearMemory();

// Bytes the calling thread's conversion memory holds now: the kept texts
// with their terminating NULs.
ZEL_PLATFORM_API std::size_t Nxzel2VeskxHeldMemory();

}  // namespace nxzel
