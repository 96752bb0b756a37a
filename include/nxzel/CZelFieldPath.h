// The field-path element CZelFPElement, whose members the module exports, and the field path.
#pragma once

// Both classes are declared with the client library, which holds field paths
// of elements; the module defines the element's members.
#include "nxzelclient/CZelFieldPath.h"
