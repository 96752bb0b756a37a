// The module's registration entry points over a recording registry and over a registry file.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "module/ZelModuleRegistration.h"
#include "module/ZelStoragePluginEntryPoints.h"
#include "nxzelserverhandlers/IZelObjectStoragePlugin.h"
#include "srvis/xpcom/xpATL/Atlbase.h"
#include "support/CZelRecordingRegistry.h"
#include "support/CZelRegistryTest.h"
#include "support/ZelTestCaptures.h"
#include "zelStoragePlugin/ZelStoragePluginClassIds.h"

namespace zeltest {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// The constants in this block are built at run time in the order of their declarations, so the id
// texts and kPath must stay above the record lines that are concatenated from them.
const std::string kFastPass = guidText(nxzel::CLSID_CZelFastPass);
const std::string kSubsetDB = guidText(nxzel::CLSID_CZelSubsetDBObject);
const std::string kPluginInterface = guidText(nxzel::IID_IZelObjectStoragePlugin);
// Spaces and non-ASCII bytes: the path is handed on byte for byte.
const std::string kPath = "/opt/zel plugins/libzelStorage\xC3\xA9Plugin.so";

// The expected log lines spell a registry call as its name followed by its arguments, separated by
// single spaces. They are compared as whole strings, so a change to the recording registry's log
// format has to be repeated here.
const std::string kNameRecord = "putInterface " + kPluginInterface + " IZelObjectStoragePlugin";
const std::string kFastPassRecord = "putClass " + kFastPass + " CLSID InprocServer " + kPath;
const std::string kSubsetDBRecord = "putClass " + kSubsetDB + " CLSID InprocServer " + kPath;
// Removal lines carry neither a name nor a module path, because a record is removed by its key
// alone.
const std::string kNameRemoval = "removeInterface " + kPluginInterface;
const std::string kFastPassRemoval = "removeClass " + kFastPass + " CLSID InprocServer";
const std::string kSubsetDBRemoval = "removeClass " + kSubsetDB + " CLSID InprocServer";

using CClassRecords = std::map<CZelRecordingRegistry::CClassKey, std::string>;

// Builds the class table a test expects to find in the recording registry. Each id is stored under
// the same two key parts with kPath as its value, so comparing whole maps checks the path bytes
// too. An empty list gives an empty table.
CClassRecords classes(std::initializer_list<std::string> clsids) {
    CClassRecords records;
    for (const std::string& clsid : clsids)
        records[{clsid, "CLSID", "InprocServer"}] = kPath;
    return records;
}

// The default registry points into a scratch folder (never the user's own),
// and a recording registry is installed in front of it.
class CZelModuleRegistrationTest : public CZelRegistryTest {
  protected:
    // The base constructor has already closed the registry and redirected the default one, and the
    // member initializers have run, so m_registry is set when it is installed here.
    CZelModuleRegistrationTest() { srvSetRegistryBackend(m_registry); }

