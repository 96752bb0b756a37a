// The registration walks over an object map of the test's own, with hooks that log and fail.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "srvis/xpcom/xpATL/Atlbase.h"

namespace zeltest {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The ids differ in their first field and last byte. The first three appear in the fixture's map;
// kNotInMap must stay out of it, as a row relies on its not being found.
constexpr tag_nxGUID kClassA = {0xA, 0, 0, {0, 0, 0, 0, 0, 0, 0, 1}};
constexpr tag_nxGUID kClassB = {0xB, 0, 0, {0, 0, 0, 0, 0, 0, 0, 2}};
constexpr tag_nxGUID kClassC = {0xC, 0, 0, {0, 0, 0, 0, 0, 0, 0, 3}};
constexpr tag_nxGUID kNotInMap = {0xD, 0, 0, {0, 0, 0, 0, 0, 0, 0, 4}};

// What the hooks were called with, and what each hook answers (by its log
// line; S_OK when nothing is arranged).
std::vector<std::string> g_log;
// Keyed by the complete log line, path included: an answer for "register A /m.so" does not apply
// to "register A (null)".
std::map<std::string, nxRESULT> g_answers;

// Logs the call before looking up its answer, so a hook that fails still shows up in the log. The
// lookup uses find and so adds no entries to g_answers.
nxRESULT hookResult(const std::string& line) {
    g_log.push_back(line);
    auto found = g_answers.find(line);
    return found == g_answers.end() ? S_OK : found->second;
}

// Map entries hold plain function pointers with no room for context. The template parameter gives
// each entry a function of its own, and its letter tells the entries apart in the log.
template <char Name>
nxRESULT updateRegistry(bool bRegister, const char* szDllPath) {
    // A null path is written as "(null)", because a std::string must not be built from a null
    // pointer.
    return hookResult(std::string(bRegister ? "register " : "unregister ") + Name + " " +
                      (szDllPath ? szDllPath : "(null)"));
}

// Logs "names A" or "remove names A", worded unlike the class hook's lines so that the order of
// the two hooks can be checked.
template <char Name>
nxRESULT updateInterfaceNames(bool bRegister) {
    return hookResult(std::string(bRegister ? "names " : "remove names ") + Name);
}

const void* noDescription() {
    return nullptr;
}
// The text is static, so the returned pointer stays valid after the call. That it is not null is
// what keeps the class out of the all-classes walk.
const void* aDescription() {
    static const char text[] = "described class";
    return text;
}

// This and classMain fill the remaining hook slots of the map entries; neither logs, so a call to
// them would not show in the tests.
void objectMain(bool) {}
nxRESULT classMain(bool) {
    return S_OK;
}

// A and B take part in the all-classes walk (A through a description
// function that returns null, B without one); C has a description and is
// only processed when it is named.
class CZelRegistrationWalkTest : public ::testing::Test {
  protected:
    // The hooks are free functions and can only share state through the globals, so these are
    // cleared before and after each test. Pointing m_pObjMap at the member array is all the setup
    // the walks need here.
    CZelRegistrationWalkTest() {
        g_log.clear();
        g_answers.clear();
        m_module.m_pObjMap = m_map;
    }
    ~CZelRegistrationWalkTest() override {
        g_log.clear();
        g_answers.clear();
    }

