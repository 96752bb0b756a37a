// Registration of component classes and interface names in the persistent registry.
#pragma once

#include <string>
#include <vector>

#include "nxsrvis/nxTypes.h"
#include "zelPlatformApi.h"

// Result codes of the registry besides E_INVALIDARG (a malformed argument) and
// E_OUTOFMEMORY. Every failure also leaves a message, see
// srvGetLastRegistryError.
//
// The registry file cannot be opened or created (missing folder, a directory,
// no permission).
inline constexpr nxRESULT SRV_E_REGISTRY_OPEN = static_cast<nxRESULT>(0x80041001u);
// The file opens but is not a registry: not a database, a database holding
// other tables, or a registry of a version this library does not read.
inline constexpr nxRESULT SRV_E_REGISTRY_FORMAT = static_cast<nxRESULT>(0x80041002u);
// Reading or writing an open registry failed (disk full, damaged file).
inline constexpr nxRESULT SRV_E_REGISTRY_IO = static_cast<nxRESULT>(0x80041003u);
// Another process held the registry for longer than the wait allows.
inline constexpr nxRESULT SRV_E_REGISTRY_BUSY = static_cast<nxRESULT>(0x80041004u);
// The root key was handed out by a registry that has been reset since.
inline constexpr nxRESULT SRV_E_KEY_CLOSED = static_cast<nxRESULT>(0x80041005u);
// A looked-up class has no record.
inline constexpr nxRESULT SRV_E_NOT_REGISTERED = static_cast<nxRESULT>(0x80041006u);
// A write to a registry opened for reading only, or to a file the process may
// not write.
inline constexpr nxRESULT SRV_E_REGISTRY_READ_ONLY = static_cast<nxRESULT>(0x80041007u);
// A transaction call out of turn: a second begin, or a commit or rollback
// with no transaction open.
inline constexpr nxRESULT SRV_E_TRANSACTION_STATE = static_cast<nxRESULT>(0x80041008u);
// A stored record that cannot be used as it stands (a module path holding a
// NUL byte, which no loader could open as shown).
inline constexpr nxRESULT SRV_E_RECORD_INVALID = static_cast<nxRESULT>(0x80041009u);

// The root key of the open registry. Opaque: it is only handed back to the
// functions below. A key stays valid until the process ends or the registry is
// reset (srvResetRegistry, srvOpenRegistry, srvSetRegistryBackend); using it
// afterwards gives SRV_E_KEY_CLOSED, never a crash.
struct srvRegistryKey;
using srvHKEY = srvRegistryKey*;

// The location values handed to srvRegisterCLSID and srvUnregisterCLSID.
inline constexpr const char* SRV_INPROC_SERVER = "InprocServer";
inline constexpr const char* SRV_CLSID_REGISTRY_PATH = "CLSID";

// One class record: under classPath (normally "CLSID"), the class identifier
// text holds the entry inprocServer (normally "InprocServer") whose value is
// the module path. Identifier texts are written in the form nxStringFromGUID2
// writes; a record that another program stored in another form (lower-case
// hex digits) is listed as stored, and found, replaced and removed by the
// identifier it names, as if it had been written in that form.
struct srvClassRecord {
    std::string clsidText;
    std::string classPath;
    std::string inprocServer;
    std::string modulePath;

    friend bool operator==(const srvClassRecord&, const srvClassRecord&) = default;
};

// One interface record: the interface identifier text and its name.
struct srvInterfaceRecord {
    std::string iidText;
    std::string name;

    friend bool operator==(const srvInterfaceRecord&, const srvInterfaceRecord&) = default;
};

// All functions below may be called from any thread; calls into the registry
// are serialised within the process, and writes of several processes to one
// registry file are serialised by the file's own locking. While a registry
// transaction is open (srvBeginRegistryTransaction), calls from every other
// thread wait until it ends. None of them throws. Each one clears the calling
// thread's last registry error on entry and sets it when it fails.

// Fill the string with the location value and return S_OK; the string is
// untouched on failure.
ZEL_PLATFORM_API nxRESULT srvGetNXCOMInprocServer(std::string& inprocServer);
ZEL_PLATFORM_API nxRESULT srvGetNXCOMClsidRegistryPath(std::string& clsidPath);

// Opens the registry when none is open yet (the default registry, see
// srvGetDefaultRegistryPath) and hands out its root key. The key is owned by
// the library; there is nothing to close. On failure rootKey is set to null.
ZEL_PLATFORM_API nxRESULT srvGetNXCOMRootRegistryKey(srvHKEY& rootKey);

// Records the class identifier under clsidPath with the entry inprocServer
// holding modulePath, replacing an earlier record of the same class, path and
// entry. The module path is stored byte for byte (any bytes but NUL). Returns
// S_OK; E_INVALIDARG for a null or unknown key, an empty path, entry or module
// path, a NUL byte in any text, or a class text that is not an identifier;
// SRV_E_KEY_CLOSED for a stale key; the backend's code when the write fails,
// in which case the registry holds what it held before.
ZEL_PLATFORM_API nxRESULT srvRegisterCLSID(srvHKEY rootKey, const std::string& clsidPath,
                                           const std::string& inprocServer,
                                           const std::string& modulePath,
                                           const std::string& clsidText);

// Removes that record. Returns S_OK when a record was removed and S_FALSE when
// there was none; failures as for srvRegisterCLSID.
ZEL_PLATFORM_API nxRESULT srvUnregisterCLSID(srvHKEY rootKey, const std::string& clsidPath,
                                             const std::string& inprocServer,
                                             const std::string& clsidText);