    // Shared with the registry functions: they write through it while the test reads its log and
    // tables through this pointer.
    std::shared_ptr<CZelRecordingRegistry> m_registry = std::make_shared<CZelRecordingRegistry>();
    // Hands the asserts raised during a test back as values, so a test can demand either none or
    // one exact record.
    CZelAssertCapture m_asserts;
};

// Registering both classes must leave one class record each, with the shared interface name
// written ahead of each of them.
TEST_F(CZelModuleRegistrationTest, RegisterRecordsTheInterfaceNameBeforeEachClassInMapOrder) {
    EXPECT_EQ(nxDllRegisterServer(kPath.c_str()), S_OK);

    // Both map entries name the same interface, so kNameRecord is expected twice. The log is what
    // proves the order, since the class table is a sorted map and cannot show it.
    EXPECT_THAT(m_registry->m_log,
                ElementsAre(kNameRecord, kFastPassRecord, kNameRecord, kSubsetDBRecord));
    EXPECT_EQ(m_registry->m_classes, classes({kFastPass, kSubsetDB}));
    EXPECT_THAT(m_asserts.take(), IsEmpty());
}

// Runs registration once per row with one arranged registry answer, then compares the result, the
// calls made and the records left. Only a negative answer to a class record may cut the walk
// short.
TEST_F(CZelModuleRegistrationTest, RegistrationFailuresEndTheWalkOnlyForClassRecords) {
    // Start of the text the recording registry reports for an arranged failure; the name of the
    // failing call is appended where it is compared.
    const std::string ioFailure = "recording-registry: arranged failure of ";
    const struct {
        const char* name;
        // Text the affected call's log line starts with: "putClass " plus an id picks out one
        // class, while "putInterface" alone stands for the name records.
        std::string answeredCall;
        nxRESULT answer;
        nxRESULT expected;
        std::vector<std::string> log;
        // Classes that must be in the table afterwards. A failed call leaves no record, but
        // earlier successes are not rolled back: when kSubsetDB fails, kFastPass stays.
        CClassRecords registered;
    } rows[] = {
        {"the first class record fails: the second class is not touched",
         "putClass " + kFastPass,
         SRV_E_REGISTRY_IO,
         SRV_E_REGISTRY_IO,
         {kNameRecord, kFastPassRecord},
         {}},
        {"the second class record fails: the first stays registered",
         "putClass " + kSubsetDB,
         SRV_E_REGISTRY_BUSY,
         SRV_E_REGISTRY_BUSY,
         {kNameRecord, kFastPassRecord, kNameRecord, kSubsetDBRecord},
         classes({kFastPass})},
        {"the interface name fails: ignored",
         "putInterface",
         SRV_E_REGISTRY_IO,
         S_OK,
         {kNameRecord, kFastPassRecord, kNameRecord, kSubsetDBRecord},
         classes({kFastPass, kSubsetDB})},
        {"a positive answer for the first class goes on",
         "putClass " + kFastPass,
         S_FALSE,
         S_OK,
         {kNameRecord, kFastPassRecord, kNameRecord, kSubsetDBRecord},
         classes({kFastPass, kSubsetDB})},
        {"the second class's answer is the result",
         "putClass " + kSubsetDB,
         S_FALSE,
         S_FALSE,
         {kNameRecord, kFastPassRecord, kNameRecord, kSubsetDBRecord},
         classes({kFastPass, kSubsetDB})},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // A new registry for each row, so neither log lines, records nor arranged answers carry
        // over from the row before.
        auto registry = std::make_shared<CZelRecordingRegistry>();
        registry->answer(row.answeredCall, row.answer);
        srvSetRegistryBackend(registry);

        EXPECT_EQ(nxDllRegisterServer(kPath.c_str()), row.expected);
        EXPECT_EQ(registry->m_log, row.log);
        EXPECT_EQ(registry->m_classes, row.registered);
        // Failure codes are negative. A row expecting S_FALSE, which is 1, therefore skips the
        // message check just as S_OK does.
        if (row.expected < 0) {
            EXPECT_THAT(srvGetLastRegistryError(), HasSubstr(ioFailure + "putClass"))
                << "the registry's message of the failing call is kept for the host";
        }
    }
    // Taken once after the loop, so it covers all the rows: an error answered by the registry is
    // returned, not asserted.
    EXPECT_THAT(m_asserts.take(), IsEmpty());
}

// The walk ignores the interface-name result, so only a direct call shows
// that the hook answers S_OK whatever the registry says.
TEST_F(CZelModuleRegistrationTest, InterfaceNameHookAnswersSuccessWhateverTheRegistrySays) {
    const struct {
        const char* name;
        // Selects the direction: true must lead to a putInterface call, false to a removeInterface
        // call.
        bool registering;
        nxRESULT answer;
        std::string call;
    } rows[] = {
        {"recording fails", true, SRV_E_REGISTRY_IO, kNameRecord},
        {"recording is busy", true, SRV_E_REGISTRY_BUSY, kNameRecord},
        {"recording answers a positive code", true, S_FALSE, kNameRecord},
        {"removal fails", false, SRV_E_REGISTRY_IO, kNameRemoval},
        {"removal finds nothing", false, S_FALSE, kNameRemoval},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto registry = std::make_shared<CZelRecordingRegistry>();
        registry->answer("", row.answer);
        srvSetRegistryBackend(registry);

        // Calls the hook without the walk around it. Even the positive S_FALSE must be turned into
        // S_OK, not passed through.
        EXPECT_EQ(nxzel::UpdateInterfaceNames(row.registering), S_OK);
        // Exactly one line is expected, so a hook that retried after SRV_E_REGISTRY_BUSY would
        // fail here.
        EXPECT_THAT(registry->m_log, ElementsAre(row.call));
    }
    EXPECT_THAT(m_asserts.take(), IsEmpty());
}

// The path is checked only when the class record is written, which comes after the interface name.
// The name is therefore already stored when E_INVALIDARG ends the walk, and the second class is
// not reached.
TEST_F(CZelModuleRegistrationTest, NullPathRecordsTheFirstInterfaceNameThenAssertsAndStops) {
    EXPECT_EQ(nxDllRegisterServer(nullptr), E_INVALIDARG);

    EXPECT_THAT(m_registry->m_log, ElementsAre(kNameRecord));
    EXPECT_THAT(m_registry->m_classes, IsEmpty());
    // The assert is compared as a whole, its number included, so the expectation must be updated
    // together with the assert it describes.
    EXPECT_THAT(m_asserts.take(),
                ElementsAre(CZelAssertRecord{"szDllPath", "srvis/xpcom/xpATL/Atlbase", 3139}));
}

// Unregistration is best effort: failures neither shorten the walk nor show in its result, so S_OK
// does not prove that the records are gone.
TEST_F(CZelModuleRegistrationTest, UnregisterVisitsBothClassesAndSucceedsEvenWhenEveryCallFails) {
    const struct {
        const char* name;
        nxRESULT everyAnswer;
        CClassRecords left;
    } rows[] = {
        {"the registry removes the records", S_OK, {}},
        {"every registry call fails", SRV_E_REGISTRY_IO, classes({kFastPass, kSubsetDB})},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto registry = std::make_shared<CZelRecordingRegistry>();
        // The records are put straight into the table instead of being registered, which keeps the
        // log free of anything but the removals.
        registry->m_classes = classes({kFastPass, kSubsetDB});
        registry->answer("", row.everyAnswer);
        srvSetRegistryBackend(registry);

        EXPECT_EQ(nxDllUnregisterServer(), S_OK);
        EXPECT_THAT(registry->m_log,
                    ElementsAre(kNameRemoval, kFastPassRemoval, kNameRemoval, kSubsetDBRemoval));
        // In the failing row both classes are still present although the call returned S_OK.
        EXPECT_EQ(registry->m_classes, row.left);
    }
    EXPECT_THAT(m_asserts.take(), IsEmpty());
}

// The location values come from the registry functions; the root key is the
// one request that can fail (no registry can be opened). Its result is
// returned by registration and swallowed by unregistration.
TEST_F(CZelModuleRegistrationTest, FailedRootKeyRequestIsReturnedByRegistrationOnly) {
    // Drops the recording registry installed by the fixture, so that the next request has to open
    // the default registry named by the environment.
    srvResetRegistry();
    // The parent folder does not exist, so the file cannot be created. The guard ends with the
    // test body and puts back the fixture's own setting before the fixture is torn down.
    CZelEnvironmentGuard unopenable("ZEL_REGISTRY", m_scratch.file("no-such-folder/registry.db"));

    EXPECT_EQ(nxDllRegisterServer(kPath.c_str()), SRV_E_REGISTRY_OPEN);
    EXPECT_THAT(srvGetLastRegistryError(), HasSubstr("no-such-folder/registry.db"));
    tag_nxGUID clsid = nxzel::CLSID_CZelFastPass;
    // The direct call reports the failure, which shows that it is the unregistration walk below,
    // not this function, that discards it.
    EXPECT_EQ(NXAtlModuleUnregisterCLSID(nullptr, &clsid), SRV_E_REGISTRY_OPEN);
    EXPECT_EQ(nxDllUnregisterServer(), S_OK);
    EXPECT_THAT(m_asserts.take(), IsEmpty());
}

// A null module record is accepted, while a null class id is refused in both directions.
TEST_F(CZelModuleRegistrationTest, ClassRecordNeedsAnIdentifierButNoModuleRecord) {
    tag_nxGUID clsid = nxzel::CLSID_CZelSubsetDBObject;
    EXPECT_EQ(NXAtlModuleRegisterCLSID(nullptr, &clsid, kPath.c_str()), S_OK);
    EXPECT_EQ(m_registry->m_classes, classes({kSubsetDB}));

    EXPECT_EQ(NXAtlModuleRegisterCLSID(&nxatlModule, nullptr, kPath.c_str()), E_INVALIDARG);
    EXPECT_EQ(NXAtlModuleUnregisterCLSID(&nxatlModule, nullptr), E_INVALIDARG);
    // Still the single line from the first call: the two refused calls did not reach the registry.
    EXPECT_THAT(m_registry->m_log, ElementsAre(kSubsetDBRecord));

    // The first removal finds the record and gives S_OK; repeating it gives S_FALSE, a success
    // code that tells the caller there was nothing to do.
    EXPECT_EQ(NXAtlModuleUnregisterCLSID(nullptr, &clsid), S_OK);
    EXPECT_EQ(NXAtlModuleUnregisterCLSID(nullptr, &clsid), S_FALSE) << "nothing left to remove";
    EXPECT_THAT(m_registry->m_classes, IsEmpty());
}

TEST_F(CZelModuleRegistrationTest, RegistryFileKeepsBothClassesAndTheNameUntilUnregistered) {
    const std::string file = m_scratch.file("registry.db");
    // Opening a file takes the place of the recording registry, so from here on the calls go to
    // real storage and m_registry sees none of them.
    ASSERT_EQ(srvOpenRegistry(file), S_OK) << srvGetLastRegistryError();

    // Registering twice replaces the records instead of adding to them.
    ASSERT_EQ(nxDllRegisterServer("/old/libzelStoragePlugin.so"), S_OK);
    ASSERT_EQ(nxDllRegisterServer(kPath.c_str()), S_OK) << srvGetLastRegistryError();
    // Closing and reopening makes the checks below read what was written to the file, not state
    // held by the open registry.
    srvResetRegistry();
    ASSERT_EQ(srvOpenRegistry(file), S_OK) << srvGetLastRegistryError();

    std::vector<srvClassRecord> records;
    ASSERT_EQ(srvListClassRecords(records), S_OK);
    std::vector<srvClassRecord> expected = {{kSubsetDB, "CLSID", "InprocServer", kPath},
                                            {kFastPass, "CLSID", "InprocServer", kPath}};
    // Records are listed in order of their id text. Sorting the expectation the same way spares
    // the test from knowing which of the two ids comes first.
    std::sort(expected.begin(), expected.end(),
              [](const auto& a, const auto& b) { return a.clsidText < b.clsidText; });
    EXPECT_EQ(records, expected);
    std::vector<srvInterfaceRecord> names;
    ASSERT_EQ(srvListInterfaceRecords(names), S_OK);
    // Two registrations of two classes wrote this name four times, yet one record remains, because
    // records are keyed by the interface id.
    EXPECT_THAT(names,
                ElementsAre(srvInterfaceRecord{kPluginInterface, "IZelObjectStoragePlugin"}));
    std::string path;
    EXPECT_EQ(srvLookupModulePath(kFastPass, path), S_OK);
    EXPECT_EQ(path, kPath);

    EXPECT_EQ(nxDllUnregisterServer(), S_OK);
    // The vectors still hold the earlier results, so the empty checks also show that listing
    // replaces the old content instead of appending to it.
    ASSERT_EQ(srvListClassRecords(records), S_OK);
    EXPECT_THAT(records, IsEmpty());
    ASSERT_EQ(srvListInterfaceRecords(names), S_OK);
    EXPECT_THAT(names, IsEmpty());
}

}  // namespace
}  // namespace zeltest
