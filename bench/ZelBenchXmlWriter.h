// The floors' XML writer: an object's XML text written by hand, with the escapes and base64 of
// the object form and nothing else.
#pragma once

#include <string>
#include <string_view>

namespace nxzel::bench {

// True when bytes are UTF-8 in shortest form holding only characters that
// XML 1.0 carries (tab, newline and carriage return the only control
// characters); such a text is written escaped, any other in base64.
bool zelXmlCarries(std::string_view bytes) noexcept;

// Appends the bytes in base64 (RFC 4648, padded, no line breaks).
void zelAppendBase64(std::string& out, std::string_view bytes);

// Appends text escaped for an attribute value in double quotes (& < " and
// tab, newline, carriage return as references) or for element content (&
// < > and carriage return).
void zelAppendAttributeText(std::string& out, std::string_view text);
void zelAppendContentText(std::string& out, std::string_view text);

// One entry of the object form: <TAG name="NAME">VALUE</TAG>, with
// encoding="base64" and name-base64 where XML cannot carry a text.
void zelAppendXmlEntry(std::string& out, std::string_view tag, std::string_view name,
                       std::string_view value);

// The start tag of an object of that class: <object class="CLASS">.
void zelAppendXmlObjectStart(std::string& out, std::string_view className);

}  // namespace nxzel::bench