// Records the interface name under the identifier's text form, replacing an
// earlier name. Opens the default registry when none is open. Returns S_OK;
// E_INVALIDARG for an empty name or one holding a NUL byte; the open or write
// failure otherwise.
ZEL_PLATFORM_API nxRESULT srvRegisterIIDName(const tag_nxGUID& iid, const std::string& name);

// Removes the interface name. S_OK when removed, S_FALSE when there was none.
ZEL_PLATFORM_API nxRESULT srvUnregisterIIDName(const tag_nxGUID& iid);

// Read operations for hosts; each opens the default registry when none is open.
//
// Replace the vector's content with every record, ordered by identifier text;
// the vector is untouched on failure.
ZEL_PLATFORM_API nxRESULT srvListClassRecords(std::vector<srvClassRecord>& records);
ZEL_PLATFORM_API nxRESULT srvListInterfaceRecords(std::vector<srvInterfaceRecord>& records);
// Both listings as of one committed state of the registry, so that a
// registration or unregistration made by another process in one transaction
// is seen whole or not at all; both vectors are untouched on failure.
ZEL_PLATFORM_API nxRESULT srvListRegistryRecords(std::vector<srvClassRecord>& classes,
                                                 std::vector<srvInterfaceRecord>& interfaces);

// Fills modulePath with the module path recorded for the class under "CLSID"
// and "InprocServer". The identifier text may use either case of hex digits.
// Returns S_OK, SRV_E_NOT_REGISTERED when there is no such record,
// SRV_E_RECORD_INVALID when the recorded path holds a NUL byte, E_INVALIDARG
// for a text that is not an identifier, or the read failure; modulePath is
// untouched on failure.
ZEL_PLATFORM_API nxRESULT srvLookupModulePath(const std::string& clsidText,
                                              std::string& modulePath);

// The registry file used when none is named: the value of ZEL_REGISTRY when it
// is set and not empty, else $XDG_STATE_HOME/zel/registry.db when
// XDG_STATE_HOME is an absolute path, else ~/.local/state/zel/registry.db.
// Only the XDG folders are created (mode 0700) when the default registry is
// opened; the folder of a file named by ZEL_REGISTRY must exist. Fails with
// E_FAIL when no home folder is known.
ZEL_PLATFORM_API nxRESULT srvGetDefaultRegistryPath(std::string& path);

// Fills location with what the open registry calls itself (the file path of
// a registry file), opening the default registry when none is open.
ZEL_PLATFORM_API nxRESULT srvGetRegistryLocation(std::string& location);

// Opens (creating it when missing) the registry file at path and makes it the
// registry of the process; earlier root keys are closed. A file that is not a
// registry is left untouched. A file the process may read but not write is
// opened for reading only, as srvOpenRegistryReadOnly does. On failure the
// registry open before stays open and its keys stay valid.
ZEL_PLATFORM_API nxRESULT srvOpenRegistry(const std::string& path);

// Opens the existing registry file at path for reading only and makes it the
// registry of the process, as srvOpenRegistry does. The file is not
// created, converted or written (see srvOpenSqliteRegistryReadOnly for the
// journal files of one in write-ahead-log form): a missing file gives
// SRV_E_REGISTRY_OPEN, an empty
// file is a registry without records, and every write gives
// SRV_E_REGISTRY_READ_ONLY. Works on a file the process may read but not
// write.
ZEL_PLATFORM_API nxRESULT srvOpenRegistryReadOnly(const std::string& path);

// A registry transaction: a host holds one around a module's registration or
// unregistration walk so that the walk's writes land together or not at all.
// Begin opens the registry when none is open and takes the registry file's
// write lock, waiting for other processes as a write does (SRV_E_REGISTRY_BUSY
// when the wait runs out). It belongs to the calling thread: every registry
// write of that thread joins it and sees its own changes, and registry calls
// of other threads wait until it ends; so the owner must end it before it
// waits for another thread that uses the registry. Commit makes the writes
// durable; on failure nothing of them is kept. Rollback drops them.
// Resetting or replacing the registry (srvResetRegistry, srvOpenRegistry,
// srvSetRegistryBackend) from the owning thread rolls it back. A second begin,
// or commit or rollback with none open, gives SRV_E_TRANSACTION_STATE; a
// registry opened read-only gives SRV_E_REGISTRY_READ_ONLY at begin.
ZEL_PLATFORM_API nxRESULT srvBeginRegistryTransaction();
ZEL_PLATFORM_API nxRESULT srvCommitRegistryTransaction();
ZEL_PLATFORM_API nxRESULT srvRollbackRegistryTransaction();

// Told once for each registry call that has waited more than a second for
// another process's lock on a registry file, with the file's path; the call
// goes on waiting afterwards. Runs on the waiting thread inside the registry
// call: it must not throw or call a registry function. Null (the default)
// tells nothing.
using srvRegistryWaitHook = void (*)(const std::string& location);
// Installs hook for the whole process and returns the one before it. Any
// thread.
ZEL_PLATFORM_API srvRegistryWaitHook srvSetRegistryWaitHook(srvRegistryWaitHook hook);

// Closes the registry of the process and its root keys, rolling back an open
// transaction; the next call that needs a registry opens the default one
// again. A host calls this before it exits so that the file's journal is
// folded back into it. Clears the calling thread's last registry error.
ZEL_PLATFORM_API void srvResetRegistry();

// The message of the most recent registry call of the calling thread when it
// failed, naming the registry file where one is involved; empty when that call
// succeeded.
ZEL_PLATFORM_API std::string srvGetLastRegistryError();
