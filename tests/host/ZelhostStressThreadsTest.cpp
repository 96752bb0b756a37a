// Sixteen host threads on one loaded module and one management database, while zelhost processes
// register and unregister the module in one registry: exact counts, one factory per class, every
// acknowledged write stored, a sound registry.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <latch>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host/CZelHostFramework.h"
#include "host/CZelHostOuterObject.h"
#include "host/CZelSqliteObjectDatabase.h"
#include "nxzelclient/CZelException.h"
#include "support/CZelLoadedModule.h"
#include "support/CZelhostTest.h"
#include "support/ZelFileBytes.h"
#include "support/ZelModuleIds.h"
#include "support/ZelRegistrySql.h"
#include "tavo/TdTrace.h"

namespace zeltest {
namespace {

using namespace nxzel;
using nxzel::host::CZelHostFramework;
using nxzel::host::CZelHostOuterObject;
using nxzel::host::IZelObjectDatabase;
using nxzel::host::openZelSqliteObjectDatabase;

constexpr std::size_t kClasses = std::size(kPluginClasses);
constexpr int kThreads = 16;
constexpr int kIterations = 100;
constexpr int kRegisteringProcesses = 3;
constexpr int kRegistrationRounds = 30;

// What one host thread saw and had acknowledged.
struct CZelThreadAccount {
    std::array<std::vector<const void*>, kClasses> m_factories;
    std::map<std::string, std::string> m_stored;  // identifier -> value, acknowledged
    std::vector<std::string> m_deleted;           // acknowledged removals
    std::vector<std::string> m_faults;
};

// The reporting arguments of one plugin call.
struct CZelReporting {
    unsigned long m_nErrorCode = 0;
    CZelString m_params, m_details, m_errorText;
};

class ZelhostStressThreadsTest : public CZelhostTest {
  protected:
    // Quiet trace: the module's lines would only serialise the threads.
    void SetUp() override {
        m_nPreviousLevel = TdGetTraceLevel();
        TdSetTraceLevel(0);
    }
    void TearDown() override { TdSetTraceLevel(m_nPreviousLevel); }

    // A zelhost process that registers and unregisters the module rounds
    // times, in turn, ending unregistered; exits with the first failing
    // command's code. Its standard error goes to errorsFile.
    std::unique_ptr<CZelChildProcess> startRegistrationLoop(int rounds,
                                                            const std::string& errorsFile) const {
        const std::string script =
            "i=0; while [ $i -lt \"$2\" ]; do "
            "\"$0\" --quiet register \"$1\" || exit $?; "
            "\"$0\" --quiet unregister \"$1\" || exit $?; "
            "i=$((i + 1)); done";
        return std::make_unique<CZelChildProcess>(
            "/bin/sh",
            std::vector<std::string>{"-c", script, ZELHOST_PATH, ZEL_MODULE_PATH,
                                     std::to_string(rounds)},
            zelhostEnvironment(), "/dev/null", errorsFile);
    }

    // One host thread's work: each round, both classes' factories, a server
    // lock, a standalone and an aggregated plugin on a framework (shared,
    // when given, or over the thread's own connection to the database), a
    // write through one plugin, a read back through the other, and now and
    // then a removal.
    static void hostThread(const CZelLoadedModule& module, const std::string& databasePath,
                           nxatlCComPtr<CZelHostFramework> framework, int t,
                           CZelThreadAccount& account) {
        if (!framework) {
            try {
                framework = CZelHostFramework::create(openZelSqliteObjectDatabase(databasePath));
            } catch (const CZelException& e) {
                account.m_faults.push_back("opening the database: " + e.getMessage());
                return;
            }
        }
        for (int i = 0; i < kIterations; ++i) {
            for (std::size_t c = 0; c < kClasses; ++c) {
                const std::string where = "thread " + std::to_string(t) + " round " +
                                          std::to_string(i) + " " + kPluginClasses[c].m_szName;
                nxatlCComPtr<nxIClassFactory> factory;
                if (module.getClassObject(kPluginClasses[c].m_clsid, IID_nxIClassFactory,
                                          outPointer(factory)) != S_OK ||
                    !factory) {
                    account.m_faults.push_back(where + ": no factory");
                    continue;
                }
                account.m_factories[c].push_back(factory.get());
                if (factory->LockServer(true) != S_OK)
                    account.m_faults.push_back(where + ": LockServer(true) failed");

                nxatlCComPtr<IZelObjectStoragePlugin> standalone;
                factory->CreateInstance(nullptr, IID_IZelObjectStoragePlugin,
                                        outPointer(standalone));
                nxatlCComPtr<nxIUnknown> outer;
                CZelHostOuterObject::create(*factory, outer);
                nxatlCComPtr<IZelObjectStoragePlugin> aggregated;
                if (outer)
                    outer->QueryInterface(IID_IZelObjectStoragePlugin, outPointer(aggregated));
                if (!standalone || !aggregated) {
                    account.m_faults.push_back(where + ": a plugin was not created");
                } else {
                    useTwoPlugins(*framework, *standalone, *aggregated, i, where, account);
                }
                if (factory->LockServer(false) != S_OK)
                    account.m_faults.push_back(where + ": LockServer(false) failed");
            }
        }
    }

