// The registry's operations that every front end calls: a module's registration, its removal, and
// the records as they stand.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "host/CZelHostNotice.h"
#include "host/CZelRegistrySession.h"
#include "nxsrvis/nxTypes.h"
#include "nxsrvis/srvRegistry.h"

namespace nxzel::host {

// Which registry an operation works on. Each operation opens it as the
// registry of the process (CZelRegistrySession) for its own duration, and
// the operations of one process take turns under the session's process-wide
// lock: any thread may call them, and a call waits while another thread's
// is running. Every failure is a CZelServiceError (a CZelHostListingError
// when records are listed below the message): eNotFound for a registry or
// module file that is not there, eBadInput for a file that is not a
// component module, eConflict for a registry another process holds or
// classes registered from another file, eModuleFailure for a module's
// registration walk that failed, eStoreFailure for a registry that cannot be
// read or written.
struct CZelRegistrySettings {
    std::optional<std::string> m_registry;  // the registry file; nothing for the default one
    CZelHostNotice m_waitNotice;            // told once when a call waits for another process
};

// What a registration recorded.
struct CZelRegistration {
    std::string m_location;                        // the registry file, as the registry names it
    nxRESULT m_result = S_OK;                      // what nxDllRegisterServer answered
    std::vector<srvClassRecord> m_classes;         // the classes recorded under the module's path
    std::vector<srvInterfaceRecord> m_interfaces;  // every interface name in the registry
};

// Registers the module at modulePath (an absolute path, the one recorded)
// into the registry. The module's registration walk runs inside one
// registry transaction, and what it wrote is read back before it is kept:
// a walk that fails or that leaves a record naming another module leaves the
// registry as it was. Throws CZelServiceError naming the module, the registry
// and the failure; a file that is not a component module is refused before
// any registry is opened or made.
CZelRegistration registerZelModule(const std::string& modulePath,
                                   const CZelRegistrySettings& settings);

struct CZelUnregisterSettings : CZelRegistrySettings {
    // Unregister even when the module's classes are recorded under another
    // file than modulePath.
    bool m_bForce = false;
};

// What an unregistration removed.
struct CZelUnregistration {
    enum class EOutcome {
        eNoRegistry,         // no registry file is there; none was made
        eNothingRegistered,  // the registry could not be changed, but held nothing of the module
        eUnregistered,       // the walk ran and was kept; the removed lists may be empty
    };
    EOutcome m_eOutcome = EOutcome::eUnregistered;
    std::string m_location;    // the registry file
    nxRESULT m_result = S_OK;  // what nxDllUnregisterServer answered (eUnregistered)
    std::vector<srvClassRecord> m_removedClasses;
    std::vector<srvInterfaceRecord> m_removedInterfaces;
};

// Unregisters the module at modulePath. The module's walk removes its
// classes whatever file they are recorded under, so when they are recorded
// under another file than modulePath the call names that file and changes
// nothing, unless m_bForce is set. The walk runs in one transaction and is
// all or nothing: one that leaves part of the module registered is rolled
// back. Throws CZelServiceError, or CZelHostListingError with the records still
// registered below the message; the registry is unchanged then.
CZelUnregistration unregisterZelModule(const std::string& modulePath,
                                       const CZelUnregisterSettings& settings);

// Every record of the registry as of one committed state, and its file.
struct CZelRegistryContents {
    std::string m_location;
    CZelRegistrySession::CRecords m_records;
};

// Reads the registry without creating, converting or writing it. Throws
// CZelServiceError when it does not exist or cannot be read.
CZelRegistryContents readZelRegistry(const CZelRegistrySettings& settings);

}  // namespace nxzel::host
