// The vector object container, whose casts, default construction and destruction the module
// exports.
#pragma once

// Declared with the client library, which defines the container's other members.
#include "nxzelclient/CZelVectObjectContainer.h"
