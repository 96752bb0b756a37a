// The registry functions over a replaced backend: the calls it receives and the failures it
// returns.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/CZelRecordingRegistry.h"
#include "support/CZelRegistryTest.h"

namespace zeltest {
namespace {

// Puts a recording registry holding one class and one interface name behind the registry
// functions, and keeps a root key that belongs to it. Replacing the backend in a test makes m_key
// stale.
class CZelRegistryBackendTest : public CZelRegistryTest {
  protected:
    CZelRegistryBackendTest() {
        // Stored directly in the tables, so the setup leaves no log lines, and the lookup of
        // kClassB has something to find.
        m_fake->m_classes[{guidText(kClassB), "CLSID", "InprocServer"}] = "/kept/libB.so";
        // Filed under the class id's text for convenience; interfaces have a table of their own,
        // so the two records do not clash.
        m_fake->m_interfaces[guidText(kClassB)] = "IKept";
        // Null is the previous backend, because the base constructor has just closed the registry.
        EXPECT_EQ(srvSetRegistryBackend(m_fake), nullptr);
        m_key = openRootKey();
    }

    std::shared_ptr<CZelRecordingRegistry> m_fake = std::make_shared<CZelRecordingRegistry>();
    srvHKEY m_key = nullptr;
};

// One row per registry function: the call, and the one backend call it makes.
struct CZelOperation {
    const char* name;
    // All rows take a key so that one loop can run them; only registering and unregistering a
    // class make use of it.
    std::function<nxRESULT(srvHKEY)> call;
    std::string backendCall;
};

// The order of the rows matters when they share a backend: class A and the interface name are
// registered before the rows that remove them. The lambdas capture the id texts by value, since
// they outlive this function's locals.
std::vector<CZelOperation> operations() {
    const std::string a = guidText(kClassA);
    const std::string b = guidText(kClassB);
    const std::string i = guidText(kInterface);
    return {
        {"register class",
         [a](srvHKEY key) {
             return srvRegisterCLSID(key, "CLSID", "InprocServer", "/opt/lib A.so", a);
         },
         "putClass " + a + " CLSID InprocServer /opt/lib A.so"},
        {"unregister class",
         [a](srvHKEY key) { return srvUnregisterCLSID(key, "CLSID", "InprocServer", a); },
         "removeClass " + a + " CLSID InprocServer"},
        {"register interface name",
         [](srvHKEY) { return srvRegisterIIDName(kInterface, "IZelObjectStoragePlugin"); },
         "putInterface " + i + " IZelObjectStoragePlugin"},
        {"unregister interface name", [](srvHKEY) { return srvUnregisterIIDName(kInterface); },
         "removeInterface " + i},
        {"look up module path",
         [b](srvHKEY) {
             // A marker value: a failed lookup must leave the caller's string as it was.
             std::string path = "untouched";
             nxRESULT hr = srvLookupModulePath(b, path);
             if (NX_FAILED(hr)) {
                 EXPECT_EQ(path, "untouched");
             }
             return hr;
         },
         "findClass " + b + " CLSID InprocServer"},
        {"list classes",
         [](srvHKEY) {
             // Starts with one blank record, so a failed listing that cleared or filled the vector
             // would be noticed by its size.
             std::vector<srvClassRecord> records(1);
             nxRESULT hr = srvListClassRecords(records);
             if (NX_FAILED(hr)) {
                 EXPECT_EQ(records.size(), 1u);
             }
             return hr;
         },
         "listClasses"},
        {"list interfaces",
         [](srvHKEY) {
             std::vector<srvInterfaceRecord> records(1);
             nxRESULT hr = srvListInterfaceRecords(records);
             if (NX_FAILED(hr)) {
                 EXPECT_EQ(records.size(), 1u);
             }
             return hr;
         },
         "listInterfaces"},
    };
}

TEST_F(CZelRegistryBackendTest, EachFunctionMakesExactlyItsBackendCall) {
    for (const CZelOperation& row : operations()) {
        SCOPED_TRACE(row.name);
        // Leaves only this row's calls in the log; the records stay, as later rows depend on them.
        m_fake->m_log.clear();
        EXPECT_TRUE(NX_SUCCEEDED(row.call(m_key))) << srvGetLastRegistryError();
        // Comparing the whole log also catches an extra call, such as a lookup made before a
        // write.
        EXPECT_EQ(m_fake->m_log, std::vector<std::string>{row.backendCall});
    }
}

TEST_F(CZelRegistryBackendTest, FailureOfAnyBackendCallComesBackWithItsMessage) {
    for (const CZelOperation& row : operations()) {
        SCOPED_TRACE(row.name);
        // A copy has the same records but takes its own arranged answer, so the failure does not
        // spread to other rows and m_fake remains the unchanged reference for the table checks
        // below.
        auto fake = std::make_shared<CZelRecordingRegistry>(*m_fake);
        // Cuts the call down to its name: "putClass {...} CLSID ..." becomes "putClass".
        // "listClasses" has no space, so find gives npos and substr keeps the whole text.
        fake->answer(row.backendCall.substr(0, row.backendCall.find(' ')), SRV_E_REGISTRY_BUSY,
                     "recording-registry: injected failure");
        srvSetRegistryBackend(fake);
        // Installing the copy closed the keys of the backend before it, so m_key cannot be used
        // here.
        srvHKEY key = openRootKey();

        EXPECT_EQ(row.call(key), SRV_E_REGISTRY_BUSY);
        EXPECT_EQ(srvGetLastRegistryError(), "recording-registry: injected failure");
        // A failed write or removal must not have changed either table.
        EXPECT_EQ(fake->m_classes, m_fake->m_classes);
        EXPECT_EQ(fake->m_interfaces, m_fake->m_interfaces);
    }
}

// When the backend supplies no text, the registry functions compose one, so the host still learns
// which call failed, on which registry and why.
TEST_F(CZelRegistryBackendTest, FailureWithoutMessageIsNamedByFunctionRegistryAndCode) {
    m_fake->answer("putClass", E_OUTOFMEMORY, "");
    EXPECT_EQ(srvRegisterCLSID(m_key, "CLSID", "InprocServer", "/lib.so", guidText(kClassA)),
              E_OUTOFMEMORY);
    const std::string message = srvGetLastRegistryError();
    EXPECT_NE(message.find("srvRegisterCLSID"), std::string::npos) << message;
    EXPECT_NE(message.find("recording-registry"), std::string::npos) << message;
    // E_OUTOFMEMORY as it appears in the message, in hexadecimal with upper-case digits.
    EXPECT_NE(message.find("0x8007000E"), std::string::npos) << message;
}

TEST_F(CZelRegistryBackendTest, ArgumentsAreCheckedBeforeTheBackendIsCalled) {
    EXPECT_EQ(srvRegisterCLSID(m_key, "CLSID", "InprocServer", "", guidText(kClassA)),
              E_INVALIDARG);
    EXPECT_EQ(srvUnregisterCLSID(m_key, "CLSID", "InprocServer", "{bad}"), E_INVALIDARG);
    EXPECT_EQ(srvRegisterIIDName(kInterface, ""), E_INVALIDARG);
    // The result codes alone could have come from the backend; the empty log shows that the calls
    // were turned away earlier.
    EXPECT_TRUE(m_fake->m_log.empty());
}

// A key is tied to the backend it was opened on. After the switch it is refused, and neither the
// old nor the new backend receives the call.
TEST_F(CZelRegistryBackendTest, ReplacingTheBackendHandsBackThePreviousAndClosesItsKeys) {
    auto second = std::make_shared<CZelRecordingRegistry>();
    EXPECT_EQ(srvSetRegistryBackend(second), m_fake);
    EXPECT_EQ(srvRegisterCLSID(m_key, "CLSID", "InprocServer", "/lib.so", guidText(kClassA)),
              SRV_E_KEY_CLOSED);
    EXPECT_TRUE(m_fake->m_log.empty());
    EXPECT_TRUE(second->m_log.empty());

    EXPECT_EQ(srvSetRegistryBackend(nullptr), second);
    EXPECT_EQ(srvSetRegistryBackend(nullptr), nullptr) << "nothing is open after a reset";
    // The one remaining reference is the fixture's own m_fake; the pointer handed back by the
    // replacing call was a temporary and is gone by now.
    EXPECT_EQ(m_fake.use_count(), 1) << "the registry keeps no reference after replacing";
}

// A backend that offers no transactions refuses to begin one, and the
// refused begin leaves no transaction behind for other threads to wait on.
TEST_F(CZelRegistryBackendTest, BackendWithoutTransactionsRefusesToBeginAndBlocksNobody) {
    EXPECT_EQ(srvBeginRegistryTransaction(), E_FAIL);
    EXPECT_NE(srvGetLastRegistryError().find("recording-registry\" does not offer transactions"),
              std::string::npos)
        << srvGetLastRegistryError();
    // The refused begin did not open a transaction, so there is none to commit.
    EXPECT_EQ(srvCommitRegistryTransaction(), SRV_E_TRANSACTION_STATE);
    nxRESULT otherThread = E_FAIL;
    // Run on another thread because a leftover transaction would hold up other threads, not the
    // one that began it. The join makes it safe to read otherThread, whose initial E_FAIL shows
    // that S_OK came from the call.
    std::thread([&] { otherThread = srvRegisterIIDName(kInterface, "IOther"); }).join();
    EXPECT_EQ(otherThread, S_OK);
}

}  // namespace
}  // namespace zeltest
