/* The peer of object creation: a GObject type that implements one interface. */
#pragma once

#include <glib-object.h>

G_BEGIN_DECLS

/* The type of the peer object; registered on first use. */
GType zel_peer_object_get_type(void);

G_END_DECLS
