// The store behind the registry functions, and the calls that replace it.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "nxsrvis/nxTypes.h"
#include "nxsrvis/srvRegistry.h"
#include "zelPlatformApi.h"

// Where the registry functions keep their records. The functions check every
// argument before they call the backend, so a backend receives non-empty
// location values without NUL bytes and identifier texts in the form
// nxStringFromGUID2 writes. The registry functions never call one backend from
// two threads at once; a backend used directly must be safe for that itself.
//
// Every operation returns a result code, negative on failure; on failure it
// sets error to a message naming the store and the problem, and the store
// holds what it held before.
class ZEL_PLATFORM_API IsrvRegistryBackend {
  public:
    virtual ~IsrvRegistryBackend() = default;

    // Names the store in messages: the file path of a registry file.
    virtual std::string location() const = 0;

    // Inserts the record, or replaces the module path of the record with the
    // same class text, path and entry. S_OK on success.
    virtual nxRESULT putClass(const srvClassRecord& record, std::string& error) = 0;
    // S_OK when a record was removed, S_FALSE when there was none.
    virtual nxRESULT removeClass(const std::string& classPath, const std::string& clsidText,
                                 const std::string& inprocServer, std::string& error) = 0;
    // S_OK with modulePath filled, or S_FALSE (modulePath untouched) when
    // there is no such record.
    virtual nxRESULT findClass(const std::string& classPath, const std::string& clsidText,
                               const std::string& inprocServer, std::string& modulePath,
                               std::string& error) = 0;
    // Replaces the vector's content with every record, ordered by class text,
    // path and entry.
    virtual nxRESULT listClasses(std::vector<srvClassRecord>& records, std::string& error) = 0;

    // Inserts the record or replaces the name kept under its identifier text.
    virtual nxRESULT putInterface(const srvInterfaceRecord& record, std::string& error) = 0;
    // S_OK when a record was removed, S_FALSE when there was none.
    virtual nxRESULT removeInterface(const std::string& iidText, std::string& error) = 0;
    // Replaces the vector's content with every record, ordered by identifier
    // text.
    virtual nxRESULT listInterfaces(std::vector<srvInterfaceRecord>& records,
                                    std::string& error) = 0;

    // Replaces both vectors' content with every record, ordered as above,
    // as of one committed state of the store: a write that changes both
    // tables at once is seen whole or not at all. A backend without a
    // snapshot of its own keeps this default, which lists one table after
    // the other.
    virtual nxRESULT listRecords(std::vector<srvClassRecord>& classes,
                                 std::vector<srvInterfaceRecord>& interfaces, std::string& error) {
        std::vector<srvClassRecord> foundClasses;
        nxRESULT hr = listClasses(foundClasses, error);
        if (NX_SUCCEEDED(hr))
            hr = listInterfaces(interfaces, error);
        if (NX_SUCCEEDED(hr))
            classes = std::move(foundClasses);
        return hr;
    }

    // A transaction that the writes above join until it is committed or
    // rolled back; the registry functions call these for
    // srvBeginRegistryTransaction and its partners, one transaction at a
    // time. A failed commit keeps nothing of the transaction and ends it.
    // A backend without transactions keeps these defaults, which give
    // E_FAIL with a message saying so.
    virtual nxRESULT beginTransaction(std::string& error) {
        error = "registry \"" + location() + "\" does not offer transactions";
        return E_FAIL;
    }
    virtual nxRESULT commitTransaction(std::string& error) { return beginTransaction(error); }
    virtual nxRESULT rollbackTransaction(std::string& error) { return beginTransaction(error); }
};

// Opens the registry file at path, creating the file (not its folder, mode
// 0600) when it is missing, and sets backend to a store on it; backend is
// untouched on failure. Returns S_OK; SRV_E_REGISTRY_OPEN when the file
// cannot be opened, SRV_E_REGISTRY_FORMAT when it is not a registry, its
// pages are damaged (cut short, overwritten) or its schema holds anything
// besides the registry's two tables (a trigger, view, index or table of
// another program; the file is left untouched), or SRV_E_REGISTRY_BUSY;
// error names the file. The store keeps its records in SQLite: each write
// outside a transaction is one immediate transaction that waits for other
// writers up to a bounded time (telling the wait hook after a second); the
// file uses write-ahead logging while the store is open, and the last store
// to close it puts it back in rollback-journal form. A file the process may
// read but not write gives the store of srvOpenSqliteRegistryReadOnly. A
// -journal, -wal or -shm beside the file that belongs to another user than
// root, the file's owner or the process's own is refused before SQLite opens
// the file (SRV_E_REGISTRY_OPEN, naming it): SQLite would take pages from it
// into the registry. So is anything but a regular file (SRV_E_REGISTRY_OPEN,
// "it is a named pipe (FIFO), not a regular file", and so for a socket, a
// device and a folder). Both hold for srvOpenSqliteRegistryReadOnly too.
ZEL_PLATFORM_API nxRESULT srvOpenSqliteRegistry(const std::string& path,
                                                std::shared_ptr<IsrvRegistryBackend>& backend,
                                                std::string& error);

// Opens the existing registry file at path for reading only: the file is
// not written and its journal mode is left as it is, an empty file is a store
// without records, and every write or transaction gives
// SRV_E_REGISTRY_READ_ONLY. Reads are made under SQLite's locks, so each
// sees one committed state: a file in write-ahead-log form is read through
// its -wal and -shm files, which SQLite makes when they are missing and the
// process may make them; when it may not, the open fails
// (SRV_E_REGISTRY_OPEN) with a message that says so. A read that finds the
// file between a writer's switches of its journal form (the header asking
// for a log whose files are not there yet or no longer) is tried again for
// up to a second, so a writer's open or close is waited out. Other failures as for
// srvOpenSqliteRegistry.
ZEL_PLATFORM_API nxRESULT srvOpenSqliteRegistryReadOnly(
    const std::string& path, std::shared_ptr<IsrvRegistryBackend>& backend, std::string& error);

// Makes backend the registry of the process and returns the one before it
// (null when none was open). Earlier root keys are closed; the registry
// functions keep a reference to backend until it is replaced or reset. A null
// backend is the same as srvResetRegistry. An open transaction of the calling
// thread is rolled back on the backend handed back. Any thread; while another
// thread's transaction is open, it waits until that ends.
ZEL_PLATFORM_API std::shared_ptr<IsrvRegistryBackend> srvSetRegistryBackend(
    std::shared_ptr<IsrvRegistryBackend> backend);