    // Writes one object through writer (alternately standalone and
    // aggregated), reads it back through reader, and removes every third
    // one through the reader again; each success the plugin reports is
    // recorded as acknowledged.
    static void useTwoPlugins(CZelHostFramework& framework, IZelObjectStoragePlugin& standalone,
                              IZelObjectStoragePlugin& aggregated, int i, const std::string& where,
                              CZelThreadAccount& account) {
        IZelObjectStoragePlugin& writer = i % 2 ? aggregated : standalone;
        IZelObjectStoragePlugin& reader = i % 2 ? standalone : aggregated;
        try {
            const nxatlCComPtr<IZelFramework> asFramework(&framework);
            if (writer.setZelFramework(asFramework) != S_OK ||
                reader.setZelFramework(asFramework) != S_OK) {
                account.m_faults.push_back(where + ": setZelFramework failed");
                return;
            }
            const std::string id = where;
            const std::string value = "value of " + where;
            nxatlCComPtr<IZelObject> object = framework.createObject("Router");
            object->setMetaInfo("id", id.c_str());
            object->setField("name", value.c_str());
            CZelReporting written;
            if (writer.updateObject(object, written.m_nErrorCode, written.m_params,
                                    written.m_details, written.m_errorText) != S_OK) {
                account.m_faults.push_back(where + ": write failed: " + written.m_errorText.str());
                return;
            }
            account.m_stored[id] = value;

            const std::optional<veskx::CObj> stored = framework.database().findObject(id);
            const std::optional<CZelVirtualObjectInfo> info = framework.virtualObject(id);
            if (!stored || !info) {
                account.m_faults.push_back(where + ": an acknowledged write is not stored");
                return;
            }
            CZelVirtualObjectInfo copy = *info;
            CZelVirtualObjectInfo* pInfo = &copy;
            nxatlCComPtr<IZelObject> read;
            CZelReporting reading;
            if (reader.getObject(*stored, pInfo, read, reading.m_nErrorCode, reading.m_params,
                                 reading.m_details, reading.m_errorText) != S_OK ||
                !read || read->getField("name").str() != value) {
                account.m_faults.push_back(where +
                                           ": read back failed: " + reading.m_errorText.str());
                return;
            }
            if (i % 3 == 2) {
                CZelReporting removing;
                if (reader.deleteObject(*stored, removing.m_nErrorCode, removing.m_params,
                                        removing.m_details, removing.m_errorText) != S_OK) {
                    account.m_faults.push_back(where +
                                               ": removal failed: " + removing.m_errorText.str());
                    return;
                }
                account.m_stored.erase(id);
                account.m_deleted.push_back(id);
            }
        } catch (const CZelException& e) {
            account.m_faults.push_back(where + ": " + e.getMessage());
        }
    }

