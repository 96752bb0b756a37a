// Fuzz target: the class-identifier text form. A text is read exactly when it is 38 characters
// "{8-4-4-4-12}" of hex digits in either case (and so a bare 36-character form once braces are
// put around it), and writing the identifier read gives that text with its digits in upper
// case, which reads back to the same identifier.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

#include "ZelFuzzCheck.h"
#include "nxsrvis/nxGUIDString.h"

namespace {

// The form, checked apart from the parser: braces, dashes at their places, hex
// digits everywhere else.
bool isIdentifierText(const std::string& text) {
    if (text.size() != 38 || text.front() != '{' || text.back() != '}')
        return false;
    for (std::size_t i = 1; i + 1 < text.size(); ++i) {
        const bool dash = i == 9 || i == 14 || i == 19 || i == 24;
        const auto byte = static_cast<unsigned char>(text[i]);
        if (dash ? byte != '-' : std::isxdigit(byte) == 0)
            return false;
    }
    return true;
}

std::string upper(std::string text) {
    for (char& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

bool sameGuid(const tag_nxGUID& a, const tag_nxGUID& b) {
    return a.Data1 == b.Data1 && a.Data2 == b.Data2 && a.Data3 == b.Data3 &&
           std::memcmp(a.Data4, b.Data4, sizeof a.Data4) == 0;
}

void checkText(const std::string& text) {
    const std::optional<tag_nxGUID> guid = nxGUIDFromString(text);
    ZEL_FUZZ_CHECK(guid.has_value() == isIdentifierText(text),
                   std::string(guid ? "read" : "refused") + " " + zelfuzz::shown(text));
    if (!guid)
        return;
    char written[40];
    std::memset(written, 'x', sizeof written);
    ZEL_FUZZ_CHECK(nxStringFromGUID2(*guid, written, 38) == 0, "wrote into a short buffer");
    ZEL_FUZZ_CHECK(written[0] == 'x', "a short buffer was touched");
    ZEL_FUZZ_CHECK(nxStringFromGUID2(*guid, written, sizeof written) == 39, "did not write 39");
    ZEL_FUZZ_CHECK(written[38] == '\0' && written[39] == 'x', "not 38 characters and a NUL");
    const std::string formatted(written);
    ZEL_FUZZ_CHECK(formatted == upper(text),
                   zelfuzz::shown(text) + " written as " + zelfuzz::shown(formatted));
    const std::optional<tag_nxGUID> again = nxGUIDFromString(formatted);
    ZEL_FUZZ_CHECK(again && sameGuid(*again, *guid), "written text reads back differently");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    checkText(text);
    checkText("{" + text + "}");
    return 0;
}
