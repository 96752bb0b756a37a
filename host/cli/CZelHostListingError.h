// The failure told over lines of zelhost's own, which the host core throws and the front door
// writes.
#pragma once

#include "host/CZelHostListingError.h"
