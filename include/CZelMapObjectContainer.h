// The map object container and its iterator, whose tables, copying and counting the module exports.
#pragma once

// Declared with the client library, which defines the map operations.
#include "nxzelclient/CZelMapObjContainerIter.h"
#include "nxzelclient/CZelMapObjectContainer.h"
