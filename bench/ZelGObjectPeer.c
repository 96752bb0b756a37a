/* A GObject type with one interface, as plainly as GLib's own documentation makes one. */
#include "ZelGObjectPeer.h"

/* GLib reaches this table through a GTypeInterface pointer, so that header must stay the first
   member. The slot stays null until zel_peer_object_storage_init fills it for ZelPeerObject. */
typedef struct _ZelPeerStorageInterface {
    GTypeInterface parent_iface;
    int (*get_object)(gpointer self);
} ZelPeerStorageInterface;

G_DEFINE_INTERFACE(ZelPeerStorage, zel_peer_storage, G_TYPE_OBJECT)

static void zel_peer_storage_default_init(ZelPeerStorageInterface* iface) {
    (void)iface;
}

/* The parent struct comes first, so that one address serves both as this object and as the GObject
   that is created and unreferenced. */
typedef struct _ZelPeerObject {
    GObject parent_instance;
    int count;
} ZelPeerObject;

typedef struct _ZelPeerObjectClass {
    GObjectClass parent_class;
} ZelPeerObjectClass;

/* The cast is unchecked: self must be a ZelPeerObject. */
static int zel_peer_object_get_object(gpointer self) {
    return ((ZelPeerObject*)self)->count;
}

static void zel_peer_object_storage_init(ZelPeerStorageInterface* iface) {
    iface->get_object = zel_peer_object_get_object;
}

G_DEFINE_TYPE_WITH_CODE(ZelPeerObject, zel_peer_object, G_TYPE_OBJECT,
                        G_IMPLEMENT_INTERFACE(zel_peer_storage_get_type(),
                                              zel_peer_object_storage_init))

static void zel_peer_object_class_init(ZelPeerObjectClass* klass) {
    (void)klass;
}

static void zel_peer_object_init(ZelPeerObject* self) {
    self->count = 0;
}
