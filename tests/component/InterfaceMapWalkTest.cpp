// The interface-map walk over simple entries, entries with functions and entries for every
// identifier.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "srvis/xpcom/xpATL/Atlcom.h"

namespace {

using ::testing::ElementsAreArray;

constexpr tag_nxGUID kIidSimple = {0xA0000001, 0, 0, {0, 0, 0, 0, 0, 0, 0, 1}};
constexpr tag_nxGUID kIidFunc = {0xA0000002, 0, 0, {0, 0, 0, 0, 0, 0, 0, 2}};
// No entry of the test map names this identifier, so a walk for it reaches only the entry whose
// identifier is null, and that entry's failure leaves nothing else to ask.
constexpr tag_nxGUID kIidOther = {0xA0000003, 0, 0, {0, 0, 0, 0, 0, 0, 0, 3}};

// Counts references but never deletes itself, so instances can be plain members of a stack object.
// The count starts at 0 and equals the references handed out and not yet given back.
// QueryInterface refuses everything, so a successful walk cannot owe its pointer to it.
class CCountingItf : public nxIUnknown {
  public:
    nxRESULT QueryInterface(const tag_nxGUID&, void**) override { return E_NOINTERFACE; }
    unsigned long AddRef() override { return static_cast<unsigned long>(++m_dwRef); }
    unsigned long Release() override { return static_cast<unsigned long>(--m_dwRef); }
    long m_dwRef = 0;
};

// An object whose map describes its second interface, so offsets matter.
struct CMapObject {
    CCountingItf first;
    CCountingItf second;
};

// What each function entry answers, by its dw, and which ones were asked.
struct CWalkState {
    // Indexed directly by an entry's dw, so a map that uses answeringEntry may only carry the
    // values 0 to 2.
    nxRESULT answer[3] = {E_FAIL, E_FAIL, E_FAIL};
    std::vector<std::uintptr_t> asked;
    void* answered = nullptr;
};
// A map entry holds a plain function pointer and a number, with no room for test state, so
// answeringEntry reaches the state through this pointer. It points at a local of the running test,
// so it must be set before a walk and is cleared afterwards.
CWalkState* g_walk = nullptr;

// Logs the call before looking at the answer, so entries that fail show up in the log as well. The
// result is written for S_OK alone; after a failure or S_FALSE, whatever *ppv holds is the walk's
// own doing. No reference is added here, which is why only the simple entry moves a count.
nxRESULT answeringEntry(void* /*pThis*/, const tag_nxGUID&, void** ppv, std::uintptr_t dw) {
    g_walk->asked.push_back(dw);
    if (g_walk->answer[dw] == S_OK)
        *ppv = g_walk->answered;
    return g_walk->answer[dw];
}

TEST(InterfaceMapWalkTest, EntriesAnswerInMapOrderByTheirRules) {
    CMapObject object;
    int sentinel = 0;
    const auto secondOffset = static_cast<std::uintptr_t>(reinterpret_cast<char*>(&object.second) -
                                                          reinterpret_cast<char*>(&object));
    // With an offset of 0 the first and second interface would share an address, and a walk that
    // ignored the offset would still pass.
    ASSERT_NE(secondOffset, 0u);
    // The order is part of the test. The entry with the null identifier comes before both kIidFunc
    // entries, so it is asked first for every identifier that the simple entry does not match, and
    // the last entry, with neither identifier nor function, ends the map.
    const _nxatlINTMAP_ENTRY map[] = {{&kIidSimple, secondOffset, _NXATL_SIMPLEMAPENTRY},
                                      {nullptr, 0, &answeringEntry},  // tried for every identifier
                                      {&kIidFunc, 1, &answeringEntry},
                                      {&kIidFunc, 2, &answeringEntry},
                                      {nullptr, 0, nullptr}};

    struct Row {
        const char* name;
        const tag_nxGUID* riid;
        nxRESULT answers[3];
        nxRESULT expected;
        std::vector<std::uintptr_t> asked;
        void* result;
    };
    void* second = static_cast<nxIUnknown*>(&object.second);
    // Each row gives the answers of entries 0, 1 and 2 and the entries that must have been asked.
    // Take {E_FAIL, E_NOINTERFACE, S_OK}: entry 0 names no identifier, so its failure is passed
    // over; entry 1 names kIidFunc, so its E_NOINTERFACE is final. Entry 2 is never asked although
    // it would have succeeded, and the log reads {0, 1}.
    const Row rows[] = {
        {"base interface comes from the first entry without a walk",
         &IID_nxIUnknown,
         {S_OK, S_OK, S_OK},
         S_OK,
         {},
         second},
        {"simple entry", &kIidSimple, {S_OK, S_OK, S_OK}, S_OK, {}, second},
        {"blind entry answers", &kIidFunc, {S_OK, E_FAIL, E_FAIL}, S_OK, {0}, &sentinel},
        {"blind failure moves on to the entry for the identifier",
         &kIidFunc,
         {E_FAIL, S_OK, E_FAIL},
         S_OK,
         {0, 1},
         &sentinel},
        {"failure of an entry for the identifier ends the walk",
         &kIidFunc,
         {E_FAIL, E_NOINTERFACE, S_OK},
         E_NOINTERFACE,
         {0, 1},
         nullptr},
        {"success other than S_OK moves on",
         &kIidFunc,
         {S_FALSE, S_FALSE, S_OK},
         S_OK,
         {0, 1, 2},
         &sentinel},
        {"nothing answers",
         &kIidFunc,
         {S_FALSE, S_FALSE, S_FALSE},
         E_NOINTERFACE,
         {0, 1, 2},
         nullptr},
        {"identifier no entry names",
         &kIidOther,
         {E_FAIL, S_OK, S_OK},
         E_NOINTERFACE,
         {0},
         nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CWalkState state;
        for (int i = 0; i < 3; ++i)
            state.answer[i] = row.answers[i];
        state.answered = &sentinel;
        g_walk = &state;
        const long countBefore = object.second.m_dwRef;

        // Starts out non-null, so the rows that expect nullptr prove that the walk clears the
        // result itself.
        void* p = &object;
        EXPECT_EQ(NXAtlInternalQueryInterface(&object, map, *row.riid, &p), row.expected);
        EXPECT_EQ(p, row.result);
        EXPECT_THAT(state.asked, ElementsAreArray(row.asked));
        // The walk adds a reference only when it hands out the second interface itself. These
        // references are never given back, so the count grows from row to row and must be compared
        // with its value before the call.
        EXPECT_EQ(object.second.m_dwRef, countBefore + (row.result == second ? 1 : 0));
        EXPECT_EQ(object.first.m_dwRef, 0);
    }
    g_walk = nullptr;
}

TEST(InterfaceMapWalkTest, NullResultPointerIsRefusedBeforeAnyEntryIsAsked) {
    CWalkState state;
    g_walk = &state;
    CMapObject object;
    const _nxatlINTMAP_ENTRY map[] = {{nullptr, 0, &answeringEntry}, {nullptr, 0, nullptr}};
    EXPECT_EQ(NXAtlInternalQueryInterface(&object, map, kIidFunc, nullptr), E_POINTER);
    // The base interface is normally answered without asking the function entries, so it is tried
    // separately: the null check has to come before that shortcut as well as before the walk.
    EXPECT_EQ(NXAtlInternalQueryInterface(&object, map, IID_nxIUnknown, nullptr), E_POINTER);
    EXPECT_TRUE(state.asked.empty());
    EXPECT_EQ(object.first.m_dwRef, 0);
    g_walk = nullptr;
}

}  // namespace
