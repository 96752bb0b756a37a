// The component registry that one zelhost command works on, open for the command's duration.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "host/CZelHostCommand.h"
#include "nxsrvis/nxTypes.h"
#include "nxsrvis/srvRegistry.h"

namespace nxzel::host {

// Makes a registry file the registry of the process: the file of
// --registry, else the default one (ZEL_REGISTRY, else the XDG state folder),
// and closes it again on destruction (srvResetRegistry), so that its journal
// is folded back into the file before zelhost exits. One per command.
class CZelRegistrySession {
  public:
    // eCreate makes a missing file (and, for the default registry, its XDG
    // folders); eExisting refuses a file that does not exist yet, for
    // commands that only read and must not leave an empty registry behind.
    enum class EOpen { eCreate, eExisting };

    // Throws CZelHostUsageError for an empty --registry, CZelHostError with
    // the registry's message (naming the file) when it cannot be opened or is
    // not a registry.
    CZelRegistrySession(const CZelHostInvocation& invocation, EOpen open);
    ~CZelRegistrySession();
    CZelRegistrySession(const CZelRegistrySession&) = delete;
    CZelRegistrySession& operator=(const CZelRegistrySession&) = delete;

    // The registry file, as the registry names it.
    const std::string& location() const noexcept { return m_location; }

    // Every record, ordered by identifier text. Throw CZelHostError with the
    // registry's message when the registry cannot be read.
    std::vector<srvClassRecord> classRecords() const;
    std::vector<srvInterfaceRecord> interfaceRecords() const;

  private:
    std::string m_location;
};

// The file of --registry, or nothing when the option is not given. Throws
// CZelHostUsageError for an empty one.
std::optional<std::string> zelRegistryOption(const CZelHostInvocation& invocation);

// The registry's message of the calling thread's last failed registry call,
// or, when it left none, the text of result.
std::string zelRegistryFailure(nxRESULT result);

}  // namespace nxzel::host
