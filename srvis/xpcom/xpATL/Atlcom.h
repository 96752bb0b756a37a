// Interface maps, the class factory, the standalone and aggregated object wrappers and their
// creators.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>

#include "nxsrvis/NXAssert.h"
#include "nxsrvis/nxIClassFactory.h"
#include "nxsrvis/nxIUnknown.h"
#include "nxsrvis/nxTypes.h"
#include "nxsrvis/nxatlCComObjectRoot.h"
#include "srvis/xpcom/xpATL/AtlThreadCache.h"
#include "srvis/xpcom/xpATL/Atlbase.h"

// ---------------------------------------------------------------------------
// Interface maps

// An interface-map function: answers riid for the object at pThis, with dw
// the argument of its map entry.
using _nxatlCREATORARGFUNC = nxRESULT(void* pThis, const tag_nxGUID& riid, void** ppv,
                                      std::uintptr_t dw);

// One entry of an interface map, a static constant array ended by an entry
// whose pFunc is null.
//  - piid: the identifier the entry answers, or null for an entry tried for
//    every identifier.
//  - dw: for a simple entry the interface's offset from the object's start,
//    otherwise the argument of pFunc.
//  - pFunc: _NXATL_SIMPLEMAPENTRY, or a function called as
//    pFunc(pThis, riid, ppv, dw).
struct _nxatlINTMAP_ENTRY {
    const tag_nxGUID* piid;
    std::uintptr_t dw;
    _nxatlCREATORARGFUNC* pFunc;
};

// Marks an entry whose interface lies at offset dw of the object.
#define _NXATL_SIMPLEMAPENTRY (reinterpret_cast<_nxatlCREATORARGFUNC*>(std::uintptr_t{1}))

// Offset of the Base subobject within a Derived object. Works on a dummy
// address, so no object is needed and none is touched. Written as an
// expression, not a call, so that the compiler folds it to a constant: an
// interface map built with it is laid out at build time (a static constant,
// read without a guard), and the creators see its entries as constants.
// NOLINTBEGIN(bugprone-macro-parentheses): the arguments are type names, which
// cannot stand in parentheses.
#define NXATL_OFFSETOFCLASS(Base, Derived)                                         \
    (reinterpret_cast<std::uintptr_t>(                                             \
         static_cast<Base*>(reinterpret_cast<Derived*>(std::uintptr_t{0x1000}))) - \
     std::uintptr_t{0x1000})
// NOLINTEND(bugprone-macro-parentheses)

// The same offset as a function, for code that needs no constant.
template <class Base, class Derived>
std::uintptr_t NXAtlOffsetOfClass() noexcept {
    return NXATL_OFFSETOFCLASS(Base, Derived);
}

// Walks the interface map of the object at pThis. E_POINTER for a null ppv;
// otherwise *ppv is null first. IID_nxIUnknown is answered from the first
// entry without consulting the map. On S_OK *ppv holds one added reference;
// E_NOINTERFACE when no entry answers riid.
nxRESULT NXAtlInternalQueryInterface(void* pThis, const _nxatlINTMAP_ENTRY* pEntries,
                                     const tag_nxGUID& riid, void** ppv) noexcept;

// ---------------------------------------------------------------------------
// Class factory

// The class factory of one class: CreateInstance calls the class's instance
// creator. QueryInterface, AddRef and Release are supplied by
// nxatlCComObjectCached. The count is atomic, so a factory may be shared by
// any number of threads.
class nxatlCComClassFactory : public nxIClassFactory,
                              public nxatlCComObjectRootEx<nxatlCComMultiThreadModel> {
  public:
    // Null m_pfnCreateInstance: reports the assertion and returns
    // E_UNEXPECTED. Null ppv: E_POINTER. *ppv is null before any work; a
    // non-null pUnkOuter with riid other than IID_nxIUnknown gives
    // CLASS_E_NOAGGREGATION and creates nothing.
    nxRESULT CreateInstance(nxIUnknown* pUnkOuter, const tag_nxGUID& riid, void** ppv) override;
    // Raises (true) or lowers (false) the module's lock count by one.
    nxRESULT LockServer(bool fLock) override;
    virtual ~nxatlCComClassFactory();

    static const _nxatlINTMAP_ENTRY* _GetEntries() noexcept;

    _nxatlCREATORFUNC* m_pfnCreateInstance = nullptr;
};

