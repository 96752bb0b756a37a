/* A host written in C that links nothing but the dynamic loader's library: it loads the module,
 * uses both classes, unloads it, and checks after every cycle that the module and every library
 * that arrived with it have left the process.
 *
 * Usage: ZelBareCHost MODULE CYCLES [LIBRARY...]
 * LIBRARY names (for example libtavo.so) are libraries the module brings with it; each must be
 * gone after every cycle as well. With ZEL_CHOST_HOLD=PATH set, the host loads PATH (a library
 * exporting MtMutexLiveCount) before the first cycle and keeps it, and then also checks that the
 * module's stop destroyed every mutex its start made. With ZEL_CHOST_ROUND_TRIP=PATH set, every
 * cycle also loads PATH (a library exporting int zelCHostRoundTrip(void* plugin), which writes,
 * reads and deletes one object through the plugin), calls it with each class's plugin on a thread
 * of its own and unloads it again before the module. The thread ends within the cycle: a library
 * whose thread-local objects have destructors pending (the conversion library's per-thread
 * memory) stays loaded until the thread that made them ends.
 *
 * Prints one line per fault to standard error and exits 1 on the first cycle that shows one;
 * prints "unloaded N cycles" and exits 0 otherwise. After cycle 100 (when there are more) and
 * after the last one it prints "resident KiB after cycle N: K", the process's resident memory
 * as /proc/self/statm gives it, so that a caller can tell whether cycles leave memory behind;
 * with the first it prints "highest resident KiB through cycle 100: K". Line
 * "libstdc++ before the module: yes|no" tells whether the C++ runtime was in the process before the
 * first load. */
#include <dlfcn.h>
#include <pthread.h>
#include <stdbool.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

typedef int32_t nxResultC;

typedef struct {
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];
} nxGuidC;

