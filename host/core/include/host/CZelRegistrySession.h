// The component registry that one host operation works on, open for the operation's duration.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "host/CZelHostNotice.h"
#include "host/CZelServiceError.h"
#include "nxsrvis/nxTypes.h"
#include "nxsrvis/srvRegistry.h"

namespace nxzel::host {

// Makes a registry file the registry of the process: the file given, else
// the default one (ZEL_REGISTRY, else the XDG state folder), and closes it
// again on destruction (srvResetRegistry), so that its journal is folded back
// into the file before the process exits. The registry and its wait hook
// belong to the whole process, so sessions take turns: a session opened on
// one thread while another thread's is open waits until that one is closed
// (a process-wide lock, held from construction to destruction; a thread
// must not open a second session while it holds one). Failures are
// CZelServiceError, with the kind the registry's answer tells
// (zelRegistryFailureKind; eNotFound for a registry that is not there).
// While it is open, a registry call that waits more than a second for
// another connection's lock tells the wait notice so, once per session:
// "waiting for the registry "FILE" held by another connection".
// The kind of a registry failure with result: eConflict for a registry
// another process holds, eBadInput for an argument it refused, eInternal for
// out of memory, else eStoreFailure.
EZelServiceFailure zelRegistryFailureKind(nxRESULT result) noexcept;

class CZelRegistrySession {
  public:
    // eCreate makes a missing file (and, for the default registry, its XDG
    // folders); eExisting refuses a file that does not exist yet (see
    // zelRegistryMissing), for commands that change a registry that must
    // already be there; eReadOnly opens an existing file for reading only
    // and never creates, converts or writes it, for commands that only read.
    enum class EOpen { eCreate, eExisting, eReadOnly };

    // file is the registry file, or nothing for the default one; an empty
    // one is the caller's mistake to refuse. Throws CZelHostError with the
    // registry's message (naming the file) when it cannot be opened or is not
    // a registry; nothing stays open then.
    CZelRegistrySession(const std::optional<std::string>& file, EOpen open,
                        CZelHostNotice waitNotice = {});
    ~CZelRegistrySession();
    CZelRegistrySession(const CZelRegistrySession&) = delete;
    CZelRegistrySession& operator=(const CZelRegistrySession&) = delete;

    // The registry file, as the registry names it.
    const std::string& location() const noexcept { return m_location; }

    // Every record, ordered by identifier text. Throw CZelHostError with the
    // registry's message when the registry cannot be read.
    std::vector<srvClassRecord> classRecords() const;
    std::vector<srvInterfaceRecord> interfaceRecords() const;
    // Both, as of one committed state of the registry (srvListRegistryRecords):
    // a registration or unregistration that another process commits
    // meanwhile is in both or in neither.
    struct CRecords {
        std::vector<srvClassRecord> m_classes;
        std::vector<srvInterfaceRecord> m_interfaces;
    };
    CRecords records() const;

  private:
    void openRegistry(std::optional<std::string> file, EOpen open);

    // This session's turn; released after the destructor has closed the
    // registry.
    std::unique_lock<std::mutex> m_turn;
    std::string m_location;
};

// A registry transaction held around a module's registration walk, so that
// the walk's writes land together or not at all. Begins on construction
// (throws CZelHostError with the registry's message when the registry cannot
// be written or stays locked) and rolls back on destruction unless
// committed. Lives inside a CZelRegistrySession, on the same thread.
class CZelRegistryTransaction {
  public:
    explicit CZelRegistryTransaction(const CZelRegistrySession& registry);
    ~CZelRegistryTransaction();
    CZelRegistryTransaction(const CZelRegistryTransaction&) = delete;
    CZelRegistryTransaction& operator=(const CZelRegistryTransaction&) = delete;

    // Makes the writes durable. Throws CZelHostError when that fails, in
    // which case nothing of them is kept.
    void commit();

  private:
    const CZelRegistrySession& m_registry;
    bool m_open = false;
};

// The registry file (file, or the default one when it is nothing) that an
// operation needing an existing registry would open, when nothing is there
// at all; nothing when something is (which the registry then judges). Throws
// CZelHostError when the default registry cannot be found.
std::optional<std::string> zelRegistryMissing(const std::optional<std::string>& file);

// The registry's message of the calling thread's last failed registry call,
// made safe to print (zelSafeText), or, when it left none, the text of
// result; for SRV_E_REGISTRY_BUSY followed by what to do: wait for the
// other process, then try again.
std::string zelRegistryFailure(nxRESULT result);

}  // namespace nxzel::host
