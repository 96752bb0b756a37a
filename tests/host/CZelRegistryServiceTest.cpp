// The registry service on scratch registries with the built module: registration read back, the
// unregistration of another file than the registered one, and a registry held by another writer.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "host/CZelCreateRound.h"
#include "host/CZelDemoScenario.h"
#include "host/CZelRegistryService.h"
#include "host/CZelServiceError.h"
#include "support/CZelRegistryTest.h"
#include "support/ZelModuleIds.h"
#include "support/ZelRegistrySql.h"
#include "support/ZelServiceFailures.h"

#ifndef ZEL_MODULE_PATH
#error "ZEL_MODULE_PATH must name the built module"
#endif

namespace zeltest {
namespace {

using nxzel::host::CZelRegistrySettings;
using nxzel::host::CZelUnregisterSettings;
using nxzel::host::CZelUnregistration;
using nxzel::host::EZelServiceFailure;
using nxzel::host::readZelRegistry;
using nxzel::host::registerZelModule;
using nxzel::host::unregisterZelModule;
using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::Field;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::SizeIs;

// Checks registering, reading back and unregistering the built module against registry files in a
// scratch folder, along with the kind and text of the failures these calls, the create round and
// the demo report. The fixture holds one registry path and settings that name it, while
// unregistration takes a settings type of its own, so tests set the path on that as well. No
// registry file exists until a registration makes it, and several tests depend on the difference
// between a registry that is missing and one that is there but emptied. Failures are caught
// through zelServiceFailureOf, which yields the kind and, when given a string, the message.
class CZelRegistryServiceTest : public CZelRegistryTest {
  protected:
    // Runs after the member initialisers, so m_registryFile already has its value. Only the path
    // is set here; the file itself is not made.
    CZelRegistryServiceTest() { m_settings.m_registry = m_registryFile; }

    // The module's class records as the registry holds them now.
    std::vector<srvClassRecord> classes() const {
        // Reads the registry afresh on each call, so a test sees the effect of the call before it.
        // The read fails with eNotFound while there is no registry file, so a test has to register
        // something first.
        return readZelRegistry(m_settings).m_records.m_classes;
    }

    // A copy of the built module in another folder: the same classes from
    // another file.
    std::string moduleCopy() {
        const std::string copy = m_scratch.file("copy/libzelStoragePlugin.so");
        // copy_file makes no folders, so the target folder has to exist first. It also refuses a
        // target that is already there, so a second call in the same test would throw.
        std::filesystem::create_directories(m_scratch.file("copy"));
        std::filesystem::copy_file(ZEL_MODULE_PATH, copy);
        return copy;
    }