static const nxGuidC kIidUnknown = {
    0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
static const nxGuidC kIidClassFactory = {
    0x00000001, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
static const nxGuidC kIidStoragePlugin = {
    0x1D8263CA, 0x3572, 0x43E3, {0xA4, 0x86, 0xDC, 0x71, 0xC1, 0x55, 0x96, 0x89}};
static const nxGuidC kClasses[] = {
    {0x8568AEE8, 0xB84B, 0x42AA, {0x8B, 0x98, 0x57, 0xEC, 0xDB, 0x2D, 0xA1, 0x33}},
    {0x4F8C78C5, 0x99C6, 0x4B0C, {0x91, 0x16, 0xD9, 0x39, 0x6B, 0x84, 0xC2, 0xB2}},
};

/* The first five slots of a class factory; every interface starts with the first three. */
typedef struct nxFactoryC nxFactoryC;
typedef struct {
    nxResultC (*QueryInterface)(nxFactoryC* self, const nxGuidC* riid, void** ppv);
    unsigned long (*AddRef)(nxFactoryC* self);
    unsigned long (*Release)(nxFactoryC* self);
    nxResultC (*CreateInstance)(nxFactoryC* self, void* outer, const nxGuidC* riid, void** ppv);
    nxResultC (*LockServer)(nxFactoryC* self, bool lock);
} nxFactoryVtblC;
struct nxFactoryC {
    const nxFactoryVtblC* lpVtbl;
};

/* The entry points take the identifiers by reference, which is a pointer in the C view. */
typedef nxResultC (*GetClassObjectFn)(const nxGuidC* rclsid, const nxGuidC* riid, void** ppv);
typedef nxResultC (*CanUnloadNowFn)(void);
typedef long (*LiveCountFn)(void);
typedef int (*RoundTripFn)(void* plugin);

static bool fail(int cycle, const char* what, const char* detail) {
    fprintf(stderr, "cycle %d: %s%s%s\n", cycle, what, detail ? ": " : "", detail ? detail : "");
    return false;
}

/* The resident memory of the process in KiB, or -1 when /proc/self/statm cannot be read. */
static long residentKiB(void) {
    FILE* statm = fopen("/proc/self/statm", "r");
    if (!statm)
        return -1;
    long size = 0;
    long resident = -1;
    if (fscanf(statm, "%ld %ld", &size, &resident) != 2)
        resident = -1;
    fclose(statm);
    return resident < 0 ? -1 : resident * (sysconf(_SC_PAGESIZE) / 1024);
}

static bool isLoaded(const char* path) {
    void* handle = dlopen(path, RTLD_NOW | RTLD_NOLOAD);
    if (!handle)
        return false;
    dlclose(handle);
    return true;
}

/* A round trip through one plugin, run on a thread of its own. */
typedef struct {
    RoundTripFn roundTrip;
    void* plugin;
    int result;
} RoundTripRun;

static void* runRoundTrip(void* argument) {
    RoundTripRun* run = (RoundTripRun*)argument;
    run->result = run->roundTrip(run->plugin);
    return NULL;
}

static bool roundTripOnThread(RoundTripFn roundTrip, void* plugin) {
    RoundTripRun run = {roundTrip, plugin, 1};
    pthread_t thread;
    if (pthread_create(&thread, NULL, runRoundTrip, &run) != 0)
        return false;
    pthread_join(thread, NULL);
    return run.result == 0;
}

/* Creates each class's object, asks it for the storage-plugin interface, hands that to the round
 * trip when there is one, and releases everything, with a server lock held and given back around
 * the work. The round-trip library, when named, is loaded here and unloaded again. */
static bool useModule(int cycle, void* module, const char* roundTripPath) {
    GetClassObjectFn getClassObject =
        (GetClassObjectFn)(uintptr_t)dlsym(module, "nxDllGetClassObject");
    CanUnloadNowFn canUnloadNow = (CanUnloadNowFn)(uintptr_t)dlsym(module, "nxDllCanUnloadNow");
    if (!getClassObject || !canUnloadNow)
        return fail(cycle, "entry point missing", dlerror());
    void* roundTripLibrary = NULL;
    RoundTripFn roundTrip = NULL;
    if (roundTripPath) {
        roundTripLibrary = dlopen(roundTripPath, RTLD_NOW | RTLD_LOCAL);
        if (!roundTripLibrary)
            return fail(cycle, "cannot load the round-trip library", dlerror());
        roundTrip = (RoundTripFn)(uintptr_t)dlsym(roundTripLibrary, "zelCHostRoundTrip");
        if (!roundTrip)
            return fail(cycle, "the round-trip library has no zelCHostRoundTrip", dlerror());
    }
    for (size_t i = 0; i < sizeof kClasses / sizeof kClasses[0]; ++i) {
        nxFactoryC* factory = NULL;
        if (getClassObject(&kClasses[i], &kIidClassFactory, (void**)&factory) != 0 || !factory)
            return fail(cycle, "nxDllGetClassObject failed", NULL);
        if (factory->lpVtbl->LockServer(factory, true) != 0)
            return fail(cycle, "LockServer(TRUE) failed", NULL);
        nxFactoryC* object = NULL;
        if (factory->lpVtbl->CreateInstance(factory, NULL, &kIidUnknown, (void**)&object) != 0 ||
            !object)
            return fail(cycle, "CreateInstance failed", NULL);
        nxFactoryC* plugin = NULL;
        if (object->lpVtbl->QueryInterface(object, &kIidStoragePlugin, (void**)&plugin) != 0 ||
            !plugin)
            return fail(cycle, "the object has no storage-plugin interface", NULL);
        if (canUnloadNow() == 0)
            return fail(cycle, "nxDllCanUnloadNow is S_OK while objects live", NULL);
        if (roundTrip && !roundTripOnThread(roundTrip, plugin))
            return fail(cycle, "the write and read through the plugin failed", NULL);
        plugin->lpVtbl->Release(plugin);
        object->lpVtbl->Release(object);
        factory->lpVtbl->LockServer(factory, false);
        factory->lpVtbl->Release(factory);
    }
    if (roundTripLibrary && dlclose(roundTripLibrary) != 0)
        return fail(cycle, "dlclose of the round-trip library failed", dlerror());
    if (canUnloadNow() != 0)
        return fail(cycle, "nxDllCanUnloadNow is not S_OK after everything was released", NULL);
    return true;
}

int main(int argc, char** argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: %s MODULE CYCLES [LIBRARY...]\n", argv[0]);
        return 2;
    }
    const char* modulePath = argv[1];
    const int cycles = atoi(argv[2]);

    printf("libstdc++ before the module: %s\n", isLoaded("libstdc++.so.6") ? "yes" : "no");

    LiveCountFn liveCount = NULL;
    const char* holdPath = getenv("ZEL_CHOST_HOLD");
    if (holdPath && *holdPath) {
        void* held = dlopen(holdPath, RTLD_NOW | RTLD_LOCAL);
        if (!held) {
            fprintf(stderr, "cannot load %s: %s\n", holdPath, dlerror());
            return 1;
        }
        /* A C++ function: long MtMutexLiveCount(). */
        liveCount = (LiveCountFn)(uintptr_t)dlsym(held, "_Z16MtMutexLiveCountv");
        if (!liveCount) {
            fprintf(stderr, "%s has no MtMutexLiveCount\n", holdPath);
            return 1;
        }
    }
    const long liveBefore = liveCount ? liveCount() : 0;
    const char* roundTripPath = getenv("ZEL_CHOST_ROUND_TRIP");
    if (roundTripPath && !*roundTripPath)
        roundTripPath = NULL;

    long highestEarly = -1;
    for (int cycle = 0; cycle < cycles; ++cycle) {
        void* module = dlopen(modulePath, RTLD_NOW | RTLD_LOCAL);
        if (!module) {
            fail(cycle, "cannot load the module", dlerror());
            return 1;
        }
        if (liveCount && liveCount() == liveBefore) {
            fail(cycle, "loading did not run the module's start", NULL);
            return 1;
        }
        if (!useModule(cycle, module, roundTripPath))
            return 1;
        if (dlclose(module) != 0) {
            fail(cycle, "dlclose failed", dlerror());
            return 1;
        }
        bool ok = true;
        if (isLoaded(modulePath))
            ok = fail(cycle, "the module is still loaded after dlclose", modulePath);
        if (roundTripPath && isLoaded(roundTripPath))
            ok = fail(cycle, "the round-trip library is still loaded", roundTripPath);
        for (int i = 3; i < argc; ++i) {
            if (isLoaded(argv[i]))
                ok = fail(cycle, "a library that came with the module is still loaded", argv[i]);
        }
        if (liveCount && liveCount() != liveBefore)
            ok = fail(cycle, "the module's stop did not destroy its mutexes", NULL);
        if (!ok)
            return 1;
        const long resident = residentKiB();
        if (cycle < 100 && resident > highestEarly)
            highestEarly = resident;
        if ((cycle + 1 == 100 && cycles > 100) || cycle + 1 == cycles) {
            printf("resident KiB after cycle %d: %ld\n", cycle + 1, resident);
            if (cycle + 1 == 100)
                printf("highest resident KiB through cycle 100: %ld\n", highestEarly);
        }
    }
    printf("unloaded %d cycles\n", cycles);
    return 0;
}
