// The registry functions: argument checks, the process's open registry and its root keys.
#include "nxsrvis/srvRegistry.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <unordered_set>
#include <utility>
#include <vector>

#include "nxsrvis/nxGUIDString.h"
#include "nxsrvis/srvRegistryBackend.h"

// A root key: the backend it was handed out for, null once the registry has
// been reset.
struct srvRegistryKey {
    std::shared_ptr<IsrvRegistryBackend> m_backend;
};

namespace {

// The open registry of the process. Keys are kept for the life of the process
// so that a stale handle is recognised instead of being dereferenced after
// it has been freed; one small object per reset.
struct CsrvRegistryState {
    std::mutex m_mutex;
    srvRegistryKey* m_current = nullptr;
    std::vector<std::unique_ptr<srvRegistryKey>> m_keys;
    std::unordered_set<const srvRegistryKey*> m_known;
    // The thread whose transaction is open on the current backend; every
    // other thread waits on m_idle until it ends.
    std::optional<std::thread::id> m_transactionOwner;
    std::condition_variable m_idle;
};

// Never destroyed, so that registry calls made by other static destructors
// at exit still find it.
CsrvRegistryState& registryState() {
    static auto* state = new CsrvRegistryState;
    return *state;
}

thread_local std::string t_lastError;

// The state's mutex, once no other thread's transaction is open.
std::unique_lock<std::mutex> lockRegistry(CsrvRegistryState& state) {
    std::unique_lock lock(state.m_mutex);
    const std::thread::id self = std::this_thread::get_id();
    state.m_idle.wait(
        lock, [&] { return !state.m_transactionOwner || *state.m_transactionOwner == self; });
    return lock;
}

// Ends the open transaction's ownership and wakes the waiting threads.
// Called with the state's mutex held.
void endTransaction(CsrvRegistryState& state) noexcept {
    state.m_transactionOwner.reset();
    state.m_idle.notify_all();
}

std::string quoted(const std::string& text) {
    return "\"" + text + "\"";
}

nxRESULT fail(nxRESULT hr, std::string message) {
    t_lastError = std::move(message);
    return hr;
}

// For the exception handlers: keeps the message when it can be built and an
// empty one when memory is short, but never throws.
nxRESULT failQuietly(nxRESULT hr, const char* function, const char* what) noexcept {
    try {
        t_lastError = std::string(function) + ": " + what;
    } catch (...) {
        t_lastError.clear();
    }
    return hr;
}

// Runs body, turning exceptions into result codes: nothing escapes to the
// caller, which only expects a result code.
template <class F>
nxRESULT guarded(const char* function, F&& body) noexcept {
    try {
        t_lastError.clear();
        return body();
    } catch (const std::bad_alloc&) {
        return failQuietly(E_OUTOFMEMORY, function, "out of memory");
    } catch (const std::exception& e) {
        return failQuietly(E_FAIL, function, e.what());
    } catch (...) {
        return failQuietly(E_FAIL, function, "unexpected failure");
    }
}

bool hasNul(const std::string& text) {
    return text.find('\0') != std::string::npos;
}

// A location value: not empty, no NUL byte.
nxRESULT checkName(const char* function, const char* what, const std::string& text) {
    if (text.empty())
        return fail(E_INVALIDARG, std::string(function) + ": the " + what + " is empty");
    if (hasNul(text)) {
        return fail(E_INVALIDARG, std::string(function) + ": the " + what + " holds a NUL byte");
    }
    return S_OK;
}

std::string guidText(const tag_nxGUID& guid) {
    char buffer[39] = {};
    nxStringFromGUID2(guid, buffer, static_cast<int>(sizeof buffer));
    return buffer;
}

// The identifier text in the one form the registry keeps, whatever the case
// of its hex digits.
nxRESULT canonicalIdentifier(const char* function, const std::string& text, std::string& out) {
    std::optional<tag_nxGUID> guid;
    if (!hasNul(text))
        guid = nxGUIDFromString(text);
    if (!guid) {
        return fail(E_INVALIDARG,
                    std::string(function) + ": " + quoted(text) + " is not an identifier text");
    }
    // A text that parses is in the written form unless it holds a lower-case
    // hex digit (the form differs from the others only in their case): it is
    // then taken as it is instead of being written anew.
    bool lowerCaseHex = false;
    for (const char c : text)
        lowerCaseHex |= static_cast<unsigned char>(c - 'a') < 6;
    out = lowerCaseHex ? guidText(*guid) : text;
    return S_OK;
}

nxRESULT backendFailure(const char* function, nxRESULT hr, std::string error,
                        const IsrvRegistryBackend& backend) {
    if (!NX_FAILED(hr))
        return hr;
    if (error.empty()) {
        char code[16];
        std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(hr));
        error = std::string(function) + " failed on registry " + quoted(backend.location()) + " (" +
                code + ")";
    }
    return fail(hr, std::move(error));
}

