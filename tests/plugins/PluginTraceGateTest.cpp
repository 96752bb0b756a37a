// Both storage plugins write a trace line exactly when the runtime library's TdCheckLevelF admits
// its level, whatever the enabled level says.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "nxzelclient/CZelString.h"
#include "nxzelserverhandlers/IZelObjectStoragePlugin.h"
#include "plugins/CZelFastPass.h"
#include "plugins/CZelSubsetDBObject.h"
#include "support/ZelTestCaptures.h"
#include "tavo/TdTrace.h"
#include "veskx/CObj.h"

namespace {

using ::testing::IsEmpty;
using zeltest::CZelTraceCapture;
using zeltest::CZelTraceRecord;

// The levels the plugins asked the gate about, in order.
std::vector<int>& askedLevels() {
    static std::vector<int> levels;
    return levels;
}

int admitAll(int level) {
    askedLevels().push_back(level);
    return 1;
}
int admitNone(int level) {
    askedLevels().push_back(level);
    return 0;
}
int admitLevelThreeOnly(int level) {
    askedLevels().push_back(level);
    return level == 3 ? 1 : 0;
}

// Sets a gate for one scope and puts the previous one back.
class CZelGateScope {
  public:
    explicit CZelGateScope(TdTraceGate gate) : m_previous(TdSetTraceGate(gate)) {}
    ~CZelGateScope() { TdSetTraceGate(m_previous); }
    CZelGateScope(const CZelGateScope&) = delete;
    CZelGateScope& operator=(const CZelGateScope&) = delete;

  private:
    TdTraceGate m_previous;
};

// A plugin created, asked to delete an object without a framework (which it
// refuses, tracing entry and failure at level 3) and released.
template <class T>
void useOnePlugin() {
    nxzel::IZelObjectStoragePlugin* plugin = nullptr;
    ASSERT_EQ(T::_CreatorClass::CreateInstance(nullptr, nxzel::IID_IZelObjectStoragePlugin,
                                               reinterpret_cast<void**>(&plugin)),
              S_OK);
    unsigned long errorCode = 0;
    nxzel::CZelString unused, details, errorText;
    EXPECT_LT(
        plugin->deleteObject(veskx::CObj("Router", "r1"), errorCode, unused, details, errorText),
        0);
    EXPECT_EQ(plugin->Release(), 0u);
}

template <class T>
class PluginTraceGateTest : public ::testing::Test {};
using PluginClasses = ::testing::Types<nxzel::CZelFastPass, nxzel::CZelSubsetDBObject>;
TYPED_TEST_SUITE(PluginTraceGateTest, PluginClasses);

TYPED_TEST(PluginTraceGateTest, LinesFollowTheGateNotTheEnabledLevel) {
    const struct {
        const char* m_szName;
        TdTraceGate m_gate;
        int m_nEnabledLevel;
        bool m_bWritten;
    } rows[] = {
        {"a gate that admits every level, the level 0", admitAll, 0, true},
        {"a gate that admits no level, the level 4", admitNone, 4, false},
        {"a gate that admits level 3 only, the level 0", admitLevelThreeOnly, 0, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.m_szName);
        CZelTraceCapture capture(row.m_nEnabledLevel);
        askedLevels().clear();
        {
            CZelGateScope gate(row.m_gate);
            useOnePlugin<TypeParam>();
        }
        const std::vector<CZelTraceRecord> lines = capture.take();
        // Four trace points, each at level 3: construction, entry, failure, destruction.
        EXPECT_EQ(askedLevels(), (std::vector<int>{3, 3, 3, 3}));
        if (row.m_bWritten) {
            ASSERT_EQ(lines.size(), 4u);
            EXPECT_THAT(lines.front().text, ::testing::HasSubstr("-->c'tor"));
            EXPECT_THAT(lines.back().text, ::testing::HasSubstr("-->d'tor"));
            for (const CZelTraceRecord& line : lines) {
                EXPECT_EQ(line.topic, "ZEL");
                EXPECT_EQ(line.level, 3);
            }
        } else {
            EXPECT_THAT(lines, IsEmpty());
        }
    }
}

// Without a gate the enabled level decides again.
TYPED_TEST(PluginTraceGateTest, ClearedGateLeavesTheEnabledLevelInCharge) {
    { CZelGateScope gate(admitNone); }
    CZelTraceCapture capture(3);
    useOnePlugin<TypeParam>();
    EXPECT_EQ(capture.take().size(), 4u);
    capture.setLevel(2);
    useOnePlugin<TypeParam>();
    EXPECT_THAT(capture.take(), IsEmpty());
}

}  // namespace
