// The field path: parsing its text into elements and writing it back.
#include "nxzelclient/CZelFieldPath.h"

#include <cstdio>
#include <string>
#include <utility>

#include "nxzelclient/CZelException.h"
#include "nxzelclient/EZelExceptionCode.h"

namespace nxzel {

namespace {

// Converts between a slash-separated text and a list of path elements. The parser moves one
// position forward through the text, and each helper continues where the previous one stopped. A
// syntax error is thrown as an exception that quotes the text and the position, so no partial list
// comes out. Text assignment parses before it touches the stored list, and comparison goes through
// the written form.
constexpr const char* kSourceFile = "nxzelclient/CZelFieldPath";

constexpr char kSeparator = '/';
constexpr char kInterfaceEnd = '.';
constexpr char kReference = '@';
constexpr char kUid = '#';

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

// The unsigned value keeps bytes from 0x80 up, such as those of UTF-8 letters, as name bytes; a
// signed char would make them negative and fail the test. Blanks, control bytes, 0x7F and the four
// marks end a name.
bool isNameByte(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte > 0x20 && byte != 0x7F && c != kSeparator && c != kInterfaceEnd &&
           c != kReference && c != kUid;
}

std::string describe(const std::string& text, std::size_t position) {
    if (position >= text.size())
        return "end of text";
    const auto byte = static_cast<unsigned char>(text[position]);
    char buffer[32];
    // Only visible ASCII is quoted as a character. A tab, for example, is reported as "byte 0x09".
    if (byte > 0x20 && byte < 0x7F)
        std::snprintf(buffer, sizeof buffer, "character '%c'", static_cast<char>(byte));
    else
        std::snprintf(buffer, sizeof buffer, "byte 0x%02X", byte);
    return buffer;
}

// The position is a zero-based byte offset, not a count of characters.
[[noreturn]] void throwSyntax(const std::string& text, std::size_t position,
                              const std::string& problem, unsigned int line) {
    const std::string message = "CZelFieldPath --> " + problem + " at position " +
                                std::to_string(position) + " in \"" + text + "\"";
    throw CZelException(eZelFieldPathSyntax, EZelExceptionCode2String(eZelFieldPathSyntax),
                        message.c_str(), kSourceFile, line, nullptr);
}

class Parser {
  public:
    explicit Parser(const std::string& text) : m_text(text) {}

    // Empty text is a valid path without elements, but text of blanks alone fails for lack of a
    // field name.
    std::vector<CZelFPElement> parse() {
        std::vector<CZelFPElement> elements;
        if (m_text.empty())
            return elements;
        for (;;) {
            elements.push_back(parseElement());
            // parseElement returns only at the end or on a separator, so the step below skips
            // exactly one slash. After it another element is required: "a/" throws "missing field
            // name" at position 2.
            if (m_position == m_text.size())
                return elements;
            ++m_position;  // past the separator
        }
    }

  private:
    bool at(char c) const { return m_position < m_text.size() && m_text[m_position] == c; }

    void skipBlanks() {
        while (m_position < m_text.size() && isBlank(m_text[m_position]))
            ++m_position;
    }

    // Can return an empty string without moving; the caller decides whether that is an error.
    std::string readName() {
        const std::size_t start = m_position;
        while (m_position < m_text.size() && isNameByte(m_text[m_position]))
            ++m_position;
        return m_text.substr(start, m_position - start);
    }

