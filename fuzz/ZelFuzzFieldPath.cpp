// Fuzz target: the field-path parser and its text form. Any text either parses or is refused with
// a syntax error that names a position; a parsed path's elements hold only what the grammar
// allows, and parsing its serialised text gives the same elements and the same text again.
#include <cstddef>
#include <cstdint>
#include <string>

#include "ZelFuzzCheck.h"
#include "nxzelclient/CZelException.h"
#include "nxzelclient/CZelFieldPath.h"
#include "nxzelclient/EZelExceptionCode.h"

namespace {

using nxzel::CZelFieldPath;
using nxzel::CZelFPElement;

// A name byte as the grammar defines it, written here apart from the parser.
bool isNameByte(unsigned char byte) {
    // Blanks and control bytes fail, as do DEL and the four marks of the grammar. Bytes from 0x80
    // up pass, so names in UTF-8 are names here.
    return byte > 0x20 && byte != 0x7F && byte != '/' && byte != '.' && byte != '@' && byte != '#';
}

// True for the empty string too, which is why the target tests a field name for emptiness
// separately.
bool isName(const std::string& name) {
    for (char c : name) {
        if (!isNameByte(static_cast<unsigned char>(c)))
            return false;
    }
    return true;
}

// getInterface() throws on an element without interface, so hasInterface() is asked first. An
// element "#@IPerson.id" is described as #@"IPerson"."id".
std::string describe(const CZelFPElement& e) {
    return std::string(e.isUid() ? "#" : "") + (e.hasReference() ? "@" : "") +
           (e.hasInterface() ? zelfuzz::shown(e.getInterface().str()) + "." : "") +
           zelfuzz::shown(e.getFieldName().str());
}

void checkSameElements(const CZelFieldPath& a, const CZelFieldPath& b, const std::string& text) {
    // Must come before the loop, which indexes both paths up to the size of the first.
    ZEL_FUZZ_CHECK(a.size() == b.size(), "sizes differ for " + zelfuzz::shown(text));
    for (std::size_t i = 0; i < a.size(); ++i) {
        const CZelFPElement& x = a.getElement(i);
        const CZelFPElement& y = b.getElement(i);
        const std::string detail =
            "element " + std::to_string(i) + ": " + describe(x) + " vs " + describe(y);
        ZEL_FUZZ_CHECK(x.getFieldName() == y.getFieldName(), detail);
        ZEL_FUZZ_CHECK(x.hasInterface() == y.hasInterface(), detail);
        // The line above has shown the flags equal, so asking x alone also guards the call on y.
        ZEL_FUZZ_CHECK(!x.hasInterface() || x.getInterface() == y.getInterface(), detail);
        ZEL_FUZZ_CHECK(x.hasReference() == y.hasReference(), detail);
        ZEL_FUZZ_CHECK(x.isUid() == y.isUid(), detail);
        // The order must agree with the parts: elements equal in each part compare as 0.
        ZEL_FUZZ_CHECK(x.compare(y) == 0, detail);
    }
    ZEL_FUZZ_CHECK(a == b, "paths with equal elements compare unequal: " + zelfuzz::shown(text));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    // Two elements, one with reference and interface, make a start value in which a half-applied
    // text would show.
    const CZelFieldPath before("kept/@I.path");
    CZelFieldPath assigned(before);
    try {
        // The assignment parses the text. If it throws, the path must still hold its old value,
        // which the handler compares with the untouched copy. An exception of another type is not
        // caught and ends the run.
        assigned = nxzel::CZelString(text);
    } catch (const nxzel::CZelException& e) {
        ZEL_FUZZ_CHECK(e.getCode() == nxzel::eZelFieldPathSyntax,
                       "refused with another code: " + e.getMessage());
        ZEL_FUZZ_CHECK(e.getMessage().find(" at position ") != std::string::npos,
                       "message names no position: " + e.getMessage());
        checkSameElements(assigned, before, text);  // a refused text changes nothing
        return 0;
    }

    const CZelFieldPath& parsed = assigned;
    // Works both ways: the empty text must give no elements, and a text of one blank must be
    // refused or give at least one.
    ZEL_FUZZ_CHECK(parsed.empty() == text.empty(),
                   "only the empty text is the empty path: " + zelfuzz::shown(text));
    for (const CZelFPElement& element : parsed.getElements()) {
        ZEL_FUZZ_CHECK(!element.getFieldName().str().empty(), "empty field name accepted");
        ZEL_FUZZ_CHECK(isName(element.getFieldName().str()),
                       "field name with a byte the grammar forbids: " + describe(element));
        ZEL_FUZZ_CHECK(!element.hasInterface() || isName(element.getInterface().str()),
                       "interface with a byte the grammar forbids: " + describe(element));
    }

    const nxzel::CZelString serialized = parsed.serialize();
    CZelFieldPath again;
    try {
        again = serialized;
    } catch (const nxzel::CZelException& e) {
        // fail() does not return, so the code below runs only with a path that was parsed from the
        // serialised text.
        zelfuzz::fail("serialised text parses", e.getMessage(), __FILE__, __LINE__);
    }
    checkSameElements(parsed, again, text);
    // The comparison is with the first serialised text and not with the input, so an input spelled
    // differently from its text form is no failure.
    ZEL_FUZZ_CHECK(again.serialize() == serialized,
                   "text form changed on a second round: " + zelfuzz::shown(serialized.str()));
    return 0;
}