// Makes backend current under a new key; earlier keys are closed. Called with
// the state's mutex held.
std::shared_ptr<IsrvRegistryBackend> install(CsrvRegistryState& state,
                                             std::shared_ptr<IsrvRegistryBackend> backend) {
    // Allocate first: a failure leaves the registry as it was. A set entry
    // is a node of its own that reserving does not provide, so the new key
    // is entered before anything else changes.
    std::unique_ptr<srvRegistryKey> key;
    if (backend) {
        key = std::make_unique<srvRegistryKey>();
        state.m_keys.reserve(state.m_keys.size() + 1);
        state.m_known.insert(key.get());
    }
    std::shared_ptr<IsrvRegistryBackend> previous;
    if (state.m_current) {
        previous = std::move(state.m_current->m_backend);
        state.m_current = nullptr;
    }
    if (state.m_transactionOwner) {
        // The replaced backend may live on with its caller: its transaction
        // ends here, with nothing kept.
        std::string ignored;
        if (previous)
            previous->rollbackTransaction(ignored);
        endTransaction(state);
    }
    if (backend) {
        key->m_backend = std::move(backend);
        state.m_current = key.get();
        state.m_keys.push_back(std::move(key));  // cannot throw after the reserve
    }
    return previous;
}

bool isAbsolute(const char* path) {
    return path && path[0] == '/';
}

// Creates each missing folder of path (mode 0700).
bool makeFolders(const std::string& path, std::string& error) {
    for (std::size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        std::string folder = path.substr(0, slash);
        if (!folder.empty() && ::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
            int mkdirError = errno;
            struct stat info {};
            if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
                error = "cannot create folder " + quoted(folder) + ": " + std::strerror(mkdirError);
                return false;
            }
        }
        if (slash == std::string::npos)
            return true;
    }
}

// The default registry's file and, when it lies in the XDG state folder, the
// folder that has to exist first.
nxRESULT defaultRegistry(std::string& path, std::string& folder) {
    const char* named = std::getenv("ZEL_REGISTRY");
    if (named && *named) {
        path = named;
        folder.clear();
        return S_OK;
    }
    std::string state;
    const char* xdg = std::getenv("XDG_STATE_HOME");
    if (isAbsolute(xdg)) {
        state = xdg;
    } else {
        const char* home = std::getenv("HOME");
        if (!isAbsolute(home)) {
            const passwd* entry = ::getpwuid(::getuid());
            home = entry ? entry->pw_dir : nullptr;
        }
        if (!isAbsolute(home)) {
            return fail(E_FAIL,
                        "no registry file is named (ZEL_REGISTRY) and no home folder is known");
        }
        state = std::string(home) + "/.local/state";
    }
    while (state.size() > 1 && state.back() == '/')
        state.pop_back();
    folder = state + "/zel";
    path = folder + "/registry.db";
    return S_OK;
}

// The current key, opening the default registry when none is open. Called
// with the state's mutex held.
nxRESULT currentKey(CsrvRegistryState& state, srvRegistryKey*& key) {
    if (state.m_current) {
        key = state.m_current;
        return S_OK;
    }
    std::string path;
    std::string folder;
    nxRESULT hr = defaultRegistry(path, folder);
    if (NX_FAILED(hr))
        return hr;
    std::string error;
    if (!folder.empty() && !makeFolders(folder, error)) {
        return fail(SRV_E_REGISTRY_OPEN, "cannot open registry " + quoted(path) + ": " + error);
    }
    std::shared_ptr<IsrvRegistryBackend> backend;
    hr = srvOpenSqliteRegistry(path, backend, error);
    if (NX_FAILED(hr))
        return fail(hr, std::move(error));
    install(state, std::move(backend));
    key = state.m_current;
    return S_OK;
}

