// The module record, its class-object map and the class-object lookup of a component module.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "nxsrvis/nxIUnknown.h"
#include "nxsrvis/nxTypes.h"
#include "tavo/MtMutex.h"

// Creator of a class factory or of an instance. For a class-factory creator
// pv is the instance creator the new factory is to call; for an instance
// creator pv is the outer object's base interface, or null for a standalone
// object. *ppv must be null on entry and holds one added reference on
// success.
using _nxatlCREATORFUNC = nxRESULT(void* pv, const tag_nxGUID& riid, void** ppv);

// One class of the module. The map is a writable array walked in array order
// up to the first entry whose pclsid is null. Every field is pointer wide.
struct _nxatlOBJMAP_ENTRY {
    const tag_nxGUID* pclsid;
    // Registers (true) or unregisters (false) the class with the module path.
    nxRESULT (*pfnUpdateRegistry)(bool bRegister, const char* szDllPath);
    // The class-factory creator; receives pfnCreateInstance as its pv.
    _nxatlCREATORFUNC* pfnGetClassObject;
    // The instance creator the class factory calls.
    _nxatlCREATORFUNC* pfnCreateInstance;
    // The cached class factory, null until first requested. The map owns one
    // reference to it. Read without a lock (acquire); written only under
    // m_mtxObjMap (release) and by Term.
    std::atomic<nxIUnknown*> pCF;
    // Unused by this module; zero.
    std::uintptr_t dwRegister;
    // A non-null description keeps the class out of the all-classes
    // registration walk.
    const void* (*pfnGetObjectDescription)();
    // Start (true) and stop (false) hooks of the class.
    void (*pfnObjectMain)(bool bStarting);
    nxRESULT (*pfnClassMain)(bool bStarting);
    // Registers (true) or unregisters (false) the interface names of the class.
    nxRESULT (*pfnUpdateInterfaceNames)(bool bRegister);
};
static_assert(std::atomic<nxIUnknown*>::is_always_lock_free);
static_assert(sizeof(std::atomic<nxIUnknown*>) == sizeof(void*));
static_assert(sizeof(_nxatlOBJMAP_ENTRY) == 10 * sizeof(void*));

// One node of the module's termination list, run and freed by Term.
struct _nxatlTERMFUNC_ELEM {
    void (*pfn)(std::uintptr_t dw);
    std::uintptr_t dw;
    _nxatlTERMFUNC_ELEM* pNext;
};

// The module record. A module has exactly one, a static object that is
// constant-initialised (all fields null or zero) before any code of the
// module runs.
//
// The lock count is live objects, class factories referenced from outside
// the map and LockServer(true) calls, from any thread. m_nLockCnt holds the
// factories' and LockServer's units (atomic); the object wrappers count on
// their thread's share (nxatlCComThreadCache, AtlThreadCache.h), so that
// threads creating objects at once do not all write one cache line, and
// GetLockCount of the module's own record adds the shares up. m_mtxObjMap
// serialises the creation of class factories.
struct nxatlCComModule {
    _nxatlOBJMAP_ENTRY* m_pObjMap = nullptr;
    std::atomic<std::int32_t> m_nLockCnt{0};
    MtMutexHandle m_mtxModule = nullptr;
    MtMutexHandle m_mtxObjMap = nullptr;
    _nxatlTERMFUNC_ELEM* m_pTermFuncs = nullptr;

    // Stores the map, zeroes the lock count, creates both recursive mutexes
    // and runs each class's start hooks. E_OUTOFMEMORY when a mutex could not
    // be created (the start hooks still run, so Term stays symmetric).
    nxRESULT Init(_nxatlOBJMAP_ENTRY* pObjMap) noexcept;
    // Releases the map's reference to each cached factory and nulls pCF, runs
    // the stop hooks, destroys both mutexes and runs the termination list.
    nxRESULT Term() noexcept;
    // Appends a callback that Term runs once (last added, first run), under
    // m_mtxModule. E_OUTOFMEMORY when no node can be allocated, E_UNEXPECTED
    // when the mutex cannot be taken; the list is unchanged then.
    nxRESULT AddTermFunc(void (*pfn)(std::uintptr_t dw), std::uintptr_t dw) noexcept;

