// Field paths: a sequence of elements, each a field name with an optional interface and flags.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

#include "nxzelclient/CZelString.h"
#include "nxzelclient/zelModuleInline.h"
#include "zelPlatformApi.h"

namespace nxzel {

class CZelFieldPath;

// One element (step) of a field path: a field name, optionally qualified by
// the name of an interface, optionally marked as a reference and as a UID
// element. A plain value that owns its two strings; any combination of empty
// or non-empty names and flags is a valid element. One thread at a time.
//
// The module exports every member except the four-field constructor. Copying,
// destruction and the text form are defined here (see zelModuleInline.h), so
// that the client library can hold elements without linking the module.
class ZEL_PLATFORM_API CZelFPElement {
  public:
    CZelFPElement(CZelString fieldName, CZelString interfaceName, bool reference, bool uid)
        : m_fieldName(std::move(fieldName)),
          m_interface(std::move(interfaceName)),
          m_hasReference(reference),
          m_isUid(uid) {}

    // Copies the four fields in declaration order; a failure while copying the
    // interface destroys the field name already copied.
    ZEL_MODULE_INLINE CZelFPElement(const CZelFPElement& other)
        : m_fieldName(other.m_fieldName),
          m_interface(other.m_interface),
          m_hasReference(other.m_hasReference),
          m_isUid(other.m_isUid) {}

    // Destroys the interface, then the field name.
    ZEL_MODULE_INLINE ~CZelFPElement() {}

    // Assigns the four fields in declaration order.
    ZEL_MODULE_INLINE CZelFPElement& operator=(const CZelFPElement& other) {
        m_fieldName = other.m_fieldName;
        m_interface = other.m_interface;
        m_hasReference = other.m_hasReference;
        m_isUid = other.m_isUid;
        return *this;
    }

    // A copy of the field name, possibly empty.
    const CZelString getFieldName() const;
    // A copy of the interface name. Throws CZelException (eZelNoInterface)
    // when the element has none; hasInterface tells beforehand.
    const CZelString getInterface() const;
    // True exactly when the interface name is not empty.
    bool hasInterface() const;
    bool hasReference() const;
    bool isUid() const;

    // 0 when both elements agree in the reference flag, in having an
    // interface, in the interface name and in the field name; the UID flag
    // takes no part. Otherwise an order: an element without the reference flag
    // comes before one with it, then one without an interface before one with
    // it, then the interface names and then the field names decide, with the
    // sign of CZelString::compare.
    int compare(const CZelFPElement& other) const;

    // The element's text: "@" when it is a reference, then the interface and
    // "." when it has one, then the field name. The UID flag is not written.
    ZEL_MODULE_INLINE CZelString serialize() const {
        CZelString text;
        if (m_hasReference)
            text << "@";
        if (!m_interface.empty())
            text << m_interface << ".";
        if (!m_fieldName.empty())
            text << m_fieldName;
        return text;
    }

  private:
    friend class CZelFieldPath;

    CZelString m_fieldName;
    CZelString m_interface;
    bool m_hasReference;
    bool m_isUid;
};

// A field path: the elements of a text in order.
//
// Text form: elements separated by "/". Each element is an optional "#" (a UID
// element), an optional "@" (a reference), an optional interface name followed
// by ".", and a field name, which must not be empty. Names are made of bytes
// above the space other than "/", ".", "@", "#" and DEL. Spaces and tabs
// around an element are ignored. The empty text is the empty path. Examples:
// "name", "@owner/name", "IPerson.name", "#@IPerson.id/address/city".
//
// serialize writes the same form without the ignored spaces, so parsing the
// text that serialize wrote gives an equal path. A plain value; one thread at
// a time.
class ZEL_PLATFORM_API CZelFieldPath {
  public:
    CZelFieldPath();
    // Parses text. Throws CZelException (eZelFieldPathSyntax) whose message
    // names the fault, its position (0-based byte offset) and the text.
    explicit CZelFieldPath(const CZelString& text);
    CZelFieldPath(const CZelFieldPath& other);
    CZelFieldPath& operator=(const CZelFieldPath& other);
    // Parses text into this path. On a syntax error the path is unchanged.
    CZelFieldPath& operator=(const CZelString& text);
    ~CZelFieldPath();

    // The text form described above; the empty string for the empty path.
    CZelString serialize() const;

    std::size_t size() const noexcept;
    bool empty() const noexcept;
    // Throws CZelException (eZelInvalidArgument) when index is not below size().
    const CZelFPElement& getElement(std::size_t index) const;
    const std::vector<CZelFPElement>& getElements() const noexcept;

    // Equal when both have the same elements in the same order, all four
    // fields of each element included.
    bool operator==(const CZelFieldPath& other) const;

  private:
    std::vector<CZelFPElement> m_elements;
};

}  // namespace nxzel