// The backend behind a key handed in by a caller.
nxRESULT keyBackend(const CsrvRegistryState& state, const char* function, srvHKEY rootKey,
                    IsrvRegistryBackend*& backend) {
    if (!rootKey)
        return fail(E_INVALIDARG, std::string(function) + ": the root key is null");
    if (!state.m_known.count(rootKey)) {
        return fail(E_INVALIDARG, std::string(function) + ": the root key is not a registry key");
    }
    if (!rootKey->m_backend) {
        return fail(SRV_E_KEY_CLOSED,
                    std::string(function) + ": the root key belongs to a registry closed since");
    }
    backend = rootKey->m_backend.get();
    return S_OK;
}

// Runs op on the current registry's backend (opening the default registry
// when none is open) under the state's mutex, and turns a failure into the
// last error: op's own message, or one naming the function and the registry.
template <class F>
nxRESULT onCurrentBackend(const char* function, F&& op) {
    CsrvRegistryState& state = registryState();
    auto lock = lockRegistry(state);
    srvRegistryKey* key = nullptr;
    nxRESULT hr = currentKey(state, key);
    if (NX_FAILED(hr))
        return hr;
    std::string error;
    hr = op(*key->m_backend, error);
    return backendFailure(function, hr, std::move(error), *key->m_backend);
}

}  // namespace

nxRESULT srvGetNXCOMInprocServer(std::string& inprocServer) {
    return guarded("srvGetNXCOMInprocServer", [&] {
        inprocServer = SRV_INPROC_SERVER;
        return S_OK;
    });
}

nxRESULT srvGetNXCOMClsidRegistryPath(std::string& clsidPath) {
    return guarded("srvGetNXCOMClsidRegistryPath", [&] {
        clsidPath = SRV_CLSID_REGISTRY_PATH;
        return S_OK;
    });
}

nxRESULT srvGetNXCOMRootRegistryKey(srvHKEY& rootKey) {
    rootKey = nullptr;
    return guarded("srvGetNXCOMRootRegistryKey", [&] {
        CsrvRegistryState& state = registryState();
        auto lock = lockRegistry(state);
        srvRegistryKey* key = nullptr;
        nxRESULT hr = currentKey(state, key);
        if (NX_SUCCEEDED(hr))
            rootKey = key;
        return hr;
    });
}

nxRESULT srvRegisterCLSID(srvHKEY rootKey, const std::string& clsidPath,
                          const std::string& inprocServer, const std::string& modulePath,
                          const std::string& clsidText) {
    constexpr const char* kFunction = "srvRegisterCLSID";
    return guarded(kFunction, [&] {
        srvClassRecord record;
        nxRESULT hr = checkName(kFunction, "class path", clsidPath);
        if (NX_SUCCEEDED(hr))
            hr = checkName(kFunction, "server entry", inprocServer);
        if (NX_SUCCEEDED(hr))
            hr = checkName(kFunction, "module path", modulePath);
        if (NX_SUCCEEDED(hr))
            hr = canonicalIdentifier(kFunction, clsidText, record.clsidText);
        if (NX_FAILED(hr))
            return hr;
        record.classPath = clsidPath;
        record.inprocServer = inprocServer;
        record.modulePath = modulePath;

        CsrvRegistryState& state = registryState();
        auto lock = lockRegistry(state);
        IsrvRegistryBackend* backend = nullptr;
        hr = keyBackend(state, kFunction, rootKey, backend);
        if (NX_FAILED(hr))
            return hr;
        std::string error;
        hr = backend->putClass(record, error);
        return backendFailure(kFunction, hr, std::move(error), *backend);
    });
}

nxRESULT srvUnregisterCLSID(srvHKEY rootKey, const std::string& clsidPath,
                            const std::string& inprocServer, const std::string& clsidText) {
    constexpr const char* kFunction = "srvUnregisterCLSID";
    return guarded(kFunction, [&] {
        std::string canonical;
        nxRESULT hr = checkName(kFunction, "class path", clsidPath);
        if (NX_SUCCEEDED(hr))
            hr = checkName(kFunction, "server entry", inprocServer);
        if (NX_SUCCEEDED(hr))
            hr = canonicalIdentifier(kFunction, clsidText, canonical);
        if (NX_FAILED(hr))
            return hr;

        CsrvRegistryState& state = registryState();
        auto lock = lockRegistry(state);
        IsrvRegistryBackend* backend = nullptr;
        hr = keyBackend(state, kFunction, rootKey, backend);
        if (NX_FAILED(hr))
            return hr;
        std::string error;
        hr = backend->removeClass(clsidPath, canonical, inprocServer, error);
        return backendFailure(kFunction, hr, std::move(error), *backend);
    });
}

