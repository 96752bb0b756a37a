// The XML view of a framework object.
#pragma once

#include "CZelObjectXmlTextWriter.h"
#include "nxsrvis/nxatlCComPtr.h"
#include "nxzelclient/IZelObject.h"

namespace nxzel {

// A new view that holds one reference on object (which must not be null)
// and writes the text from the object's state at each getXmlText call,
// reading it through source, which is the same object and lives as long.
// One view may be read from several threads at once while the object is
// not changed.
//
// The text is one line without an XML declaration:
//   <object class="C"><meta name="k">v</meta>...<field name="f">v</field>...</object>
// Class names, names and values are 8-bit strings, and every one of them is
// written so that it can be read back byte for byte:
// - A string that is UTF-8 in shortest form and holds only characters that
//   XML 1.0 allows (tab, newline, carriage return, U+0020 to U+D7FF,
//   U+E000 to U+FFFD, U+10000 to U+10FFFF) is written as it is, with the
//   usual escapes; tab, newline and carriage return in attribute values and
//   carriage return in text become character references, so a parser's
//   normalisation does not change them.
// - Any other string (NUL and the other control bytes, encoded surrogates,
//   U+FFFE, U+FFFF, invalid or overlong UTF-8) is written as the base64 form
//   of its bytes (RFC 4648 alphabet, padded, no line breaks), marked where
//   it stands: the class as the attribute class-base64="..." in place of
//   class, a name as name-base64="..." in place of name, and a value as the
//   element's text with the attribute encoding="base64".
// A reader undoes the escape by taking the marked forms' base64 bytes and
// every other text as UTF-8. getXmlText throws CZelException
// (eZelXmlFailure) only when the XML library fails (out of memory, say).
__attribute__((visibility("hidden"))) nxatlCComPtr<IZelObjectXmlView> CreateZelObjectXmlView(
    nxatlCComPtr<IZelObject> object, const CZelXmlTextSource& source);

}  // namespace nxzel
