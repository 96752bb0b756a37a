// The XML helpers and the DOM element iterator, whose construction, tests and assignment the module
// exports.
#pragma once

// Declared with the client library, which defines the iterator's stepping.
#include "nxzelclient/CZelXerces.h"