nxRESULT srvRegisterIIDName(const tag_nxGUID& iid, const std::string& name) {
    constexpr const char* kFunction = "srvRegisterIIDName";
    return guarded(kFunction, [&] {
        nxRESULT hr = checkName(kFunction, "interface name", name);
        if (NX_FAILED(hr))
            return hr;
        srvInterfaceRecord record{guidText(iid), name};
        return onCurrentBackend(kFunction, [&](IsrvRegistryBackend& backend, std::string& error) {
            return backend.putInterface(record, error);
        });
    });
}

nxRESULT srvUnregisterIIDName(const tag_nxGUID& iid) {
    constexpr const char* kFunction = "srvUnregisterIIDName";
    return guarded(kFunction, [&] {
        std::string text = guidText(iid);
        return onCurrentBackend(kFunction, [&](IsrvRegistryBackend& backend, std::string& error) {
            return backend.removeInterface(text, error);
        });
    });
}

nxRESULT srvListClassRecords(std::vector<srvClassRecord>& records) {
    constexpr const char* kFunction = "srvListClassRecords";
    return guarded(kFunction, [&] {
        return onCurrentBackend(kFunction, [&](IsrvRegistryBackend& backend, std::string& error) {
            std::vector<srvClassRecord> found;
            nxRESULT hr = backend.listClasses(found, error);
            if (NX_SUCCEEDED(hr))
                records = std::move(found);
            return hr;
        });
    });
}

nxRESULT srvListInterfaceRecords(std::vector<srvInterfaceRecord>& records) {
    constexpr const char* kFunction = "srvListInterfaceRecords";
    return guarded(kFunction, [&] {
        return onCurrentBackend(kFunction, [&](IsrvRegistryBackend& backend, std::string& error) {
            std::vector<srvInterfaceRecord> found;
            nxRESULT hr = backend.listInterfaces(found, error);
            if (NX_SUCCEEDED(hr))
                records = std::move(found);
            return hr;
        });
    });
}

nxRESULT srvListRegistryRecords(std::vector<srvClassRecord>& classes,
                                std::vector<srvInterfaceRecord>& interfaces) {
    constexpr const char* kFunction = "srvListRegistryRecords";
    return guarded(kFunction, [&] {
        return onCurrentBackend(kFunction, [&](IsrvRegistryBackend& backend, std::string& error) {
            std::vector<srvClassRecord> foundClasses;
            std::vector<srvInterfaceRecord> foundInterfaces;
            nxRESULT hr = backend.listRecords(foundClasses, foundInterfaces, error);
            if (NX_SUCCEEDED(hr)) {
                classes = std::move(foundClasses);
                interfaces = std::move(foundInterfaces);
            }
            return hr;
        });
    });
}

nxRESULT srvLookupModulePath(const std::string& clsidText, std::string& modulePath) {
    constexpr const char* kFunction = "srvLookupModulePath";
    return guarded(kFunction, [&] {
        std::string canonical;
        nxRESULT hr = canonicalIdentifier(kFunction, clsidText, canonical);
        if (NX_FAILED(hr))
            return hr;
        return onCurrentBackend(kFunction, [&](IsrvRegistryBackend& backend, std::string& error) {
            std::string path;
            const nxRESULT found = backend.findClass(SRV_CLSID_REGISTRY_PATH, canonical,
                                                     SRV_INPROC_SERVER, path, error);
            if (found == S_FALSE) {
                error =
                    "class " + canonical + " is not registered in " + quoted(backend.location());
                return SRV_E_NOT_REGISTERED;
            }
            if (found == S_OK && hasNul(path)) {
                // A loader would open the file named by the part before the
                // NUL, which is not the module that was recorded.
                error = "the module path recorded for class " + canonical + " in " +
                        quoted(backend.location()) +
                        " holds a NUL byte, so no file can be loaded for it as recorded";
                return SRV_E_RECORD_INVALID;
            }
            if (NX_SUCCEEDED(found))
                modulePath = std::move(path);
            return found;
        });
    });
}

