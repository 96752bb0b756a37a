// In-place read access to a framework object's class, fields and meta information.
#pragma once

#include <vector>

#include "nxsrvis/nxIUnknown.h"
#include "nxzelclient/IZelObject.h"

namespace nxzel {

// {4C8E2F61-9A37-4B5D-8E12-7F3A6C0D9B24}
inline constexpr tag_nxGUID IID_IZelObjectEntries = {
    0x4C8E2F61, 0x9A37, 0x4B5D, {0x8E, 0x12, 0x7F, 0x3A, 0x6C, 0x0D, 0x9B, 0x24}};

// Offered through QueryInterface by a framework object that keeps its
// entries in ordered lists, so that a conversion reads them where they are
// instead of through copies (IZelObject::getFields and its kin hand out
// copies). The answers are what the object's IZelObject operations give:
// entriesClassName() is getClassName(), fieldEntries() getFields(),
// metaInfoEntries() getMetaInfos(). The references stay valid while the
// object lives and is not changed; like the object, used by one thread at a
// time.
class IZelObjectEntries : public nxIUnknown {
  public:
    virtual const CZelString& entriesClassName() const noexcept = 0;
    virtual const std::vector<CZelNameValue>& fieldEntries() const noexcept = 0;
    virtual const std::vector<CZelNameValue>& metaInfoEntries() const noexcept = 0;

  protected:
    ~IZelObjectEntries() = default;
};

}  // namespace nxzel