    // Raise and lower the lock count; return the new value.
    std::int32_t Lock() noexcept { return m_nLockCnt.fetch_add(1, std::memory_order_acq_rel) + 1; }
    std::int32_t Unlock() noexcept {
        return m_nLockCnt.fetch_sub(1, std::memory_order_acq_rel) - 1;
    }
    // m_nLockCnt, and for nxatlModule the threads' shares as well: exact
    // when no thread creates or releases meanwhile.
    std::int32_t GetLockCount() const noexcept;
};
static_assert(offsetof(nxatlCComModule, m_pObjMap) == 0);
static_assert(offsetof(nxatlCComModule, m_nLockCnt) < offsetof(nxatlCComModule, m_mtxModule));
static_assert(offsetof(nxatlCComModule, m_mtxModule) < offsetof(nxatlCComModule, m_mtxObjMap));
static_assert(offsetof(nxatlCComModule, m_mtxObjMap) < offsetof(nxatlCComModule, m_pTermFuncs));

// The module's one record, defined by the module. The object wrappers count
// their lock units on it.
extern nxatlCComModule nxatlModule;

// Init and Term on a record given by address; E_INVALIDARG for a null pM.
nxRESULT NXAtlModuleInit(nxatlCComModule* pM, _nxatlOBJMAP_ENTRY* pObjMap) noexcept;
nxRESULT NXAtlModuleTerm(nxatlCComModule* pM) noexcept;

// Finds the class's map entry, creates and caches its class factory on first
// request (the map keeps that reference) and asks the factory for riid.
// *ppv is null on every failure and holds one added reference on success.
// Any thread: concurrent first requests for one class get the same factory.
nxRESULT NXAtlModuleGetClassObject(nxatlCComModule* pM, const tag_nxGUID& rclsid,
                                   const tag_nxGUID& riid, void** ppv) noexcept;

// Registration walks over the module record's object map. An entry is
// processed when pclsid is null and the entry has no description (its
// pfnGetObjectDescription is null or returns null), or when pclsid is
// non-null and equals the entry's class identifier. Each processed entry has
// its interface names recorded or removed first (that result is ignored),
// then its class. The walks keep no state; any thread may run them, the
// registry serialises its own calls.
//
// Registration: the first negative class result ends the walk and is
// returned; classes processed before it stay registered, nothing is rolled
// back. Otherwise the last processed class's result, or S_OK when no entry
// was processed. E_INVALIDARG for a null pM, E_UNEXPECTED for a record
// without an object map.
nxRESULT NXAtlModuleRegisterServer(nxatlCComModule* pM, const tag_nxGUID* pclsid,
                                   const char* szDllPath) noexcept;
// Unregistration: every processed entry is visited whatever its results,
// with a null module path. S_OK; E_INVALIDARG for a null pM.
nxRESULT NXAtlModuleUnregisterServer(nxatlCComModule* pM, const tag_nxGUID* pclsid) noexcept;

// Records the class identifier with the module path under the location
// values of the component services. pM is not used. A null szDllPath is
// reported as a failed condition and gives E_INVALIDARG, a null clsid gives
// E_INVALIDARG; a failing location request or srvRegisterCLSID returns its
// result (nothing written then), E_OUTOFMEMORY when a text cannot be built.
nxRESULT NXAtlModuleRegisterCLSID(nxatlCComModule* pM, const tag_nxGUID* clsid,
                                  const char* szDllPath) noexcept;
// Removes that record: the result of srvUnregisterCLSID (S_FALSE when there
// was none), or of the location request that failed.
nxRESULT NXAtlModuleUnregisterCLSID(nxatlCComModule* pM, const tag_nxGUID* clsid) noexcept;

// Category mask and level of the component layer's own trace lines.
inline constexpr unsigned long kNXAtlTraceModuleCategory = 0x40000;
inline constexpr unsigned int kNXAtlTraceModuleLevel = 4;

// The component layer's trace hook. It takes a printf-style line and
// discards it: the component layer produces no trace output. Inline, so that
// the hot paths that call it (the class-object lookup) pay nothing for it.
inline __attribute__((format(printf, 3, 4))) void NXAtlModuleTrace(unsigned long /*categoryMask*/,
                                                                   unsigned int /*level*/,
                                                                   const char* /*format*/,
                                                                   ...) noexcept {}
