// The XML library as the host core uses it: started once per process, and texts in UTF-8.
#pragma once

#include <xercesc/util/TransService.hpp>
#include <xercesc/util/XercesDefs.hpp>

#include <memory>
#include <string>

namespace nxzel::host {

// Starts the XML library on the first call from any thread (the start is
// counted by the library, so other users in the process keep their own) and
// stops it when the process ends. Every use of the library calls this first.
void zelEnsureXmlLibrary();

// A UTF-8 transcoder of the library, owned; one per reader, used by one
// thread at a time.
using CZelUtf8Transcoder = std::unique_ptr<xercesc::XMLTranscoder>;
CZelUtf8Transcoder zelMakeUtf8Transcoder();

// The characters in UTF-8; length is in XML characters.
std::string zelUtf8(const XMLCh* text, XMLSize_t length, xercesc::XMLTranscoder& utf8);
// A zero-terminated library text in UTF-8, for messages.
std::string zelUtf8(const XMLCh* text);

}  // namespace nxzel::host
