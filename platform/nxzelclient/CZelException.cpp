// The framework's exception: code, texts, source position and an optional nested exception.
#include "nxzelclient/CZelException.h"

namespace nxzel {

namespace {

// Builds an exception that owns copies of all it is given, so it can outlive the caller's buffers
// and nested exception. The constructor passes its C strings and nested pointer through the two
// helpers, and copying reuses the nested one, so no two exceptions share a nested object. The text
// form is assembled from these members on demand.
std::string textOrEmpty(const char* text) {
    return text != nullptr ? std::string(text) : std::string();
}

// Null stays null, which later means that no cause was recorded. The caller keeps ownership of the
// object it passed.
std::unique_ptr<veskx::CVeskxException> copyNested(const veskx::CVeskxException* nested) {
    return nested != nullptr ? std::make_unique<veskx::CVeskxException>(*nested) : nullptr;
}

}  // namespace

CZelException::CZelException(EZelExceptionCode code, const char* codeText, const char* message,
                             const char* sourceFile, unsigned int line,
                             veskx::CVeskxException* nested)
    : m_code(code),
      m_codeText(textOrEmpty(codeText)),
      m_message(textOrEmpty(message)),
      m_sourceFile(textOrEmpty(sourceFile)),
      m_line(line),
      m_nested(copyNested(nested)) {}

CZelException::CZelException(const CZelException& other)
    : m_code(other.m_code),
      m_codeText(other.m_codeText),
      m_message(other.m_message),
      m_sourceFile(other.m_sourceFile),
      m_line(other.m_line),
      m_nested(copyNested(other.m_nested.get())) {}

CZelException& CZelException::operator=(const CZelException& other) {
    if (this != &other) {
        // The swaps leave the old strings and nested exception in this local, which releases them
        // on return.
        CZelException copy(other);  // all copies first, so a failure changes nothing
        m_code = copy.m_code;
        m_codeText.swap(copy.m_codeText);
        m_message.swap(copy.m_message);
        m_sourceFile.swap(copy.m_sourceFile);
        m_line = copy.m_line;
        m_nested.swap(copy.m_nested);
    }
    return *this;
}

CZelException::~CZelException() = default;

std::string CZelException::getFullDataAsString() const {
    std::string text = "ZEL exception " + std::to_string(static_cast<int>(m_code)) + " (" +
                       m_codeText + "): " + m_message + " [" + m_sourceFile + ":" +
                       std::to_string(m_line) + "]";
    if (m_nested)
        text += "; nested: " + m_nested->ToString().str();
    return text;
}

}  // namespace nxzel
