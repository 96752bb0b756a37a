// The demo's scenario as a front end sees it: its step events in order, and a failed step that
// is the last one told and leaves the registry as it was.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/CZelDemoScenario.h"
#include "host/CZelHostError.h"
#include "nxsrvis/srvRegistry.h"
#include "support/CZelRegistryTest.h"
#include "support/ZelFileBytes.h"

#ifndef ZEL_MODULE_PATH
#error "ZEL_MODULE_PATH must name the built module"
#endif
#ifndef ZEL_EXAMPLES_DIR
#error "ZEL_EXAMPLES_DIR must name the source tree's examples folder"
#endif

namespace zeltest {
namespace {

using nxzel::host::CZelDemoEvent;
using nxzel::host::CZelDemoScenario;
using nxzel::host::CZelDemoSettings;
using nxzel::host::CZelHostError;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

class CZelDemoScenarioTest : public CZelRegistryTest {
  protected:
    CZelDemoSettings settings(const std::string& objectsFile) {
        CZelDemoSettings result;
        result.m_module = ZEL_MODULE_PATH;
        result.m_objectsFile = objectsFile;
        result.m_scratchFile = [this](const std::string& name) { return m_scratch.file(name); };
        return result;
    }

    // Runs a scenario, keeping every event; rethrows its failure after the
    // scenario is gone.
    void runScenario(CZelDemoSettings demoSettings) {
        CZelDemoScenario scenario(std::move(demoSettings), [this](const CZelDemoEvent& event) {
            m_events.push_back(event);
        });
        scenario.requireNothingStored();
        scenario.run();
    }

    std::vector<int> stepNumbers() const {
        std::vector<int> numbers;
        for (const CZelDemoEvent& event : m_events) {
            if (event.m_eKind == CZelDemoEvent::EKind::eStep)
                numbers.push_back(event.m_nStep);
        }
        return numbers;
    }

    std::vector<srvClassRecord> registryClasses() {
        std::vector<srvClassRecord> records;
        EXPECT_EQ(srvOpenRegistry(m_scratch.file("registry.db")), S_OK)
            << srvGetLastRegistryError();
        EXPECT_EQ(srvListClassRecords(records), S_OK) << srvGetLastRegistryError();
        srvResetRegistry();
        return records;
    }

    std::vector<CZelDemoEvent> m_events;
};

TEST_F(CZelDemoScenarioTest, TellsNineStepsEachWithDetailsAndLeavesNothingRegistered) {
    runScenario(settings(std::string(ZEL_EXAMPLES_DIR) + "/objects.xml"));
    EXPECT_THAT(stepNumbers(), ElementsAreArray({1, 2, 3, 4, 5, 6, 7, 8, 9}));
    // Every step is followed by details of its own before the next begins,
    // and each event carries the step it belongs to.
    int current = 0;
    bool detailed = true;
    for (const CZelDemoEvent& event : m_events) {
        if (event.m_eKind == CZelDemoEvent::EKind::eStep) {
            EXPECT_TRUE(detailed) << "step " << current << " told no detail";
            EXPECT_FALSE(event.m_title.empty());
            EXPECT_FALSE(event.m_text.empty());
            current = event.m_nStep;
            detailed = false;
        } else {
            EXPECT_EQ(event.m_nStep, current);
            detailed = true;
        }
    }
    EXPECT_TRUE(detailed);
    EXPECT_THAT(registryClasses(), IsEmpty());
}

TEST_F(CZelDemoScenarioTest, FailedStepIsTheLastToldAndTheRegistrationIsTakenBack) {
    const std::string empty = m_scratch.file("empty.xml");
    writeFile(empty, "<objects/>\n");
    try {
        runScenario(settings(empty));
        ADD_FAILURE() << "a file without objects passed";
    } catch (const CZelHostError& e) {
        EXPECT_THAT(std::string(e.what()), HasSubstr("holds no object"));
    }
    EXPECT_THAT(stepNumbers(), ElementsAreArray({1, 2, 3}));
    EXPECT_THAT(registryClasses(), IsEmpty()) << "the failed scenario keeps its registration";
}

}  // namespace
}  // namespace zeltest
