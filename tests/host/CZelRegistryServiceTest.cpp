// The registry service on scratch registries with the built module: registration read back, the
// unregistration of another file than the registered one, and a registry held by another writer.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "host/CZelHostError.h"
#include "host/CZelRegistryService.h"
#include "support/CZelRegistryTest.h"
#include "support/ZelModuleIds.h"
#include "support/ZelRegistrySql.h"

#ifndef ZEL_MODULE_PATH
#error "ZEL_MODULE_PATH must name the built module"
#endif

namespace zeltest {
namespace {

using nxzel::host::CZelHostError;
using nxzel::host::CZelRegistrySettings;
using nxzel::host::CZelUnregisterSettings;
using nxzel::host::CZelUnregistration;
using nxzel::host::readZelRegistry;
using nxzel::host::registerZelModule;
using nxzel::host::unregisterZelModule;
using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::Field;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::SizeIs;

class CZelRegistryServiceTest : public CZelRegistryTest {
  protected:
    CZelRegistryServiceTest() { m_settings.m_registry = m_registryFile; }

    // The module's class records as the registry holds them now.
    std::vector<srvClassRecord> classes() const {
        return readZelRegistry(m_settings).m_records.m_classes;
    }

    // A copy of the built module in another folder: the same classes from
    // another file.
    std::string moduleCopy() {
        const std::string copy = m_scratch.file("copy/libzelStoragePlugin.so");
        std::filesystem::create_directories(m_scratch.file("copy"));
        std::filesystem::copy_file(ZEL_MODULE_PATH, copy);
        return copy;
    }

    std::string m_registryFile = m_scratch.file("service.db");
    CZelRegistrySettings m_settings;
};

TEST_F(CZelRegistryServiceTest, RegistrationIsReadBackAndUnregistrationTellsWhatWent) {
    const auto registration = registerZelModule(ZEL_MODULE_PATH, m_settings);
    EXPECT_EQ(registration.m_location, m_registryFile);
    EXPECT_EQ(registration.m_result, S_OK);
    const std::vector<srvClassRecord> expected = {
        {kSubsetDB, "CLSID", "InprocServer", ZEL_MODULE_PATH},
        {kFastPass, "CLSID", "InprocServer", ZEL_MODULE_PATH}};
    EXPECT_EQ(registration.m_classes, expected);
    EXPECT_THAT(registration.m_interfaces,
                ElementsAre(Field(&srvInterfaceRecord::name, "IZelObjectStoragePlugin")));
    EXPECT_EQ(classes(), expected);

    CZelUnregisterSettings settings;
    settings.m_registry = m_registryFile;
    const CZelUnregistration outcome = unregisterZelModule(ZEL_MODULE_PATH, settings);
    EXPECT_EQ(outcome.m_eOutcome, CZelUnregistration::EOutcome::eUnregistered);
    EXPECT_EQ(outcome.m_removedClasses, expected);
    EXPECT_THAT(outcome.m_removedInterfaces, SizeIs(1));
    EXPECT_THAT(classes(), IsEmpty());
    EXPECT_THAT(readZelRegistry(m_settings).m_records.m_interfaces, IsEmpty());
}

TEST_F(CZelRegistryServiceTest, UnregistrationOfAnotherFileChangesNothingUnlessForced) {
    registerZelModule(ZEL_MODULE_PATH, m_settings);
    const std::vector<srvClassRecord> registered = classes();
    const std::string copy = moduleCopy();

    CZelUnregisterSettings settings;
    settings.m_registry = m_registryFile;
    try {
        unregisterZelModule(copy, settings);
        ADD_FAILURE() << "the copy was unregistered without force";
    } catch (const CZelHostError& e) {
        EXPECT_THAT(std::string(e.what()),
                    AllOf(HasSubstr("registered from " + std::string(ZEL_MODULE_PATH)),
                          HasSubstr("not from " + copy), HasSubstr("nothing was removed"),
                          HasSubstr("--force")));
    }
    EXPECT_EQ(classes(), registered);

    settings.m_bForce = true;
    const CZelUnregistration outcome = unregisterZelModule(copy, settings);
    EXPECT_EQ(outcome.m_removedClasses, registered);
    EXPECT_THAT(classes(), IsEmpty());
}

TEST_F(CZelRegistryServiceTest, UnregistrationFromAMissingRegistryMakesNone) {
    CZelUnregisterSettings settings;
    settings.m_registry = m_registryFile;
    const CZelUnregistration outcome = unregisterZelModule(ZEL_MODULE_PATH, settings);
    EXPECT_EQ(outcome.m_eOutcome, CZelUnregistration::EOutcome::eNoRegistry);
    EXPECT_EQ(outcome.m_location, m_registryFile);
    EXPECT_FALSE(std::filesystem::exists(m_registryFile));
    EXPECT_THROW(readZelRegistry(m_settings), CZelHostError);
    EXPECT_FALSE(std::filesystem::exists(m_registryFile));
}

// Another writer holds the registry's write lock past the registry's wait
// (about ten seconds): the registration fails, says what to do, and leaves
// the registry as it was.
TEST_F(CZelRegistryServiceTest, RegistryHeldByAnotherWriterSaysToWaitAndTryAgain) {
    registerZelModule(ZEL_MODULE_PATH, m_settings);
    CZelUnregisterSettings settings;
    settings.m_registry = m_registryFile;
    unregisterZelModule(ZEL_MODULE_PATH, settings);
    {
        const CZelRegistryLockHolder otherWriter(m_registryFile);
        try {
            registerZelModule(ZEL_MODULE_PATH, m_settings);
            ADD_FAILURE() << "registered while another writer held the registry";
        } catch (const CZelHostError& e) {
            EXPECT_THAT(std::string(e.what()),
                        AllOf(HasSubstr(m_registryFile), HasSubstr("another process holds"),
                              HasSubstr("try again")));
        }
    }
    EXPECT_THAT(classes(), IsEmpty());
}

}  // namespace
}  // namespace zeltest
