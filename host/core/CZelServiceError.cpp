// Turning what the core and the framework throw into the object service's one error.
#include "host/CZelServiceError.h"

#include <new>
#include <string_view>

#include "host/CZelObjectXmlError.h"
#include "nxzelclient/CZelException.h"
#include "veskx/CVeskxException.h"

namespace nxzel::host {

namespace {

// Whether a store failure's message tells of another connection's lock:
// the engines' texts for a busy file, a lock wait that ran out, a deadlock
// or a transaction the server could not serialise.
bool toldAsConflict(std::string_view message) {
    // The marks are matched as plain, case-sensitive substrings. A message like: database "a.db"
    // is busy: database is locked, matches the first mark at once. Changing the wording of a
    // store's busy message can therefore change the kind of failure reported.
    for (const std::string_view mark :
         {" is busy", "database is locked", "lock timeout", "deadlock", "could not serialize"}) {
        if (message.find(mark) != std::string_view::npos)
            return true;
    }
    return false;
}

EZelServiceFailure kindOf(const CZelException& e) {
    switch (e.getCode()) {
        case eZelInvalidArgument:
        case eZelNullPointer:
        case eZelUnknownClass:
        case eZelNoSuchField:
        case eZelConversionFailure:
        case eZelXmlFailure:
        case eZelFieldPathSyntax:
            return EZelServiceFailure::eBadInput;
        case eZelObjectNotFound:
            return EZelServiceFailure::eNotFound;
        case eZelOutOfMemory:
            return EZelServiceFailure::eInternal;
        // This one code covers many store failures, so the message alone separates a lock held
        // elsewhere, which is a conflict, from the rest.
        case eZelStoreFailure:
            return toldAsConflict(e.getMessage()) ? EZelServiceFailure::eConflict
                                                  : EZelServiceFailure::eStoreFailure;
        // A code not listed above counts as a store failure; one that tells of bad input needs its
        // own case.
        default:
            return EZelServiceFailure::eStoreFailure;
    }
}

}  // namespace

const char* zelServiceFailureName(EZelServiceFailure kind) noexcept {
    switch (kind) {
        case EZelServiceFailure::eBadInput:
            return "bad input";
        case EZelServiceFailure::eNotFound:
            return "not found";
        case EZelServiceFailure::eConflict:
            return "conflict";
        case EZelServiceFailure::eRefused:
            return "refused";
        case EZelServiceFailure::eStoreFailure:
            return "store failure";
        case EZelServiceFailure::eInterrupted:
            return "interrupted";
        case EZelServiceFailure::eModuleFailure:
            return "module failure";
        case EZelServiceFailure::eOutputFailure:
            return "output failure";
        // Leaves the switch for the return below, which also answers for a value outside the enum.
        case EZelServiceFailure::eInternal:
            break;
    }
    return "internal failure";
}

// Rethrows the failure so that the handlers can sort it by type. They are tried in order, so a
// derived type must stand before its base: std::bad_alloc after std::exception would never be
// reached. The pointer must not be null, as rethrowing a null one is undefined.
CZelServiceError zelServiceErrorOf(std::exception_ptr failure, EZelServiceFailure whenOther) {
    try {
        std::rethrow_exception(std::move(failure));
    } catch (const CZelServiceError& e) {
        // Already the service's error: its kind is kept and whenOther is ignored, so an error may
        // pass through here more than once.
        return e;
    } catch (const CZelObjectXmlError& e) {
        return {EZelServiceFailure::eBadInput, e.what()};
    } catch (const CZelHostError& e) {
        // The only handler that uses whenOther: the caller chooses the kind for this type.
        return {whenOther, e.what()};
    } catch (const CZelException& e) {
        // The full text becomes the message, and the code, source file and line are also kept
        // apart as the cause.
        return {kindOf(e), e.getFullDataAsString(),
                CZelFrameworkCause{e.getCode(), e.getCodeText(), e.getMessage(), e.getSourceFile(),
                                   e.getLine()}};
    } catch (const veskx::CVeskxException& e) {
        return {EZelServiceFailure::eBadInput, e.ToString().str()};
    } catch (const std::bad_alloc&) {
        return {EZelServiceFailure::eInternal, "out of memory"};
    } catch (const std::exception& e) {
        return {EZelServiceFailure::eInternal, e.what()};
    } catch (...) {
        // Something not derived from std::exception was thrown, so there is no text to take from
        // it.
        return {EZelServiceFailure::eInternal, "an exception of unknown type"};
    }
}

}  // namespace nxzel::host
