/* A host's view of the module's interfaces in C: a pointer to a table of functions that take the
 * object first. */
#include "component/ZelCHost.h"

typedef struct nxIClassFactoryC nxIClassFactoryC;

typedef struct nxIClassFactoryVtblC {
    int32_t (*QueryInterface)(nxIClassFactoryC* self, const void* riid, void** ppv);
    unsigned long (*AddRef)(nxIClassFactoryC* self);
    unsigned long (*Release)(nxIClassFactoryC* self);
    int32_t (*CreateInstance)(nxIClassFactoryC* self, void* outer, const void* riid, void** ppv);
    int32_t (*LockServer)(nxIClassFactoryC* self, bool lock);
} nxIClassFactoryVtblC;

struct nxIClassFactoryC {
    const nxIClassFactoryVtblC* lpVtbl;
};

/* Every interface begins with the three slots of the base interface, so the
   factory's table describes them for any object. */
static nxIClassFactoryC* asInterface(void* object) {
    return (nxIClassFactoryC*)object;
}

int32_t zelCQueryInterface(void* object, const void* riid, void** ppv) {
    return asInterface(object)->lpVtbl->QueryInterface(asInterface(object), riid, ppv);
}

unsigned long zelCAddRef(void* object) {
    return asInterface(object)->lpVtbl->AddRef(asInterface(object));
}

unsigned long zelCRelease(void* object) {
    return asInterface(object)->lpVtbl->Release(asInterface(object));
}

int32_t zelCCreateInstance(void* factory, void* outer, const void* riid, void** ppv) {
    return asInterface(factory)->lpVtbl->CreateInstance(asInterface(factory), outer, riid, ppv);
}

int32_t zelCLockServer(void* factory, bool lock) {
    return asInterface(factory)->lpVtbl->LockServer(asInterface(factory), lock);
}
