// Opening and closing of the registry a host operation works on.
#include "host/CZelRegistrySession.h"

#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <optional>
#include <utility>

#include "host/CZelResultText.h"
#include "host/CZelSafeText.h"
#include "host/CZelServiceError.h"
#include "nxsrvis/srvRegistry.h"

namespace nxzel::host {

namespace {

// Whether nothing at all is at path; any other answer (a file, a folder, no
// permission to look) is left to the registry to judge and name.
bool isMissing(const std::string& path) {
    struct stat info {};
    // stat follows symbolic links, so a link whose target is gone also gives ENOENT and counts as
    // missing. An error such as EACCES makes this false, so the caller goes on to open the path.
    return ::stat(path.c_str(), &info) != 0 && errno == ENOENT;
}

// The open session's wait notice, and whether it has been given. The
// registry's hook is a plain function, and one session is open at a time
// (g_sessionTurn).
CZelHostNotice g_waitNotice;
// Each session's constructor sets this back to false, so the notice is given at most once per
// session, however often the registry calls the hook.
std::atomic<bool> g_waitTold{false};

void tellRegistryWait(const std::string& location) {
    // exchange sets the flag and returns its old value in one step: the first call gets false and
    // goes on, a later one gets true and leaves. The flag is set before the notice is given, so a
    // notice that throws is not tried again.
    if (g_waitTold.exchange(true))
        return;
    try {
        tellZelNotice(g_waitNotice, "waiting for the registry \"" + zelSafeText(location) +
                                        "\" held by another connection");
    } catch (...) {
        // The notice is a courtesy; the wait goes on without it.
    }
}

// Held by the open session: one registry session at a time in the process.
std::mutex g_sessionTurn;

}  // namespace

// The kind decides how the failure is reported, while the text comes from zelRegistryFailure.
// Callers pass failed results only: a success code would fall through to eStoreFailure like any
// result not named here.
EZelServiceFailure zelRegistryFailureKind(nxRESULT result) noexcept {
    if (result == SRV_E_REGISTRY_BUSY)
        return EZelServiceFailure::eConflict;
    if (result == E_INVALIDARG)
        return EZelServiceFailure::eBadInput;
    if (result == E_OUTOFMEMORY)
        return EZelServiceFailure::eInternal;
    return EZelServiceFailure::eStoreFailure;
}

// Reads the registry's last error, so call it before another registry call can replace that text.
// This is why openRegistry takes the text before it calls srvResetRegistry.
std::string zelRegistryFailure(nxRESULT result) {
    // The registry's messages quote file paths and stored texts as they are.
    const std::string message = srvGetLastRegistryError();
    // Without a message from the registry, the text is made from the result code alone.
    std::string text = message.empty() ? zelResultText(result) : zelSafeText(message);
    if (result == SRV_E_REGISTRY_BUSY)
        text += " (another process holds the registry: wait until it is done, then try again)";
    return text;
}

// Returns the path that was looked at when nothing is there, and nullopt otherwise. With no file
// given and a default path of "/a/reg" that does not exist, the result is "/a/reg". It opens no
// session and takes no turn; nullopt does not promise that the registry can be opened.
std::optional<std::string> zelRegistryMissing(const std::optional<std::string>& file) {
    std::optional<std::string> path = file;
    if (!path) {
        std::string defaultPath;
        const nxRESULT result = srvGetDefaultRegistryPath(defaultPath);
        if (NX_FAILED(result))
            throw CZelServiceError(zelRegistryFailureKind(result),
                                   "cannot find the registry: " + zelRegistryFailure(result));
        path = defaultPath;
    }
    if (isMissing(*path))
        return path;
    return std::nullopt;
}

// m_turn takes g_sessionTurn before the body runs, so the shared notice, flag and hook are changed
// by one session at a time. A second session waits here until the first is destroyed; a thread
// that already holds one must not open another, as it would wait for itself.
CZelRegistrySession::CZelRegistrySession(const std::optional<std::string>& file, EOpen open,
                                         CZelHostNotice waitNotice)
    : m_turn(g_sessionTurn) {
    g_waitNotice = std::move(waitNotice);
    g_waitTold = false;
    // Set after the notice and the flag are in place, since openRegistry below may already have to
    // wait and call the hook.
    srvSetRegistryWaitHook(&tellRegistryWait);
    try {
        openRegistry(file, open);
    } catch (...) {
        // The destructor does not run for an object whose constructor throws, so the hook and the
        // notice are taken back here. The turn is released as m_turn is destroyed.
        srvSetRegistryWaitHook(nullptr);
        g_waitNotice = nullptr;
        throw;
    }
}

void CZelRegistrySession::openRegistry(std::optional<std::string> path, EOpen open) {
    nxRESULT result = S_OK;
    if (!path) {
        std::string defaultPath;
        result = srvGetDefaultRegistryPath(defaultPath);
        if (NX_FAILED(result))
            throw CZelServiceError(zelRegistryFailureKind(result),
                                   "cannot find the registry: " + zelRegistryFailure(result));
        // With no path given and eCreate, the registry opens its own default and reports where it
        // is; defaultPath is left unused. The other modes go on with defaultPath as if the caller
        // had named it.
        if (open == EOpen::eCreate) {
            // Opening the default registry creates its XDG folders.
            srvResetRegistry();
            result = srvGetRegistryLocation(m_location);
            if (NX_FAILED(result)) {
                const std::string failure = zelRegistryFailure(result);
                srvResetRegistry();
                throw CZelServiceError(zelRegistryFailureKind(result),
                                       "cannot use the registry: " + failure);
            }
            return;
        }
        path = defaultPath;
    }
    // eCreate may make the file. The other writing mode calls the same srvOpenRegistry, so this
    // test is what makes it refuse a registry that is not there.
    if (open != EOpen::eCreate && isMissing(*path)) {
        throw CZelServiceError(EZelServiceFailure::eNotFound,
                               "the registry \"" + zelSafeEcho(*path) +
                                   "\" does not exist: nothing has been registered there");
    }
    result = open == EOpen::eReadOnly ? srvOpenRegistryReadOnly(*path) : srvOpenRegistry(*path);
    if (NX_FAILED(result)) {
        const std::string failure = zelSafeQuoting(zelRegistryFailure(result), *path);
        srvResetRegistry();
        throw CZelServiceError(zelRegistryFailureKind(result),
                               "cannot use the registry: " + failure);
    }
    m_location = *path;
}

// The registry is reset while the hook is still set, and the hook is removed before the notice it
// uses. m_turn is destroyed after this body, so the next session starts only once all three are
// done.
CZelRegistrySession::~CZelRegistrySession() {
    srvResetRegistry();
    srvSetRegistryWaitHook(nullptr);
    g_waitNotice = nullptr;
}

CZelRegistryTransaction::CZelRegistryTransaction(const CZelRegistrySession& registry)
    : m_registry(registry) {
    const nxRESULT result = srvBeginRegistryTransaction();
    if (NX_FAILED(result)) {
        throw CZelServiceError(zelRegistryFailureKind(result),
                               "cannot change the registry \"" +
                                   zelSafeText(m_registry.location()) +
                                   "\": " + zelRegistryFailure(result));
    }
    // Reached only when the begin succeeded. If it failed, the constructor has thrown and no
    // destructor runs, so nothing is rolled back.
    m_open = true;
}

// Leaving the scope without commit(), by an exception or an early return, undoes the changes. The
// rollback's result is not reported.
CZelRegistryTransaction::~CZelRegistryTransaction() {
    if (m_open)
        srvRollbackRegistryTransaction();
}

void CZelRegistryTransaction::commit() {
    // Cleared before the outcome is known, so the destructor does not roll back once a commit has
    // been tried, even when it fails and throws below.
    m_open = false;
    const nxRESULT result = srvCommitRegistryTransaction();
    if (NX_FAILED(result)) {
        throw CZelServiceError(zelRegistryFailureKind(result),
                               "cannot commit the change to the registry \"" +
                                   zelSafeText(m_registry.location()) +
                                   "\": " + zelRegistryFailure(result));
    }
}

std::vector<srvClassRecord> CZelRegistrySession::classRecords() const {
    std::vector<srvClassRecord> records;
    const nxRESULT result = srvListClassRecords(records);
    if (NX_FAILED(result))
        throw CZelServiceError(zelRegistryFailureKind(result),
                               "cannot read the class records: " + zelRegistryFailure(result));
    return records;
}

std::vector<srvInterfaceRecord> CZelRegistrySession::interfaceRecords() const {
    std::vector<srvInterfaceRecord> records;
    const nxRESULT result = srvListInterfaceRecords(records);
    if (NX_FAILED(result))
        throw CZelServiceError(zelRegistryFailureKind(result),
                               "cannot read the interface records: " + zelRegistryFailure(result));
    return records;
}

// Fills both lists with one registry call, where classRecords() and interfaceRecords() make one
// each. A failure throws, so no half-filled result is returned.
CZelRegistrySession::CRecords CZelRegistrySession::records() const {
    CRecords found;
    const nxRESULT result = srvListRegistryRecords(found.m_classes, found.m_interfaces);
    if (NX_FAILED(result))
        throw CZelServiceError(zelRegistryFailureKind(result),
                               "cannot read the registry's records: " + zelRegistryFailure(result));
    return found;
}

}  // namespace nxzel::host