    // The registry file is sound, and the module is wholly registered (both
    // classes and the interface name) or not at all.
    void expectSoundRegistry() const {
        EXPECT_EQ(queryFile(defaultRegistry(), "PRAGMA integrity_check"),
                  std::vector<std::string>{"ok"});
        const std::vector<std::string> classes =
            queryFile(defaultRegistry(), "SELECT clsid FROM class_record ORDER BY clsid");
        const std::vector<std::string> interfaces =
            queryFile(defaultRegistry(), "SELECT name FROM interface_record");
        if (classes.empty()) {
            EXPECT_TRUE(interfaces.empty()) << "an interface name without its classes";
        } else {
            EXPECT_EQ(classes, (std::vector<std::string>{kSubsetDB, kFastPass}));
            EXPECT_EQ(interfaces, std::vector<std::string>{"IZelObjectStoragePlugin"});
        }
    }

    int m_nPreviousLevel = 0;
};

TEST_F(ZelhostStressThreadsTest, HostThreadsAndRegisteringProcessesLeaveEveryWriteAndCountExact) {
    // Started before any thread, so that no child is forked from a process
    // whose threads hold locks.
    std::vector<std::unique_ptr<CZelChildProcess>> registering;
    std::vector<std::string> errorFiles;
    for (int p = 0; p < kRegisteringProcesses; ++p) {
        errorFiles.push_back(m_scratch.file("registration-errors-" + std::to_string(p)));
        registering.push_back(startRegistrationLoop(kRegistrationRounds, errorFiles.back()));
    }

    const std::string databasePath = m_scratch.file("objects.db");
    // Laid out once, so that the threads meet on writes rather than on the
    // layout of a new file. Half the threads share this connection and its
    // framework; each of the others has a connection of its own.
    nxatlCComPtr<CZelHostFramework> shared;
    ASSERT_NO_THROW(shared = CZelHostFramework::create(openZelSqliteObjectDatabase(databasePath)));

    CZelLoadedModule module(kModulePath);
    ASSERT_TRUE(module.isLoaded()) << module.error();
    std::vector<CZelThreadAccount> accounts(kThreads);
    {
        std::latch start(kThreads);
        std::vector<std::jthread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                start.arrive_and_wait();
                hostThread(module, databasePath, t % 2 ? nullptr : shared, t, accounts[t]);
            });
        }
    }

    for (const CZelThreadAccount& account : accounts) {
        for (const std::string& fault : account.m_faults)
            ADD_FAILURE() << fault;
    }
    // Each class had one factory: the same pointer on every lookup of every
    // thread, the two classes' different.
    for (std::size_t c = 0; c < kClasses; ++c) {
        SCOPED_TRACE(kPluginClasses[c].m_szName);
        ASSERT_FALSE(accounts.front().m_factories[c].empty());
        const void* first = accounts.front().m_factories[c].front();
        for (const CZelThreadAccount& account : accounts) {
            for (const void* factory : account.m_factories[c])
                ASSERT_EQ(factory, first);
        }
    }
    EXPECT_NE(accounts.front().m_factories[0].front(), accounts.front().m_factories[1].front());
    EXPECT_EQ(module.canUnloadNow(), S_OK) << "the lock count is not 0";
    EXPECT_TRUE(module.unload()) << module.error();
    EXPECT_FALSE(isModuleMapped(kModulePath));
    shared.reset();

    // Every acknowledged write is in the file as a new connection reads it,
    // every acknowledged removal is gone, and nothing else is there.
    std::unique_ptr<IZelObjectDatabase> reopened = openZelSqliteObjectDatabase(databasePath);
    std::size_t expected = 0;
    for (const CZelThreadAccount& account : accounts) {
        expected += account.m_stored.size();
        for (const auto& [id, value] : account.m_stored) {
            const std::optional<veskx::CObj> stored = reopened->findObject(id);
            ASSERT_TRUE(stored.has_value()) << id;
            EXPECT_EQ(stored->getAttribute("name"), value) << id;
        }
        for (const std::string& id : account.m_deleted)
            EXPECT_FALSE(reopened->findObject(id).has_value()) << id;
    }
    EXPECT_GT(expected, 0u);
    EXPECT_EQ(reopened->listObjects().size(), expected);
    EXPECT_EQ(queryFile(databasePath, "PRAGMA integrity_check"), std::vector<std::string>{"ok"});

    for (std::size_t p = 0; p < registering.size(); ++p)
        EXPECT_EQ(registering[p]->wait(), 0) << readFile(errorFiles[p]);
    expectSoundRegistry();
}

}  // namespace
}  // namespace zeltest