    // The all-null last entry marks the end of the map, since the walk is given no count. New
    // entries must go before it, and the array size must grow with them.
    _nxatlOBJMAP_ENTRY m_map[4] = {
        {&kClassA, &updateRegistry<'A'>, nullptr, nullptr, nullptr, 0, &noDescription, &objectMain,
         &classMain, &updateInterfaceNames<'A'>},
        {&kClassB, &updateRegistry<'B'>, nullptr, nullptr, nullptr, 0, nullptr, &objectMain,
         &classMain, &updateInterfaceNames<'B'>},
        {&kClassC, &updateRegistry<'C'>, nullptr, nullptr, nullptr, 0, &aDescription, &objectMain,
         &classMain, &updateInterfaceNames<'C'>},
        {nullptr, nullptr, nullptr, nullptr, nullptr, 0, nullptr, nullptr, nullptr, nullptr}};
    // Declared after m_map and so destroyed first, which means the map it points to outlives it.
    nxatlCComModule m_module;
};

// Each row arranges hook answers and states the result and the exact hook calls. For example, when
// A answers S_FALSE and B answers 7, the walk visits both and returns 7, the last class's result.
TEST_F(CZelRegistrationWalkTest, RegisterWalkStopsAtTheFirstNegativeClassResultOnly) {
    const struct {
        const char* name;
        std::map<std::string, nxRESULT> answers;
        // Null asks for the all-classes walk; otherwise only the entry with an equal id is
        // processed.
        const tag_nxGUID* pclsid;
        nxRESULT expected;
        std::vector<std::string> log;
    } rows[] = {
        {"every class succeeds",
         {},
         nullptr,
         S_OK,
         {"names A", "register A /m.so", "names B", "register B /m.so"}},
        {"the last processed class's result is returned, positive results go on",
         {{"register A /m.so", S_FALSE}, {"register B /m.so", 7}},
         nullptr,
         7,
         {"names A", "register A /m.so", "names B", "register B /m.so"}},
        {"the first class fails",
         {{"register A /m.so", E_FAIL}},
         nullptr,
         E_FAIL,
         {"names A", "register A /m.so"}},
        {"the second class fails",
         {{"register B /m.so", E_OUTOFMEMORY}},
         nullptr,
         E_OUTOFMEMORY,
         {"names A", "register A /m.so", "names B", "register B /m.so"}},
        {"a failing interface-name hook is ignored",
         {{"names A", E_FAIL}, {"names B", E_FAIL}},
         nullptr,
         S_OK,
         {"names A", "register A /m.so", "names B", "register B /m.so"}},
        {"a named class is processed alone, its description notwithstanding",
         {},
         &kClassC,
         S_OK,
         {"names C", "register C /m.so"}},
        {"a named class that is not in the map processes nothing", {}, &kNotInMap, S_OK, {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The rows share the fixture's globals, so the log is emptied here, and the assignment
        // below drops the previous row's answers.
        g_log.clear();
        g_answers = row.answers;
        EXPECT_EQ(NXAtlModuleRegisterServer(&m_module, row.pclsid, "/m.so"), row.expected);
        EXPECT_EQ(g_log, row.log);
    }
}

// There is no expected result in the rows because it is S_OK in all of them. The "(null)" in the
// log lines shows that unregistration gives the class hooks no path.
TEST_F(CZelRegistrationWalkTest, UnregisterWalkVisitsEveryProcessedClassWhateverTheResults) {
    const struct {
        const char* name;
        std::map<std::string, nxRESULT> answers;
        const tag_nxGUID* pclsid;
        std::vector<std::string> log;
    } rows[] = {
        {"every hook succeeds",
         {},
         nullptr,
         {"remove names A", "unregister A (null)", "remove names B", "unregister B (null)"}},
        {"every hook fails",
         {{"remove names A", E_FAIL},
          {"unregister A (null)", E_FAIL},
          {"remove names B", E_FAIL},
          {"unregister B (null)", E_FAIL}},
         nullptr,
         {"remove names A", "unregister A (null)", "remove names B", "unregister B (null)"}},
        {"a named class", {}, &kClassB, {"remove names B", "unregister B (null)"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        g_log.clear();
        g_answers = row.answers;
        EXPECT_EQ(NXAtlModuleUnregisterServer(&m_module, row.pclsid), S_OK);
        EXPECT_EQ(g_log, row.log);
    }
}

// Without a module record both directions are refused. With a record that has no map they differ:
// registering is an error, while unregistering has nothing to undo and succeeds.
TEST_F(CZelRegistrationWalkTest, WalksWithoutRecordOrMapTouchNoHook) {
    EXPECT_EQ(NXAtlModuleRegisterServer(nullptr, nullptr, "/m.so"), E_INVALIDARG);
    EXPECT_EQ(NXAtlModuleUnregisterServer(nullptr, nullptr), E_INVALIDARG);

    nxatlCComModule withoutMap;
    EXPECT_EQ(NXAtlModuleRegisterServer(&withoutMap, nullptr, "/m.so"), E_UNEXPECTED)
        << "a record that was never started cannot register anything";
    EXPECT_EQ(NXAtlModuleUnregisterServer(&withoutMap, nullptr), S_OK);
    EXPECT_THAT(g_log, IsEmpty());
}

// The walk itself does not check the path. Rejecting null is left to the class hook, and this
// test's hook accepts it, hence S_OK.
TEST_F(CZelRegistrationWalkTest, NullPathIsHandedToTheClassHookUnchanged) {
    EXPECT_EQ(NXAtlModuleRegisterServer(&m_module, &kClassA, nullptr), S_OK);
    EXPECT_THAT(g_log, ElementsAre("names A", "register A (null)"));
}

}  // namespace
}  // namespace zeltest