// A class factory held by the object map. The map's own reference does not
// lock the module: the count passing from 1 to 2 adds one lock unit and
// falling back from 2 to 1 removes it, so a factory held by any number of
// clients locks the module once. The last Release destroys it.
template <class Base>
class nxatlCComObjectCached : public Base {
  public:
    // pv is the instance creator that CreateInstance is to call.
    explicit nxatlCComObjectCached(void* pv) noexcept {
        this->m_pfnCreateInstance = reinterpret_cast<_nxatlCREATORFUNC*>(pv);
    }
    ~nxatlCComObjectCached() override { this->m_dwRef = 1; }

    nxRESULT QueryInterface(const tag_nxGUID& riid, void** ppv) override {
        return NXAtlInternalQueryInterface(this, Base::_GetEntries(), riid, ppv);
    }
    unsigned long AddRef() override {
        const unsigned long l = this->InternalAddRef();
        if (l == 2)
            nxatlModule.Lock();
        return l;
    }
    unsigned long Release() override {
        const unsigned long l = this->InternalRelease();
        if (l == 0) {
            delete this;
            return 0;
        }
        if (l == 1)
            nxatlModule.Unlock();
        return l;
    }
};

// ---------------------------------------------------------------------------
// Object wrappers. Base is a plugin class: object root first, then its
// nxatlCComCoClass, then the implementation; it provides _GetEntries().

// A standalone object. It holds one module lock unit from the allocation of
// its memory to its release (so through its whole destructor) and destroys itself when its count
// returns to 0. Final, so that its own calls of AddRef, Release and the destructor need no table.
template <class Base>
class nxatlCComObject final : public Base {
  public:
    using _BaseClass = Base;

    explicit nxatlCComObject(void* /*pv*/ = nullptr) {}
    ~nxatlCComObject() override { this->m_dwRef = 1; }

    // The memory of an object is the creating thread's spare block of its
    // size when there is one (NXAtlSpareTake), else a new block from
    // ::operator new; a destroyed object's block becomes the releasing
    // thread's spare, or goes back to ::operator delete. The object's lock
    // unit comes and goes with its memory.
    static void* operator new(std::size_t /*size*/, const std::nothrow_t&) noexcept {
        return NXAtlSpareTake<sizeof(nxatlCComObject)>();
    }
    static void* operator new(std::size_t /*size*/) {
        void* p = NXAtlSpareTake<sizeof(nxatlCComObject)>();
        if (p == nullptr)
            throw std::bad_alloc();
        return p;
    }
    static void operator delete(void* p) noexcept { NXAtlSpareGive<sizeof(nxatlCComObject)>(p); }
    static void operator delete(void* p, const std::nothrow_t&) noexcept {
        NXAtlSpareGive<sizeof(nxatlCComObject)>(p);
    }

    nxRESULT QueryInterface(const tag_nxGUID& riid, void** ppv) override {
        return NXAtlInternalQueryInterface(this, Base::_GetEntries(), riid, ppv);
    }
    unsigned long AddRef() override { return this->InternalAddRef(); }
    unsigned long Release() override {
        const unsigned long l = this->InternalRelease();
        if (l == 0) {
            delete this;
            return 0;
        }
        return l;
    }
};

// The inner part of an aggregate: its object root holds the outer object's
// base interface instead of a count, and AddRef and Release go to the outer
// object. Lives only as nxatlCComAggObject::m_contained.
template <class Base>
class nxatlCComContainedObject final : public Base {
  public:
    using _BaseClass = Base;

