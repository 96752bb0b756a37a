// Reads a document of management objects, the form the objects' XML views give, into veskx
// objects.
#pragma once

#include <cstdint>
#include <functional>
#include <istream>
#include <string>
#include <string_view>
#include <vector>

#include "host/CZelObjectXmlError.h"
#include "veskx/CObj.h"

namespace nxzel::host {

// The document (written by CZelObjectXmlWriter, or by hand):
//
//   <?xml version="1.0" encoding="UTF-8"?>
//   <objects>
//   <object class="Router"><meta name="class">Router</meta><meta name="id">router-01</meta>
//     <field name="name">core-1</field>...</object>
//   ...
//   </objects>
//
// The root <objects> holds <object> elements, each exactly as an object's
// XML view writes it: the class as the attribute class (or class-base64),
// then <meta> and <field> elements with the attribute name (or name-base64)
// and, for a value in base64, encoding="base64". The base64 forms are RFC
// 4648 with padding and without white space; they carry bytes that XML 1.0
// cannot (NUL, control bytes, invalid UTF-8, ...). Every other text is
// taken as UTF-8, byte for byte, white space included.
//
// An object becomes a veskx::CObj: its class is the meta information
// "class" (which must agree with the element's class when both are there)
// or else the element's class; its identifier is the meta information "id";
// its attributes are the fields in document order. The meta information
// "attributes" (the list of field names that a read through the framework
// adds) is derived from the fields and not checked. White space between
// elements, comments and processing instructions are ignored inside the
// root; after </objects> only white space may follow.
//
// Refused, each with a CZelObjectXmlError at the place of the fault: input
// that is not well-formed XML; a DOCTYPE (and so every entity declaration,
// internal or external; nothing is ever fetched, from files or the
// network); an element, attribute, encoding or meta information name not
// listed above; text outside a <meta> or <field>; elements nested deeper
// than the form allows (kZelObjectXmlMaxDepth; the parser keeps no
// recursion, so input 10,000 levels deep is refused at its first wrong
// element); an object without class or identifier, or with an empty one; a
// field whose name is empty or holds ',' or a NUL byte (a veskx attribute
// name cannot); a field or meta information named twice in one object;
// invalid base64; an identifier a second time in one document (the message
// names the line of the first); anything but white space after the root
// element (an element, text, a comment, a processing instruction, a NUL
// character, each named with its line and column); a missing, unreadable or
// directory file.
//
// A reader holds no state between calls; one reader is used by one thread
// at a time, and separate readers may run on separate threads.

// How deep elements may nest: <objects>, <object>, <meta>/<field>.
inline constexpr unsigned kZelObjectXmlMaxDepth = 3;

// One object and the line and column where its <object> start tag ends (as
// the XML parser reports a place; lines and columns count from 1).
struct CZelObjectXmlEntry {
    veskx::CObj object;
    std::uint64_t line = 0;
    std::uint64_t column = 0;
};

class CZelObjectXmlReader {
  public:
    using CZelEntrySink = std::function<void(CZelObjectXmlEntry&&)>;

    // The document in the file at path, or on standard input for "-" (named
    // "standard input" in messages). Hands each object to sink as soon as
    // it is complete, in document order; on a fault, throws
    // CZelObjectXmlError after the objects before it were handed over, so a
    // caller that must store all or nothing keeps them aside (in a
    // transaction) until the call returns. An exception sink throws is passed
    // on as it is and ends the read. A read of the file that a signal
    // interrupts is made again, unless stop is given and answers true: then
    // the read ends with CZelObjectXmlError ("cannot read: Interrupted system
    // call"), so that a caller that notes signals is not kept waiting for
    // input (a terminal, a pipe) that may never come.
    void readFile(const std::string& path, const CZelEntrySink& sink,
                  const std::function<bool()>& stop = {}) const;
    // The same for a document read from in (name is the source in
    // messages), as it arrives; a stream that goes bad ends the read with
    // CZelObjectXmlError ("cannot read: ..."). stop is asked before each
    // read of the stream, as above.
    void readStream(std::istream& in, const std::string& name, const CZelEntrySink& sink,
                    const std::function<bool()>& stop = {}) const;
    // All objects of the file, or a CZelObjectXmlError and nothing.
    std::vector<CZelObjectXmlEntry> readFile(const std::string& path) const;

    // The same for a document held in memory; name is the source in messages.
    void readText(std::string_view text, const std::string& name, const CZelEntrySink& sink) const;
    std::vector<CZelObjectXmlEntry> readText(std::string_view text, const std::string& name) const;
};

}  // namespace nxzel::host
