// The host core's plugin round: what it tells for a sound plugin, and what it refuses of a faulty
// one.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "host/CZelHostError.h"
#include "host/CZelPluginRound.h"
#include "nxzelserverhandlers/CZelFrameworkFactory.h"
#include "nxzelserverhandlers/IZelObjectStore.h"

namespace zeltest {
namespace {

using namespace nxzel;
using nxzel::host::CZelHostError;
using nxzel::host::CZelRoundObject;
using nxzel::host::CZelRoundStep;
using nxzel::host::EZelRoundEnd;
using nxzel::host::runZelPluginRound;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// What a faulty plugin gets wrong.
enum class EFault {
    eNone,
    eUpdateFails,          // updateObject answers E_FAIL with its reporting
    eUpdateStoresNothing,  // updateObject answers S_OK but stores nothing
    eReadGivesNothing,     // getObject answers S_OK without an object
    eReadLosesAField,      // getObject gives the object without its last field
    eDeleteAlwaysWorks,    // deleteObject answers S_OK for an object that is not stored
};

// A plugin on the framework's store that remembers the fields it wrote.
// Lives on the stack; its reference count is not used.
class CZelFakePlugin final : public IZelObjectStoragePlugin {
  public:
    explicit CZelFakePlugin(EFault fault) : m_eFault(fault) {}

    nxRESULT QueryInterface(const tag_nxGUID&, void** ppv) override {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    unsigned long AddRef() override { return 1; }
    unsigned long Release() override { return 1; }

    int setZelFramework(const nxatlCComPtr<IZelFramework>& framework) override {
        m_pStore = framework->getStoreRef()->getStore();
        return S_OK;
    }
    int getObject(const veskx::CObj& stored, CZelVirtualObjectInfo*&,
                  nxatlCComPtr<IZelObject>& result, unsigned long&, CZelString&, CZelString&,
                  CZelString&) override {
        if (m_eFault == EFault::eReadGivesNothing)
            return S_OK;
        std::vector<CZelNameValue> fields = m_fields.at(key(stored));
        if (m_eFault == EFault::eReadLosesAField)
            fields.pop_back();
        result = CreateZelFrameworkObject(stored.getClassName());
        for (const auto& [name, value] : fields)
            result->setField(name, value);
        return S_OK;
    }
    int updateObject(const nxatlCComPtr<IZelObject>& object, unsigned long& errorCode, CZelString&,
                     CZelString&, CZelString& errorText) override {
        if (m_eFault == EFault::eUpdateFails) {
            errorCode = 77;
            errorText = "the fake refuses";
            return E_FAIL;
        }
        veskx::CObj stored(object->getClassName().str(), object->getMetaInfo("id").str());
        m_fields[key(stored)] = object->getFields();
        if (m_eFault != EFault::eUpdateStoresNothing)
            m_pStore->updateObject(stored);
        return S_OK;
    }
    int deleteObject(const veskx::CObj& stored, unsigned long& errorCode, CZelString&,
                     CZelString& details, CZelString& errorText) override {
        if (m_eFault == EFault::eDeleteAlwaysWorks ||
            m_pStore->findObject(stored.getClassName(), stored.getId())) {
            m_pStore->removeObject(stored);
            return S_OK;
        }
        errorCode = 5;
        errorText = "not stored";
        details = key(stored);
        return E_FAIL;
    }

  private:
    static std::string key(const veskx::CObj& stored) {
        return stored.getClassName() + "/" + stored.getId();
    }

    EFault m_eFault;
    nxatlCComPtr<IZelObjectStore> m_pStore;
    std::map<std::string, std::vector<CZelNameValue>> m_fields;
};

const CZelRoundObject kObjects[] = {
    {"Router", "edge-1", {{"hostname", "edge-1.lab"}, {"model", "ZR-200"}}},
    {"Interface", "eth0", {{"speed", "10G"}}},
};

std::string stepText(const CZelRoundStep& step) {
    static const char* const kNames[] = {"attached", "updated", "read", "deleted", "refused"};
    std::string text = kNames[static_cast<int>(step.m_eKind)];
    if (step.m_pObject)
        text += " " + step.m_pObject->label();
    if (!step.m_storeContents.empty())
        text += "; " + step.m_storeContents;
    return text;
}

TEST(CZelPluginRoundTest, SoundPluginIsWrittenReadDeletedAndRefusesTheSecondDelete) {
    CZelFakePlugin plugin(EFault::eNone);
    std::vector<std::string> steps;
    std::string refusal;
    runZelPluginRound(plugin, kObjects, EZelRoundEnd::eDeleteAgain, [&](const CZelRoundStep& step) {
        steps.push_back(stepText(step));
        if (step.m_eKind == CZelRoundStep::EKind::eRefused)
            refusal = step.m_text;
    });
    EXPECT_THAT(steps, ElementsAre("attached; the store is empty",
                                   "updated Router edge-1; the store holds 1 object",
                                   "updated Interface eth0; the store holds 2 objects",
                                   "read Router edge-1", "read Interface eth0",
                                   "deleted Router edge-1; the store holds 1 object",
                                   "deleted Interface eth0; the store is empty",
                                   "refused Router edge-1; the store is empty"));
    EXPECT_EQ(refusal, "error code 5, error text \"not stored\", details \"Router/edge-1\"");
}

TEST(CZelPluginRoundTest, RoundStopsAtTheFirstCallThatGoesWrongNamingIt) {
    const struct {
        const char* name;
        EFault fault;
        std::string error;
        std::size_t stepsTold;
    } rows[] = {
        {"update fails", EFault::eUpdateFails,
         "updateObject of Router edge-1 failed: 0x80004005 (E_FAIL), error code 77, error text "
         "\"the fake refuses\"",
         1},
        {"update stores nothing", EFault::eUpdateStoresNothing,
         "updateObject of Router edge-1 reported success, but the store does not hold it", 3},
        {"read gives nothing", EFault::eReadGivesNothing,
         "getObject of Router edge-1 gave no object", 3},
        {"read loses a field", EFault::eReadLosesAField,
         "getObject of Router edge-1 gave back field model without its value \"ZR-200\"", 3},
        {"second delete works", EFault::eDeleteAlwaysWorks,
         "deleteObject of Router edge-1, which is no longer stored, reported success: S_OK", 7},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        CZelFakePlugin plugin(row.fault);
        std::size_t told = 0;
        try {
            runZelPluginRound(plugin, kObjects, EZelRoundEnd::eDeleteAgain,
                              [&](const CZelRoundStep&) { ++told; });
            ADD_FAILURE() << "the round accepted the faulty plugin";
        } catch (const CZelHostError& e) {
            EXPECT_THAT(e.what(), HasSubstr(row.error));
        }
        EXPECT_EQ(told, row.stepsTold);
    }
}

TEST(CZelPluginRoundTest, RoundThatEndsWithTheDeletesDoesNotDeleteAgain) {
    CZelFakePlugin plugin(EFault::eDeleteAlwaysWorks);
    std::vector<std::string> steps;
    runZelPluginRound(plugin, std::span(kObjects, 1), EZelRoundEnd::eDeleted,
                      [&](const CZelRoundStep& step) { steps.push_back(stepText(step)); });
    EXPECT_THAT(steps,
                ElementsAre("attached; the store is empty",
                            "updated Router edge-1; the store holds 1 object", "read Router edge-1",
                            "deleted Router edge-1; the store is empty"));
}

}  // namespace
}  // namespace zeltest