    explicit nxatlCComContainedObject(void* pv) {
        this->m_pOuterUnknown = static_cast<nxIUnknown*>(pv);
    }

    // The outer object answers first. After its failure this object answers
    // from its own map, unless the outer object is this object itself, whose
    // answer the failure already was.
    nxRESULT QueryInterface(const tag_nxGUID& riid, void** ppv) override {
        // Tested before asking the outer object: asking an outer object that
        // is this object would come back here without end.
        if (this->m_pOuterUnknown == ownUnknown()) {
            return NXAtlInternalQueryInterface(this, Base::_GetEntries(), riid, ppv);
        }
        const nxRESULT hRes = this->m_pOuterUnknown->QueryInterface(riid, ppv);
        if (NX_SUCCEEDED(hRes))
            return hRes;
        return NXAtlInternalQueryInterface(this, Base::_GetEntries(), riid, ppv);
    }
    unsigned long AddRef() override { return this->m_pOuterUnknown->AddRef(); }
    unsigned long Release() override { return this->m_pOuterUnknown->Release(); }

  private:
    nxIUnknown* ownUnknown() noexcept {
        return reinterpret_cast<nxIUnknown*>(reinterpret_cast<std::uintptr_t>(this) +
                                             Base::_GetEntries()->dw);
    }
};

// An aggregate: its own count and base interface, and the contained part
// whose interfaces raise and lower the outer object's count. Holds one module
// lock unit from the allocation of its memory to its release.
template <class contained>
class nxatlCComAggObject final : public nxIUnknown,
                                 public nxatlCComObjectRootEx<nxatlCComSingleThreadModel> {
  public:
    // pv is the outer object's base interface.
    explicit nxatlCComAggObject(void* pv) : m_contained(pv) {}
    virtual ~nxatlCComAggObject() { m_dwRef = 1; }

    // The memory of an object is the creating thread's spare block of its
    // size when there is one (NXAtlSpareTake), else a new block from
    // ::operator new; a destroyed object's block becomes the releasing
    // thread's spare, or goes back to ::operator delete. The object's lock
    // unit comes and goes with its memory.
    static void* operator new(std::size_t /*size*/, const std::nothrow_t&) noexcept {
        return NXAtlSpareTake<sizeof(nxatlCComAggObject)>();
    }
    static void* operator new(std::size_t /*size*/) {
        void* p = NXAtlSpareTake<sizeof(nxatlCComAggObject)>();
        if (p == nullptr)
            throw std::bad_alloc();
        return p;
    }
    static void operator delete(void* p) noexcept { NXAtlSpareGive<sizeof(nxatlCComAggObject)>(p); }
    static void operator delete(void* p, const std::nothrow_t&) noexcept {
        NXAtlSpareGive<sizeof(nxatlCComAggObject)>(p);
    }

    // IID_nxIUnknown is the aggregate itself; everything else is looked up
    // in the contained part's map.
    nxRESULT QueryInterface(const tag_nxGUID& riid, void** ppv) override {
        if (riid == IID_nxIUnknown) {
            if (ppv == nullptr)
                return E_POINTER;
            *ppv = static_cast<nxIUnknown*>(this);
            AddRef();
            return S_OK;
        }
        return NXAtlInternalQueryInterface(&m_contained, contained::_GetEntries(), riid, ppv);
    }
    unsigned long AddRef() override { return InternalAddRef(); }
    unsigned long Release() override {
        const unsigned long l = InternalRelease();
        if (l == 0) {
            delete this;
            return 0;
        }
        return l;
    }

    nxatlCComContainedObject<contained> m_contained;
};

// ---------------------------------------------------------------------------
// Creators

// The first QueryInterface of a new object, which the creator asks for the
// interface the caller wants. The same answers as the object's QueryInterface.
template <class T1>
inline nxRESULT NXAtlQueryNewObject(T1* p, const tag_nxGUID& riid, void** ppv) noexcept {
    return p->T1::QueryInterface(riid, ppv);
}

