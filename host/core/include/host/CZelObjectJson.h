// The JSON form of management objects: one object as text, a streaming writer of an array of
// them, and a strict parser of one object.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

#include "host/CZelHostError.h"
#include "veskx/CObj.h"

namespace nxzel::host {

// One object is a JSON object with exactly these members, in this order:
//
//   {"class":"Router","id":"r1","attributes":[{"name":"host","value":"a"},
//    {"name":"port","value":"22"}]}
//
// "attributes" lists the attributes in their order. Each of the class, the
// identifier, an attribute's name and its value is a JSON string when the
// text is well-formed UTF-8 (NUL and control characters included, escaped
// as \u0000 and so on), and otherwise an object with the one member
// "base64", the text's bytes in standard base64 with padding (RFC 4648
// section 4): {"base64":"/w=="} for the single byte 0xFF. The text is
// written on one line in ASCII: every character outside printable ASCII,
// quotes and backslashes are escaped (U+2028 as \u2028, a character above
// U+FFFF as a surrogate pair), so that it holds no byte a terminal acts on.
std::string zelObjectJsonText(const veskx::CObj& object);

// A JSON object form that cannot be read, or objects that could not be
// written. what() names the source, then the byte position (from 1) of a
// syntax fault or the member at fault ("attributes[2].name"), then the
// reason; every outside text in it is escaped as zelSafeEcho does.
class CZelObjectJsonError : public CZelHostError {
  public:
    CZelObjectJsonError(const std::string& source, std::uint64_t position,
                        const std::string& member, const std::string& reason);

    // The byte position of a syntax fault, or 0.
    std::uint64_t position() const noexcept { return m_position; }
    // The path of the member at fault, as in what(), or "".
    const std::string& member() const noexcept { return m_member; }

  private:
    std::uint64_t m_position;
    std::string m_member;
};

// Reads one object from text in the form zelObjectJsonText writes, and
// nothing else: a document that is not JSON, a member missing ("class",
// "id"; "attributes" may be left out for an object without attributes),
// unknown or given twice, a value of the wrong type, base64 that is not
// canonical (wrong characters, padding or length), an empty class or
// identifier, an attribute name that is empty, holds ',' or NUL, or is
// given twice, and anything after the object (but white space) are refused
// with CZelObjectJsonError naming source and where. A string given with
// escapes is the text of those characters: a lone surrogate escape is
// refused.
veskx::CObj zelParseObjectJson(std::string_view text, const std::string& source);

// Writes a JSON array of objects, one object in memory at a time: "[" and
// the first object on its first line, each further object on a line of its
// own after a ',', and "]" on the last line after finish(); no object makes
// "[]". The writer does not own out. Each call writes one whole object or
// throws CZelObjectJsonError (source: the name given here) and writes
// nothing of it; a stream that fails is reported the same way. One writer
// is used by one thread at a time.
class CZelObjectJsonWriter {
  public:
    // Writes nothing: the array begins with the first object.
    CZelObjectJsonWriter(std::ostream& out, std::string name);
    CZelObjectJsonWriter(const CZelObjectJsonWriter&) = delete;
    CZelObjectJsonWriter& operator=(const CZelObjectJsonWriter&) = delete;
    // Does not finish the array: an output left without "]" shows that it
    // was cut short.
    ~CZelObjectJsonWriter() = default;

    void writeObject(const veskx::CObj& object);
    // Closes the array and flushes; no object may follow.
    void finish();

  private:
    void put(std::string_view text);

    std::ostream& m_out;
    std::string m_name;
    bool m_begun = false;
    bool m_finished = false;
};

}  // namespace nxzel::host
