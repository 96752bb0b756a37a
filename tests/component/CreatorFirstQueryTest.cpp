// The creators' first QueryInterface of a new object, on interface maps of every shape: they
// must answer exactly as the map walk and the aggregate's QueryInterface do.
#include <gtest/gtest.h>

#include <cstdint>

#include "srvis/xpcom/xpATL/Atlbase.h"
#include "srvis/xpcom/xpATL/Atlcom.h"

namespace {

constexpr tag_nxGUID kIidFirst = {0xB0000001, 0, 0, {0, 0, 0, 0, 0, 0, 0, 1}};
constexpr tag_nxGUID kIidSecond = {0xB0000002, 0, 0, {0, 0, 0, 0, 0, 0, 0, 2}};
constexpr tag_nxGUID kIidOther = {0xB0000003, 0, 0, {0, 0, 0, 0, 0, 0, 0, 3}};

class IFirstItf : public nxIUnknown {
  public:
    virtual int first() = 0;
};
class ISecondItf : public nxIUnknown {
  public:
    virtual int second() = 0;
};

// A plugin-like class with two interfaces, so that offsets matter, and an
// interface map chosen by the test.
class CTwoInterfaces : public IFirstItf,
                       public ISecondItf,
                       public nxatlCComObjectRootEx<nxatlCComSingleThreadModel> {
  public:
    CTwoInterfaces() { ++s_live; }
    virtual ~CTwoInterfaces() { --s_live; }
    int first() override { return 1; }
    int second() override { return 2; }

    static const _nxatlINTMAP_ENTRY* _GetEntries() noexcept { return s_pEntries; }

    static inline const _nxatlINTMAP_ENTRY* s_pEntries = nullptr;
    static inline int s_live = 0;
};

using CObject = nxatlCComObject<CTwoInterfaces>;
using CCreator = nxatlCComCreator<CObject>;

// A function entry that refuses, and one that hands out the second interface
// with a reference, as a tear-off would.
nxRESULT refusingEntry(void*, const tag_nxGUID&, void**, std::uintptr_t) {
    return E_NOINTERFACE;
}
nxRESULT secondInterfaceEntry(void* pThis, const tag_nxGUID&, void** ppv, std::uintptr_t) {
    ISecondItf* second = static_cast<CObject*>(pThis);
    second->AddRef();
    *ppv = second;
    return S_OK;
}

enum class EAnswer { none, first, second };

TEST(CreatorFirstQueryTest, NewObjectAnswersAsTheMapWalkDoes) {
    const std::uintptr_t firstOffset = NXAtlOffsetOfClass<IFirstItf, CObject>();
    const std::uintptr_t secondOffset = NXAtlOffsetOfClass<ISecondItf, CObject>();
    ASSERT_NE(firstOffset, secondOffset);

    const _nxatlINTMAP_ENTRY simpleFirst[] = {{&kIidFirst, firstOffset, _NXATL_SIMPLEMAPENTRY},
                                              {&kIidSecond, secondOffset, _NXATL_SIMPLEMAPENTRY},
                                              {nullptr, 0, nullptr}};
    const _nxatlINTMAP_ENTRY simpleSecond[] = {{&kIidSecond, secondOffset, _NXATL_SIMPLEMAPENTRY},
                                               {&kIidFirst, firstOffset, _NXATL_SIMPLEMAPENTRY},
                                               {nullptr, 0, nullptr}};
    // An entry for an identifier that has a function has the last word on it.
    const _nxatlINTMAP_ENTRY functionFirst[] = {{&kIidFirst, firstOffset, &refusingEntry},
                                                {&kIidFirst, firstOffset, _NXATL_SIMPLEMAPENTRY},
                                                {nullptr, 0, nullptr}};
    // An entry without identifier is asked for every identifier.
    const _nxatlINTMAP_ENTRY blindFirst[] = {{nullptr, firstOffset, &secondInterfaceEntry},
                                             {&kIidFirst, firstOffset, _NXATL_SIMPLEMAPENTRY},
                                             {nullptr, 0, nullptr}};

    struct Row {
        const char* name;
        const _nxatlINTMAP_ENTRY* map;
        const tag_nxGUID* riid;
        nxRESULT expected;
        EAnswer answer;
    };
    const Row rows[] = {
        {"base interface from a simple first entry", simpleFirst, &IID_nxIUnknown, S_OK,
         EAnswer::first},
        {"identifier of a simple first entry", simpleFirst, &kIidFirst, S_OK, EAnswer::first},
        {"identifier of a later entry", simpleFirst, &kIidSecond, S_OK, EAnswer::second},
        {"identifier the map lacks", simpleFirst, &kIidOther, E_NOINTERFACE, EAnswer::none},
        {"base interface at the first entry's offset", simpleSecond, &IID_nxIUnknown, S_OK,
         EAnswer::second},
        {"first entry's identifier at its offset", simpleSecond, &kIidSecond, S_OK,
         EAnswer::second},
        {"later entry at offset zero", simpleSecond, &kIidFirst, S_OK, EAnswer::first},
        {"function first entry refuses its identifier", functionFirst, &kIidFirst, E_NOINTERFACE,
         EAnswer::none},
        {"base interface at a function first entry's offset", functionFirst, &IID_nxIUnknown, S_OK,
         EAnswer::first},
        {"blind first entry answers before a simple one", blindFirst, &kIidFirst, S_OK,
         EAnswer::second},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CTwoInterfaces::s_pEntries = row.map;
        const std::int32_t locks = nxatlModule.GetLockCount();

        void* p = nullptr;
        EXPECT_EQ(CCreator::CreateInstance(nullptr, *row.riid, &p), row.expected);
        if (row.answer == EAnswer::none) {
            EXPECT_EQ(p, nullptr);
            EXPECT_EQ(CTwoInterfaces::s_live, 0);  // the refused object is gone again
            EXPECT_EQ(nxatlModule.GetLockCount(), locks);
            continue;
        }
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(CTwoInterfaces::s_live, 1);
        EXPECT_EQ(nxatlModule.GetLockCount(), locks + 1);
        // The answer is the interface itself, and the object counts the one
        // reference the caller holds.
        auto* unknown = static_cast<nxIUnknown*>(p);
        if (row.answer == EAnswer::first) {
            EXPECT_EQ(static_cast<IFirstItf*>(p)->first(), 1);
        } else {
            EXPECT_EQ(static_cast<ISecondItf*>(p)->second(), 2);
        }
        EXPECT_EQ(unknown->AddRef(), 2u);
        EXPECT_EQ(unknown->Release(), 1u);
        EXPECT_EQ(unknown->Release(), 0u);
        EXPECT_EQ(CTwoInterfaces::s_live, 0);
        EXPECT_EQ(nxatlModule.GetLockCount(), locks);
    }
    CTwoInterfaces::s_pEntries = nullptr;
}

// An outer object that counts the references it is given.
class COuter : public nxIUnknown {
  public:
    nxRESULT QueryInterface(const tag_nxGUID& /*riid*/, void** ppv) override {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    unsigned long AddRef() override { return ++m_nRef; }
    unsigned long Release() override { return --m_nRef; }

    unsigned long m_nRef = 1;
};

using CAggregate = nxatlCComAggObject<CTwoInterfaces>;
using CAggregateCreator = nxatlCComCreator<CAggregate>;

// The aggregate's creator answers IID_nxIUnknown with the aggregate's own base
// interface (its own count from 0 to 1, the outer object's untouched) and
// refuses an identifier that neither it nor its contained map offers, with
// the new aggregate destroyed and the lock count as before.
TEST(CreatorFirstQueryTest, NewAggregateAnswersAsItsQueryInterfaceDoes) {
    const std::uintptr_t firstOffset = NXAtlOffsetOfClass<IFirstItf, CTwoInterfaces>();
    const _nxatlINTMAP_ENTRY map[] = {{&kIidFirst, firstOffset, _NXATL_SIMPLEMAPENTRY},
                                      {nullptr, 0, nullptr}};
    CTwoInterfaces::s_pEntries = map;

    struct Row {
        const char* name;
        const tag_nxGUID* riid;
        nxRESULT expected;
    };
    const Row rows[] = {
        {"base interface", &IID_nxIUnknown, S_OK},
        {"identifier the map lacks", &kIidOther, E_NOINTERFACE},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        COuter outer;
        const std::int32_t locks = nxatlModule.GetLockCount();
        void* p = nullptr;
        EXPECT_EQ(CAggregateCreator::CreateInstance(&outer, *row.riid, &p), row.expected);
        EXPECT_EQ(outer.m_nRef, 1u);
        if (row.expected != S_OK) {
            EXPECT_EQ(p, nullptr);
            EXPECT_EQ(CTwoInterfaces::s_live, 0);
            EXPECT_EQ(nxatlModule.GetLockCount(), locks);
            continue;
        }
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(CTwoInterfaces::s_live, 1);
        EXPECT_EQ(nxatlModule.GetLockCount(), locks + 1);
        // The answer is the aggregate's own base interface.
        auto* unknown = static_cast<nxIUnknown*>(p);
        EXPECT_EQ(unknown->AddRef(), 2u);
        EXPECT_EQ(outer.m_nRef, 1u);
        EXPECT_EQ(unknown->Release(), 1u);
        EXPECT_EQ(unknown->Release(), 0u);
        EXPECT_EQ(CTwoInterfaces::s_live, 0);
        EXPECT_EQ(nxatlModule.GetLockCount(), locks);
    }
    CTwoInterfaces::s_pEntries = nullptr;
}

}  // namespace