// Whether a new standalone object of Base answers riid in place, as the map
// walk would: IID_nxIUnknown, and the identifier of a simple first entry, are
// the interface at the first entry's offset. With a map laid out at build
// time this is a comparison of riid with constants.
template <class Base>
inline bool NXAtlNewObjectAnswersInPlace(const tag_nxGUID& riid) noexcept {
    const _nxatlINTMAP_ENTRY* pEntries = Base::_GetEntries();
    // The first entry's identifier is the one asked for most; IID_nxIUnknown
    // is answered from the first entry whatever its kind.
    return (pEntries->pFunc == _NXATL_SIMPLEMAPENTRY && pEntries->piid != nullptr &&
            *pEntries->piid == riid) ||
           riid == IID_nxIUnknown;
}

// The out-pointer rules of every creator: ppv not null (E_POINTER) and *ppv
// null on entry (E_INVALIDARG, after the assertion report); S_OK to go on.
__attribute__((always_inline)) inline nxRESULT NXAtlCheckNewObjectOut(void** ppv) {
    if (ppv == nullptr)
        return E_POINTER;
    if (*ppv != nullptr) {
        NXASSERTImpl("(*ppv == NULL)", "srvis/xpcom/xpATL/Atlcom", 63);
        return E_INVALIDARG;
    }
    return S_OK;
}

// A new object asked for an identifier that its creator does not answer in
// place: its QueryInterface answers, and an object that refuses is destroyed
// again. Out of the creators' way, so that they keep only what building and
// answering in place need.
template <class T1>
__attribute__((noinline, cold)) nxRESULT NXAtlCreateAndQuery(void* pv, const tag_nxGUID& riid,
                                                             void** ppv) {
    T1* p = new (std::nothrow) T1(pv);
    if (p == nullptr)
        return E_OUTOFMEMORY;
    const nxRESULT hRes = p->T1::QueryInterface(riid, ppv);
    if (hRes != S_OK)
        delete p;
    return hRes;
}

// Builds a T1 with new (std::nothrow) and asks it for riid. *ppv must be
// null on entry. Allocation failure: E_OUTOFMEMORY, nothing created, the lock
// count unchanged. A new object that does not offer riid is destroyed again.
template <class T1>
class nxatlCComCreator {
  public:
    // Not inlined into nxatlCComCreator2, so that each kind of object is
    // built by a function that keeps only its own values across its calls.
    __attribute__((noinline)) static nxRESULT CreateInstance(void* pv, const tag_nxGUID& riid,
                                                             void** ppv) {
        if (const nxRESULT hRes = NXAtlCheckNewObjectOut(ppv); hRes != S_OK)
            return hRes;
        T1* p = new (std::nothrow) T1(pv);
        if (p == nullptr)
            return E_OUTOFMEMORY;
        const nxRESULT hRes = NXAtlQueryNewObject(p, riid, ppv);
        if (hRes != S_OK) [[unlikely]]
            destroy(p);
        return hRes;
    }

  private:
    // Out of the creator's way: the creator keeps only what building and
    // answering need.
    __attribute__((noinline, cold)) static void destroy(T1* p) noexcept { delete p; }
};

// The creator of standalone objects, with the same contract. The answer to
// the first query is decided before the object is built: for an identifier
// answered in place (NXAtlNewObjectAnswersInPlace) the new object's count
// goes from 0 to 1 through its own AddRef, which every interface of a final
// object reaches, and *ppv is the interface at the first entry's offset; any
// other identifier goes through the object's QueryInterface, out of line.
template <class Base>
class nxatlCComCreator<nxatlCComObject<Base>> {
    using T1 = nxatlCComObject<Base>;

  public:
    __attribute__((noinline)) static nxRESULT CreateInstance(void* pv, const tag_nxGUID& riid,
                                                             void** ppv) {
        return build(pv, riid, ppv);
    }

