// The framework client, whose counting, default construction and manager accessors the module
// exports.
#pragma once

// Declared with the client library, which builds the client and its managers.
#include "nxzelclient/CZelClient.h"
