// Marker for inline members of client-library classes that the module exports.
#pragma once

// Some classes have members that the module exports and that the client
// library needs as well (copying and destroying field-path elements, the
// reference counting and destruction of the map containers). Such a member is
// defined inline in its header and carries this marker: every object file that
// includes the header keeps its own copy, with default visibility. So the
// client library links nothing from the module, and the module's own copy is
// the one its export list names.
#define ZEL_MODULE_INLINE __attribute__((used, visibility("default")))
