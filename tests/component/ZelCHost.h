/* Calls into the module's objects through their tables of virtual operations, as a host written in
 * C does. */
#ifndef ZEL_TESTS_COMPONENT_ZELCHOST_H
#define ZEL_TESTS_COMPONENT_ZELCHOST_H

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Slots 0 to 2 of any interface. */
int32_t zelCQueryInterface(void* object, const void* riid, void** ppv);
unsigned long zelCAddRef(void* object);
unsigned long zelCRelease(void* object);
/* Slots 3 and 4 of a class factory. */
int32_t zelCCreateInstance(void* factory, void* outer, const void* riid, void** ppv);
int32_t zelCLockServer(void* factory, bool lock);

#ifdef __cplusplus
}
#endif

#endif
