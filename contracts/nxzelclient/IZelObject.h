// The framework object and its XML view.
#pragma once

#include <utility>
#include <vector>

#include "nxsrvis/nxIUnknown.h"
#include "nxsrvis/nxatlCComPtr.h"
#include "nxzelclient/CZelString.h"

namespace nxzel {

// {6E0A1C52-3B7D-4F0E-9A41-2C5D8E7F9B10}
inline constexpr tag_nxGUID IID_IZelObjectXmlView = {
    0x6E0A1C52, 0x3B7D, 0x4F0E, {0x9A, 0x41, 0x2C, 0x5D, 0x8E, 0x7F, 0x9B, 0x10}};
// {A3F4B6C1-5D2E-4A8B-B7C9-0E1F2A3B4C5D}
inline constexpr tag_nxGUID IID_IZelObject = {
    0xA3F4B6C1, 0x5D2E, 0x4A8B, {0xB7, 0xC9, 0x0E, 0x1F, 0x2A, 0x3B, 0x4C, 0x5D}};

// An object's XML form.
class IZelObjectXmlView : public nxIUnknown {
  public:
    // The object as an XML document:
    //   <object class="C"><meta name="k">v</meta>...<field name="f">v</field>...</object>
    // A class name, name or value that XML 1.0 cannot carry as it is stands
    // in base64, marked by class-base64=, name-base64= or encoding="base64",
    // so every byte string comes back unchanged. Throws CZelException
    // (eZelXmlFailure) when the text cannot be made.
    virtual CZelString getXmlText() = 0;

  protected:
    ~IZelObjectXmlView() = default;
};

using CZelNameValue = std::pair<CZelString, CZelString>;

// A framework object: named fields and meta information, both kept in the
// order in which each name was first set. Used by one thread at a time.
class IZelObject : public nxIUnknown {
  public:
    virtual CZelString getClassName() const = 0;

    // Setting an existing name replaces its value in place. An empty name
    // throws CZelException (eZelInvalidArgument).
    virtual void setField(const CZelString& name, const CZelString& value) = 0;
    virtual bool hasField(const CZelString& name) const = 0;
    // Throws CZelException (eZelNoSuchField) naming the field.
    virtual CZelString getField(const CZelString& name) const = 0;
    virtual std::vector<CZelNameValue> getFields() const = 0;

    virtual void setMetaInfo(const CZelString& name, const CZelString& value) = 0;
    virtual bool hasMetaInfo(const CZelString& name) const = 0;
    // Throws CZelException (eZelNoSuchField) naming the entry.
    virtual CZelString getMetaInfo(const CZelString& name) const = 0;
    virtual std::vector<CZelNameValue> getMetaInfos() const = 0;

    // A new view of this object; the caller owns the returned reference.
    virtual nxatlCComPtr<IZelObjectXmlView> getXmlView() = 0;

  protected:
    ~IZelObject() = default;
};

}  // namespace nxzel
