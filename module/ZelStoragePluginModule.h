// The module's record, object map and registrar.
#pragma once

#include "srvis/xpcom/xpATL/Atlbase.h"

// The name the module gives itself in its trace lines.
inline constexpr const char kZelStoragePluginModuleName[] = "ZelStoragePluginModule";

// The object map of nxatlModule: CZelFastPass, CZelSubsetDBObject and the
// terminator. Entries cache their class factories in pCF.
extern _nxatlOBJMAP_ENTRY ZelStoragePluginObjectMap[3];

// Ties the module record to the process: its one static instance runs Init
// with the object map during the module's static initialisation and Term
// when the module is unloaded. Holds no data.
class ZelStoragePluginModule__ {
  public:
    ZelStoragePluginModule__() noexcept;
    ~ZelStoragePluginModule__();
    ZelStoragePluginModule__(const ZelStoragePluginModule__&) = delete;
    ZelStoragePluginModule__& operator=(const ZelStoragePluginModule__&) = delete;
};
