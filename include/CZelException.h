// The framework's exception, whose default construction the module exports.
#pragma once

// Declared with the client library, which defines the exception's other members.
#include "nxzelclient/CZelException.h"
