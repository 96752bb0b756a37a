// The framework's exception, thrown and caught by value.
#pragma once

#include <memory>
#include <string>

#include "nxzelclient/EZelExceptionCode.h"
#include "veskx/CVeskxException.h"
#include "zelPlatformApi.h"

namespace nxzel {

class ZEL_PLATFORM_API CZelException {
  public:
    // Defined by the module: code 0, no texts, line 0, nothing nested.
    CZelException();
    // Any pointer may be null; null texts read back as empty. The nested
    // exception, if any, is copied.
    CZelException(EZelExceptionCode code, const char* codeText, const char* message,
                  const char* sourceFile, unsigned int line, veskx::CVeskxException* nested);
    CZelException(const CZelException&);
    CZelException& operator=(const CZelException&);
    virtual ~CZelException();

    EZelExceptionCode getCode() const noexcept { return m_code; }
    const std::string& getCodeText() const noexcept { return m_codeText; }
    const std::string& getMessage() const noexcept { return m_message; }
    const std::string& getSourceFile() const noexcept { return m_sourceFile; }
    unsigned int getLine() const noexcept { return m_line; }
    // The nested exception, or null.
    const veskx::CVeskxException* getNested() const noexcept { return m_nested.get(); }

    // All of the data in one line:
    // "ZEL exception <code> (<code text>): <message> [<source file>:<line>]"
    // followed by "; nested: <nested text>" when there is a nested exception.
    std::string getFullDataAsString() const;

  private:
    EZelExceptionCode m_code;
    std::string m_codeText;
    std::string m_message;
    std::string m_sourceFile;
    unsigned int m_line;
    std::unique_ptr<veskx::CVeskxException> m_nested;
};

}  // namespace nxzel