nxRESULT srvGetDefaultRegistryPath(std::string& path) {
    return guarded("srvGetDefaultRegistryPath", [&] {
        std::string file;
        std::string folder;
        nxRESULT hr = defaultRegistry(file, folder);
        if (NX_SUCCEEDED(hr))
            path = std::move(file);
        return hr;
    });
}

nxRESULT srvGetRegistryLocation(std::string& location) {
    return guarded("srvGetRegistryLocation", [&] {
        CsrvRegistryState& state = registryState();
        auto lock = lockRegistry(state);
        srvRegistryKey* key = nullptr;
        nxRESULT hr = currentKey(state, key);
        if (NX_SUCCEEDED(hr))
            location = key->m_backend->location();
        return hr;
    });
}

namespace {

// Opens a registry file with open and makes it the process's registry.
template <class F>
nxRESULT openRegistryWith(const char* function, F&& open) {
    return guarded(function, [&] {
        // Opened outside the lock: a file busy with other processes does not
        // hold up the threads using the current registry.
        std::shared_ptr<IsrvRegistryBackend> backend;
        std::string error;
        nxRESULT hr = open(backend, error);
        if (NX_FAILED(hr))
            return fail(hr, std::move(error));
        CsrvRegistryState& state = registryState();
        std::shared_ptr<IsrvRegistryBackend> previous;
        {
            auto lock = lockRegistry(state);
            previous = install(state, std::move(backend));
        }
        return S_OK;  // previous is closed here, outside the lock
    });
}

// Runs op on the current backend for a transaction call, which must be made
// (begin) or not be made (commit, rollback) while the caller's transaction
// is open.
template <class F>
nxRESULT transactionCall(const char* function, bool beginning, F&& op) {
    return guarded(function, [&] {
        CsrvRegistryState& state = registryState();
        auto lock = lockRegistry(state);
        if (beginning == state.m_transactionOwner.has_value()) {
            return fail(SRV_E_TRANSACTION_STATE,
                        std::string(function) + ": " +
                            (beginning ? "this thread's registry transaction is already open"
                                       : "no registry transaction is open in this thread"));
        }
        srvRegistryKey* key = nullptr;
        nxRESULT hr = currentKey(state, key);
        if (NX_FAILED(hr))
            return hr;
        std::string error;
        hr = op(*key->m_backend, error);
        if (beginning && NX_SUCCEEDED(hr))
            state.m_transactionOwner = std::this_thread::get_id();
        if (!beginning)
            endTransaction(state);
        return backendFailure(function, hr, std::move(error), *key->m_backend);
    });
}

}  // namespace

nxRESULT srvOpenRegistry(const std::string& path) {
    return openRegistryWith("srvOpenRegistry", [&](auto& backend, std::string& error) {
        return srvOpenSqliteRegistry(path, backend, error);
    });
}

nxRESULT srvOpenRegistryReadOnly(const std::string& path) {
    return openRegistryWith("srvOpenRegistryReadOnly", [&](auto& backend, std::string& error) {
        return srvOpenSqliteRegistryReadOnly(path, backend, error);
    });
}

nxRESULT srvBeginRegistryTransaction() {
    return transactionCall("srvBeginRegistryTransaction", true,
                           [](IsrvRegistryBackend& backend, std::string& error) {
                               return backend.beginTransaction(error);
                           });
}

nxRESULT srvCommitRegistryTransaction() {
    return transactionCall("srvCommitRegistryTransaction", false,
                           [](IsrvRegistryBackend& backend, std::string& error) {
                               return backend.commitTransaction(error);
                           });
}

nxRESULT srvRollbackRegistryTransaction() {
    return transactionCall("srvRollbackRegistryTransaction", false,
                           [](IsrvRegistryBackend& backend, std::string& error) {
                               return backend.rollbackTransaction(error);
                           });
}

std::shared_ptr<IsrvRegistryBackend> srvSetRegistryBackend(
    std::shared_ptr<IsrvRegistryBackend> backend) {
    CsrvRegistryState& state = registryState();
    auto lock = lockRegistry(state);
    return install(state, std::move(backend));
}

void srvResetRegistry() {
    t_lastError.clear();
    CsrvRegistryState& state = registryState();
    std::shared_ptr<IsrvRegistryBackend> previous;
    {
        auto lock = lockRegistry(state);
        previous = install(state, nullptr);
    }
}

std::string srvGetLastRegistryError() {
    return t_lastError;
}
