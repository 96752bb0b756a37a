// The XML library as the host core uses it: started once per process, and texts in UTF-8.
#pragma once

#include <xercesc/util/XercesDefs.hpp>

#include <string>

namespace nxzel::host {

// Starts the XML library on the first call from any thread (the start is
// counted by the library, so other users in the process keep their own) and
// stops it when the process ends. Every use of the library calls this first.
void zelEnsureXmlLibrary();

// Appends the characters in UTF-8 to out; length is in UTF-16 units. The
// parser hands over well-formed text, whose surrogates come in pairs; a lone
// one (which no parsed text holds) is written as U+FFFD.
void zelAppendUtf8(std::string& out, const XMLCh* text, XMLSize_t length);
// The same as a new string.
std::string zelUtf8(const XMLCh* text, XMLSize_t length);
// A zero-terminated library text in UTF-8, for messages.
std::string zelUtf8(const XMLCh* text);

}  // namespace nxzel::host