    // The work of CreateInstance, inlined where the standalone kind is chosen
    // (nxatlCComCreator2), so that a standalone creation takes no further
    // call on its way.
    __attribute__((always_inline)) static nxRESULT build(void* pv, const tag_nxGUID& riid,
                                                         void** ppv) {
        if (const nxRESULT hRes = NXAtlCheckNewObjectOut(ppv); hRes != S_OK)
            return hRes;
        if (!NXAtlNewObjectAnswersInPlace<Base>(riid)) [[unlikely]]
            return NXAtlCreateAndQuery<T1>(pv, riid, ppv);
        T1* p = new (std::nothrow) T1(pv);
        if (p == nullptr)
            return E_OUTOFMEMORY;
        p->T1::AddRef();
        *ppv = reinterpret_cast<char*>(p) + Base::_GetEntries()->dw;
        return S_OK;
    }
};

// The creator of aggregates, with the same contract. An aggregate is asked
// for IID_nxIUnknown first (the class factory lets nothing else through with
// an outer object): that answer is the aggregate's own base interface,
// given in place with the count taken from 0 to 1, as its QueryInterface
// gives it; any other identifier goes through its QueryInterface, out of
// line.
template <class contained>
class nxatlCComCreator<nxatlCComAggObject<contained>> {
    using T1 = nxatlCComAggObject<contained>;

  public:
    __attribute__((noinline)) static nxRESULT CreateInstance(void* pv, const tag_nxGUID& riid,
                                                             void** ppv) {
        return build(pv, riid, ppv);
    }

    // The work of CreateInstance, inlined where the aggregate kind is chosen
    // (nxatlCComCreator2).
    __attribute__((always_inline)) static nxRESULT build(void* pv, const tag_nxGUID& riid,
                                                         void** ppv) {
        if (const nxRESULT hRes = NXAtlCheckNewObjectOut(ppv); hRes != S_OK)
            return hRes;
        if (!(riid == IID_nxIUnknown)) [[unlikely]]
            return NXAtlCreateAndQuery<T1>(pv, riid, ppv);
        T1* p = new (std::nothrow) T1(pv);
        if (p == nullptr)
            return E_OUTOFMEMORY;
        p->T1::AddRef();
        *ppv = static_cast<nxIUnknown*>(p);
        return S_OK;
    }
};

// Chooses the standalone creator T1 for a null pv and the aggregate creator
// T2 for an outer object.
template <class T1, class T2>
class nxatlCComCreator2 {
  public:
    static nxRESULT CreateInstance(void* pv, const tag_nxGUID& riid, void** ppv) {
        if constexpr (requires {
                          T1::build(nullptr, riid, ppv);
                          T2::build(pv, riid, ppv);
                      }) {
            return pv == nullptr ? T1::build(nullptr, riid, ppv) : T2::build(pv, riid, ppv);
        } else {
            return pv == nullptr ? T1::CreateInstance(nullptr, riid, ppv)
                                 : T2::CreateInstance(pv, riid, ppv);
        }
    }
};

// The empty base that ties a plugin class to its class identifier and names
// its creators and map hooks.
template <class T, const tag_nxGUID* pclsid>
class nxatlCComCoClass {
  public:
    using _ClassFactoryCreatorClass =
        nxatlCComCreator<nxatlCComObjectCached<nxatlCComClassFactory>>;
    using _CreatorClass = nxatlCComCreator2<nxatlCComCreator<nxatlCComObject<T>>,
                                            nxatlCComCreator<nxatlCComAggObject<T>>>;

    static const tag_nxGUID& GetObjectCLSID() noexcept { return *pclsid; }
    // Null: the class takes part in the all-classes registration walk.
    static const void* GetObjectDescription() noexcept { return nullptr; }
    static void ObjectMain(bool /*bStarting*/) noexcept {}
    static nxRESULT ClassMain(bool /*bStarting*/) noexcept { return S_OK; }
};
