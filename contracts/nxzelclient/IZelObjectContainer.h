// Interfaces of the framework's object containers and the map type the map containers share.
#pragma once

#include <map>

#include "nxsrvis/nxIUnknown.h"
#include "nxsrvis/nxatlCComPtr.h"
#include "nxzelclient/CZelString.h"
#include "nxzelclient/IZelObject.h"

namespace nxzel {

// {7C314742-3496-4A69-B15B-C21BAC4F5425}
inline constexpr tag_nxGUID IID_IZelObjectContainer = {
    0x7C314742, 0x3496, 0x4A69, {0xB1, 0x5B, 0xC2, 0x1B, 0xAC, 0x4F, 0x54, 0x25}};
// {901DF22A-9638-4477-A9ED-FD31547D22FB}
inline constexpr tag_nxGUID IID_IZelVectObjectContainer = {
    0x901DF22A, 0x9638, 0x4477, {0xA9, 0xED, 0xFD, 0x31, 0x54, 0x7D, 0x22, 0xFB}};

// What a container reports about changes to its contents.
enum tNotification : int {
    eZelNotifyNone = 0,      // nothing
    eZelNotifyOnChange = 1,  // every addition and removal
};

// A reference-counted sequence of framework objects. Used by one thread at a time.
class IZelObjectContainer : public nxIUnknown {
  public:
    virtual unsigned long getCount() = 0;
    // The object at index; the returned pointer owns one reference. Throws
    // CZelException (eZelInvalidArgument) when index is not below getCount().
    virtual nxatlCComPtr<IZelObject> getObject(unsigned long index) = 0;
    // Appends object and keeps one reference to it. Throws CZelException
    // (eZelNullPointer) for a null object; nothing is added then.
    virtual void addObject(const nxatlCComPtr<IZelObject>& object) = 0;

  protected:
    ~IZelObjectContainer() = default;
};

// The part of every container that is not reached through nxIUnknown.
class IZelObjectContainerCommon {
  public:
    virtual tNotification getNotification() const = 0;

  protected:
    // Containers die by their last Release, never through this interface.
    virtual ~IZelObjectContainerCommon() = default;
};

// A container whose objects are kept in the order they were added.
class IZelVectObjectContainer : public IZelObjectContainer, public IZelObjectContainerCommon {
  public:
    // Removes the object at index and drops the container's reference to it.
    // Throws CZelException (eZelInvalidArgument) when index is not below
    // getCount(); nothing changes then.
    virtual void removeObject(unsigned long index) = 0;
    // Drops every object.
    virtual void clear() = 0;

  protected:
    ~IZelVectObjectContainer() override = default;
};

// Named vector containers, in the order of the names. Each entry owns its name
// and one reference to its container: copying an entry takes a reference,
// destroying it releases the reference and then destroys the name.
using ContainerMap = std::map<CZelString, nxatlCAdapt<nxatlCComPtr<IZelVectObjectContainer>>>;

}  // namespace nxzel
