// The one error of the object service: what failed, as text, and the kind of failure it was.
#pragma once

#include <exception>
#include <optional>
#include <string>

#include "host/CZelHostError.h"
#include "nxsrvis/nxTypes.h"
#include "nxzelclient/EZelExceptionCode.h"

namespace nxzel::host {

// What kind of failure a service call met, for a front end to answer with
// (an exit code, an HTTP status).
enum class EZelServiceFailure {
    eBadInput,       // the caller's input: a document, an identifier, a schema, a setting
    eNotFound,       // an object, or the database, that is not there
    eConflict,       // another connection holds the database (busy, a lock wait, a deadlock)
    eRefused,        // the plugin refused an object
    eStoreFailure,   // the database could not do its work
    eInterrupted,    // the caller's observer asked the call to stop
    eModuleFailure,  // the module could not be loaded, give its plugin, or be let go
    eOutputFailure,  // the output stream failed
    eInternal,       // anything else (out of memory, an unexpected exception)
};

// "bad input", "not found", ...: the kind as a person reads it.
const char* zelServiceFailureName(EZelServiceFailure kind) noexcept;

// The framework exception behind a failure, kept apart from the message.
struct CZelFrameworkCause {
    EZelExceptionCode m_code = eZelNoError;
    std::string m_codeText;
    std::string m_message;
    std::string m_sourceFile;
    unsigned int m_line = 0;
};

// A storage plugin's refusal: its result and its reporting arguments, as it
// gave them (not yet made safe to print).
struct CZelPluginCause {
    nxRESULT m_result = 0;
    unsigned long m_nErrorCode = 0;
    std::string m_errorParams;
    std::string m_details;
    std::string m_errorText;
};

// A service call that could not do its work. what() is the whole text a
// person is shown (escaped as CZelHostError's is); a failure that a
// CZelException caused carries its code, source file and line in cause(),
// and a plugin's refusal its result and reporting in pluginCause().
class CZelServiceError : public CZelHostError {
  public:
    CZelServiceError(EZelServiceFailure kind, const std::string& message,
                     std::optional<CZelFrameworkCause> cause = std::nullopt)
        : CZelHostError(message), m_eKind(kind), m_cause(std::move(cause)) {}

    CZelServiceError(EZelServiceFailure kind, const std::string& message,
                     CZelPluginCause pluginCause)
        : CZelHostError(message), m_eKind(kind), m_pluginCause(std::move(pluginCause)) {}

    EZelServiceFailure kind() const noexcept { return m_eKind; }
    const std::optional<CZelFrameworkCause>& cause() const noexcept { return m_cause; }
    const std::optional<CZelPluginCause>& pluginCause() const noexcept { return m_pluginCause; }

  private:
    EZelServiceFailure m_eKind;
    std::optional<CZelFrameworkCause> m_cause;
    std::optional<CZelPluginCause> m_pluginCause;
};

// The service error for the exception in flight (call only inside a catch
// block): a CZelServiceError as it is; a CZelException with its full text,
// its cause and the kind its code and message tell; a document's
// CZelObjectXmlError as bad input; any other CZelHostError as whenOther; an
// exception of the runtime's objects with its text; out of memory and
// anything else as eInternal.
CZelServiceError zelServiceErrorOf(
    std::exception_ptr failure, EZelServiceFailure whenOther = EZelServiceFailure::eStoreFailure);

// Runs work; a CZelServiceError (or one derived from it, such as
// CZelHostListingError) leaves as it was thrown, anything else as
// zelServiceErrorOf makes it.
template <class F>
decltype(auto) zelServiceCall(F&& work,
                              EZelServiceFailure whenOther = EZelServiceFailure::eStoreFailure) {
    try {
        return work();
    } catch (const CZelServiceError&) {
        throw;
    } catch (...) {
        throw zelServiceErrorOf(std::current_exception(), whenOther);
    }
}

}  // namespace nxzel::host