    // One element, up to the next separator or the end of the text.
    CZelFPElement parseElement() {
        skipBlanks();
        // The marks are accepted only in this order and directly before the name. "#@a" sets both
        // flags, while "@#a" stops at the second mark as an unexpected character.
        const bool uid = at(kUid);
        if (uid)
            ++m_position;
        const bool reference = at(kReference);
        if (reference)
            ++m_position;

        // Kept so that an empty interface name is reported where it should have begun: position 0
        // for ".a".
        const std::size_t firstStart = m_position;
        std::string first = readName();
        std::string interfaceName;
        std::string fieldName;
        // The first name's role is known only now. In "I.f" the dot makes "I" the interface and
        // "f" the field; in "f" alone the first name is the field and the interface stays empty.
        if (at(kInterfaceEnd)) {
            if (first.empty())
                throwSyntax(m_text, firstStart, "empty interface name", __LINE__);
            interfaceName = std::move(first);
            ++m_position;
            fieldName = readName();
        } else {
            fieldName = std::move(first);
        }
        // Separates a wrong byte from an absent name: "I.@f" reports the mark, while "I./f"
        // reports a missing field name.
        if (fieldName.empty()) {
            if (m_position < m_text.size() && !isBlank(m_text[m_position]) &&
                m_text[m_position] != kSeparator)
                throwSyntax(m_text, m_position, "unexpected " + describe(m_text, m_position),
                            __LINE__);
            throwSyntax(m_text, m_position, "missing field name", __LINE__);
        }

        // Blanks may surround an element but not split it. "a b" fails at position 2 on "b", and
        // "I.f.g" fails at position 3 on the second dot.
        skipBlanks();
        if (m_position < m_text.size() && m_text[m_position] != kSeparator)
            throwSyntax(m_text, m_position, "unexpected " + describe(m_text, m_position), __LINE__);
        return CZelFPElement(CZelString(std::move(fieldName)), CZelString(std::move(interfaceName)),
                             reference, uid);
    }

    // Refers to the caller's string without copying it, so that string must live until parsing
    // ends.
    const std::string& m_text;
    std::size_t m_position = 0;
};

}  // namespace

CZelFieldPath::CZelFieldPath() = default;

CZelFieldPath::CZelFieldPath(const CZelString& text) : m_elements(Parser(text.str()).parse()) {}

CZelFieldPath::CZelFieldPath(const CZelFieldPath& other) = default;

CZelFieldPath& CZelFieldPath::operator=(const CZelFieldPath& other) {
    if (this != &other) {
        // Copying may throw, the swap does not, so a failed copy leaves the current path intact.
        std::vector<CZelFPElement> copy(other.m_elements);
        m_elements.swap(copy);
    }
    return *this;
}

CZelFieldPath& CZelFieldPath::operator=(const CZelString& text) {
    // A syntax error leaves here before the swap, and the path keeps its previous elements.
    std::vector<CZelFPElement> parsed = Parser(text.str()).parse();
    m_elements.swap(parsed);
    return *this;
}

CZelFieldPath::~CZelFieldPath() = default;

CZelString CZelFieldPath::serialize() const {
    CZelString text;
    for (std::size_t i = 0; i < m_elements.size(); ++i) {
        const CZelFPElement& element = m_elements[i];
        if (i > 0)
            text << "/";
        // The uid mark is written here, ahead of the element's own text, because the parser
        // expects it first.
        if (element.m_isUid)
            text << "#";
        text << element.serialize();
    }
    return text;
}

std::size_t CZelFieldPath::size() const noexcept {
    return m_elements.size();
}

bool CZelFieldPath::empty() const noexcept {
    return m_elements.empty();
}

// Valid indexes run from 0 to size() - 1, so an empty path throws for any index. The returned
// reference points into the stored list and must not be used after an assignment to the path.
const CZelFPElement& CZelFieldPath::getElement(std::size_t index) const {
    if (index >= m_elements.size()) {
        const std::string message = "CZelFieldPath::getElement --> index " + std::to_string(index) +
                                    " is out of range for a path of " +
                                    std::to_string(m_elements.size()) + " elements";
        throw CZelException(eZelInvalidArgument, EZelExceptionCode2String(eZelInvalidArgument),
                            message.c_str(), kSourceFile, __LINE__, nullptr);
    }
    return m_elements[index];
}

const std::vector<CZelFPElement>& CZelFieldPath::getElements() const noexcept {
    return m_elements;
}

bool CZelFieldPath::operator==(const CZelFieldPath& other) const {
    // The text form is canonical and writes all four fields of every element.
    return m_elements.size() == other.m_elements.size() && serialize() == other.serialize();
}

}  // namespace nxzel