    // Built from the base class's m_scratch, which is constructed before the members of this
    // class.
    std::string m_registryFile = m_scratch.file("service.db");
    CZelRegistrySettings m_settings;
};

TEST_F(CZelRegistryServiceTest, RegistrationIsReadBackAndUnregistrationTellsWhatWent) {
    const auto registration = registerZelModule(ZEL_MODULE_PATH, m_settings);
    EXPECT_EQ(registration.m_location, m_registryFile);
    EXPECT_EQ(registration.m_result, S_OK);
    // Vector equality depends on order: the registration, the read back and the removal must all
    // list kSubsetDB before kFastPass, each with the module path exactly as it was passed in.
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
    // The read succeeds and finds nothing, so unregistration leaves the registry file in place and
    // takes out only its records.
    EXPECT_THAT(classes(), IsEmpty());
    EXPECT_THAT(readZelRegistry(m_settings).m_records.m_interfaces, IsEmpty());
}

TEST_F(CZelRegistryServiceTest, UnregistrationOfAnotherFileChangesNothingUnlessForced) {
    registerZelModule(ZEL_MODULE_PATH, m_settings);
    const std::vector<srvClassRecord> registered = classes();
    // Same bytes under another path, so the file's path is what sets it apart from the registered
    // module.
    const std::string copy = moduleCopy();

    CZelUnregisterSettings settings;
    settings.m_registry = m_registryFile;
    std::string message;
    EXPECT_EQ(zelServiceFailureOf([&] { unregisterZelModule(copy, settings); }, &message),
              EZelServiceFailure::eConflict);
    // The message has to name both files, say that nothing changed and point to the option that
    // overrides the refusal.
    EXPECT_THAT(message, AllOf(HasSubstr("registered from " + std::string(ZEL_MODULE_PATH)),
                               HasSubstr("not from " + copy), HasSubstr("nothing was removed"),
                               HasSubstr("--force")));
    EXPECT_EQ(classes(), registered);

    settings.m_bForce = true;
    const CZelUnregistration outcome = unregisterZelModule(copy, settings);
    // What goes is what the registry held: the removed records still name ZEL_MODULE_PATH,
    // although the call was given the copy.
    EXPECT_EQ(outcome.m_removedClasses, registered);
    EXPECT_THAT(classes(), IsEmpty());
}

TEST_F(CZelRegistryServiceTest, UnregistrationFromAMissingRegistryMakesNone) {
    CZelUnregisterSettings settings;
    settings.m_registry = m_registryFile;
    const CZelUnregistration outcome = unregisterZelModule(ZEL_MODULE_PATH, settings);
    // A missing registry is an ordinary outcome for unregistration, returned without an exception,
    // whereas reading the same missing registry below fails with eNotFound.
    EXPECT_EQ(outcome.m_eOutcome, CZelUnregistration::EOutcome::eNoRegistry);
    EXPECT_EQ(outcome.m_location, m_registryFile);
    EXPECT_FALSE(std::filesystem::exists(m_registryFile));
    EXPECT_EQ(zelServiceFailureOf([&] { readZelRegistry(m_settings); }),
              EZelServiceFailure::eNotFound);
    // Checked again because a read that opened the file with creation allowed would leave an empty
    // registry behind.
    EXPECT_FALSE(std::filesystem::exists(m_registryFile));
}

// Another writer holds the registry's write lock past the registry's wait
// (about ten seconds): the registration fails, says what to do, and leaves
// the registry as it was.
TEST_F(CZelRegistryServiceTest, RegistryHeldByAnotherWriterSaysToWaitAndTryAgain) {
    registerZelModule(ZEL_MODULE_PATH, m_settings);
    CZelUnregisterSettings settings;
    settings.m_registry = m_registryFile;
    // Registering and then unregistering leaves a registry that exists and is empty. The closing
    // check can then read it, and any class found there could only have come from the refused
    // registration.
    unregisterZelModule(ZEL_MODULE_PATH, settings);
    {
        // The inner block ends the holder's life before the final read of the registry.
        const CZelRegistryLockHolder otherWriter(m_registryFile);
        std::string message;
        EXPECT_EQ(
            zelServiceFailureOf([&] { registerZelModule(ZEL_MODULE_PATH, m_settings); }, &message),
            EZelServiceFailure::eConflict);
        // An attempt to unregister another file is an eConflict too, so the text is what tells the
        // caller that this one is worth retrying.
        EXPECT_THAT(message, AllOf(HasSubstr(m_registryFile), HasSubstr("another process holds"),
                                   HasSubstr("try again")));
    }
    EXPECT_THAT(classes(), IsEmpty());
}

// A module file that is not there is not found, and one that is no module
// is bad input; neither makes a registry.
TEST_F(CZelRegistryServiceTest, AFileThatIsNoModuleIsRefusedWithItsKind) {
    const std::string text = m_scratch.file("text.so");
    // The temporary stream is flushed and closed at the end of this statement, so the text is on
    // disk before anything tries to load it.
    std::ofstream(text) << "not a module\n";
    struct CRow {
        const char* m_szName;
        std::string m_module;
        EZelServiceFailure m_eKind;
    };
    const CRow rows[] = {
        {"missing file", m_scratch.file("missing.so"), EZelServiceFailure::eNotFound},
        {"text file", text, EZelServiceFailure::eBadInput},
    };
    for (const CRow& row : rows) {
        SCOPED_TRACE(row.m_szName);
        std::string message;
        EXPECT_EQ(
            zelServiceFailureOf([&] { registerZelModule(row.m_module, m_settings); }, &message),
            row.m_eKind);
        EXPECT_THAT(message, HasSubstr(row.m_module));
        CZelUnregisterSettings settings;
        settings.m_registry = m_registryFile;
        // No registry exists here either, yet the result is the module file's failure and not the
        // eNoRegistry outcome a good module gets: the fault in the module file takes precedence.
        EXPECT_EQ(zelServiceFailureOf([&] { unregisterZelModule(row.m_module, settings); }),
                  row.m_eKind);
        EXPECT_FALSE(std::filesystem::exists(m_registryFile));
    }
}

// Threads that each register into and read their own registry at the same
// time take turns on the process's one registry: every call works on the
// registry it names.
TEST_F(CZelRegistryServiceTest, CallsFromSeveralThreadsEachUseTheirOwnRegistry) {
    constexpr int kThreads = 4;
    constexpr int kRounds = 5;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    threads.reserve(kThreads);
    for (int i = 0; i < kThreads; ++i) {
        // i is captured by value because the loop changes it while the threads run. The other
        // locals are captured by reference, which holds only because all threads are joined before
        // the test returns.
        threads.emplace_back([&, i] {
            CZelRegistrySettings own;
            // Thread 0 uses registry0.db and thread 3 registry3.db, so a location that differs
            // from the thread's own path means a call worked on another thread's registry.
            own.m_registry = m_scratch.file("registry" + std::to_string(i) + ".db");
            CZelUnregisterSettings unregister;
            unregister.m_registry = own.m_registry;
            for (int round = 0; round < kRounds; ++round) {
                try {
                    // The three calls run in this order and stop at the first wrong answer, so a
                    // round adds at most one failure, 20 over 4 threads of 5 rounds. A good round
                    // ends unregistered, and the next registers anew.
                    if (registerZelModule(ZEL_MODULE_PATH, own).m_location != *own.m_registry ||
                        readZelRegistry(own).m_location != *own.m_registry ||
                        unregisterZelModule(ZEL_MODULE_PATH, unregister).m_removedClasses.empty())
                        ++failures;
                } catch (...) {
                    // An exception leaving a thread's function would end the whole test program
                    // through std::terminate, so it is counted instead.
                    ++failures;
                }
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(failures.load(), 0);
}

// The create round reports through the same error: a database or a class
// that is not there is not found, a module file that does not load is the
// module's failure; the database is opened (and told) before any module is
// loaded, and keeps what it held.
TEST_F(CZelRegistryServiceTest, CreateRoundFailuresCarryTheirKind) {
    registerZelModule(ZEL_MODULE_PATH, m_settings);
    const std::string text = m_scratch.file("text.so");
    std::ofstream(text) << "not a module\n";
    const std::string emptyRegistry = m_scratch.file("empty-registry.db");
    CZelRegistrySettings empty;
    empty.m_registry = emptyRegistry;
    // Registered and then unregistered so that the file exists without the class. The second row
    // then meets an unregistered class and not a missing registry.
    registerZelModule(ZEL_MODULE_PATH, empty);
    CZelUnregisterSettings unregister;
    unregister.m_registry = emptyRegistry;
    unregisterZelModule(ZEL_MODULE_PATH, unregister);

    struct CRow {
        const char* m_szName;
        std::optional<std::string> m_database;
        std::optional<std::string> m_module;
        CZelRegistrySettings m_registry;
        EZelServiceFailure m_eKind;
        const char* m_szTold;
    };
    // The first row uses a registry where the module is registered, so the missing database is the
    // only thing in its way. The first two rows share a kind and are told apart by their text.
    const CRow rows[] = {
        {"missing database", m_scratch.file("missing.db"), std::nullopt, m_settings,
         EZelServiceFailure::eNotFound, "does not exist"},
        {"class not registered", std::nullopt, std::nullopt, empty, EZelServiceFailure::eNotFound,
         "is not registered"},
        {"module that does not load", std::nullopt, text, m_settings,
         EZelServiceFailure::eModuleFailure, "cannot create"},
    };
    for (const CRow& row : rows) {
        SCOPED_TRACE(row.m_szName);
        nxzel::host::CZelCreateSettings settings;
        settings.m_clsid = kClsidFastPass;
        settings.m_database = row.m_database;
        settings.m_module = row.m_module;
        settings.m_registry = row.m_registry;
        bool loaded = false;
        std::string message;
        EXPECT_EQ(zelServiceFailureOf(
                      [&] {
                          nxzel::host::runZelCreateRound(
                              settings, [&](const nxzel::host::CZelCreateEvent& event) {
                                  // Once set, the flag stays set: a later event of another kind
                                  // cannot clear it.
                                  loaded =
                                      loaded ||
                                      event.m_eKind == nxzel::host::CZelCreateEvent::EKind::eLoaded;
                              });
                      },
                      &message),
                  row.m_eKind);
        EXPECT_THAT(message, HasSubstr(row.m_szTold));
        EXPECT_FALSE(loaded);
    }
}

// The demo refuses a registry that holds records as a conflict, and one it
// cannot read as a store failure, before any step.
TEST_F(CZelRegistryServiceTest, DemoRefusalsCarryTheirKind) {
    registerZelModule(ZEL_MODULE_PATH, m_settings);
    const std::string text = m_scratch.file("text.db");
    // The file has content, 4096 bytes of it, so it cannot pass for a new, empty registry.
    std::ofstream(text) << std::string(4096, 'x');
    struct CRow {
        const char* m_szName;
        std::string m_registry;
        EZelServiceFailure m_eKind;
    };
    const CRow rows[] = {
        {"registry with records", m_registryFile, EZelServiceFailure::eConflict},
        {"file that is no registry", text, EZelServiceFailure::eStoreFailure},
    };
    for (const CRow& row : rows) {
        SCOPED_TRACE(row.m_szName);
        nxzel::host::CZelDemoSettings settings;
        settings.m_module = ZEL_MODULE_PATH;
        settings.m_registry = row.m_registry;
        // Built outside the checked call, so the refusal has to come from requireNothingStored and
        // not from the constructor. The event callback does nothing, as no step is run.
        const nxzel::host::CZelDemoScenario demo(settings,
                                                 [](const nxzel::host::CZelDemoEvent&) {});
        EXPECT_EQ(zelServiceFailureOf([&] { demo.requireNothingStored(); }), row.m_eKind);
    }
}

}  // namespace
}  // namespace zeltest
