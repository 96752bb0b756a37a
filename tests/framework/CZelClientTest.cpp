// Framework client: reference counting, its notification managers and their listeners.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CZelClient.h"
#include "ZelFrameworkFakes.h"
#include "nxsrvis/nxIUnknown.h"
#include "nxsrvis/nxatlCComPtr.h"
#include "nxzelclient/CZelException.h"

namespace {

using nxzel::CZelClient;
using nxzel::CZelException;
using nxzel::CZelNotificationManager;
using nxzel::CZelString;
using zelframeworktest::CCountedClient;

// A raw pointer is used because a smart pointer would hold a reference of its own and shift the
// counts. A new client starts at zero, so the first AddRef returns 1. After the last Release the
// pointer dangles, which is why destruction is read from the static s_live and not from the
// object.
TEST(CZelClientTest, CountsFromZeroAndTheLastReleaseDestroysAndReturnsZero) {
    auto* client = new CCountedClient();
    EXPECT_EQ(client->getSchemaMgr(), nullptr);
    EXPECT_EQ(client->AddRef(), 1u);
    EXPECT_EQ(client->AddRef(), 2u);
    EXPECT_EQ(client->Release(), 1u);
    EXPECT_EQ(CCountedClient::s_live, 1);
    EXPECT_EQ(client->Release(), 0u);
    EXPECT_EQ(CCountedClient::s_live, 0);
}

TEST(CZelClientTest, QueryInterfaceAnswersNoInterfaceEvenForTheBaseInterface) {
    nxatlCComPtr<CZelClient> client(new CZelClient());
    // Starts non-null, so finding null afterwards proves that the refused call cleared the output.
    void* out = &out;
    EXPECT_EQ(client->QueryInterface(IID_nxIUnknown, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(client->QueryInterface(IID_nxIUnknown, nullptr), E_POINTER);
    // AddRef serves as a probe of the count: the smart pointer holds one reference, so 2 means
    // neither QueryInterface call added any. The Release below gives the probe's reference back,
    // leaving the smart pointer's as the last.
    EXPECT_EQ(client->AddRef(), 2u) << "no reference was taken";
    client->Release();
}

TEST(CZelClientTest, ManagersAreTheClientsOwnAndStable) {
    nxatlCComPtr<CZelClient> client(new CZelClient());
    nxatlCComPtr<CZelClient> other(new CZelClient());
    ASSERT_NE(client->getQueryNotifMgr(), nullptr);
    ASSERT_NE(client->getObjectNotifMgr(), nullptr);
    EXPECT_EQ(client->getQueryNotifMgr(), client->getQueryNotifMgr());
    // The casts bring both managers to their common type, so that the two addresses can be
    // compared.
    EXPECT_NE(static_cast<CZelNotificationManager*>(client->getQueryNotifMgr()),
              static_cast<CZelNotificationManager*>(client->getObjectNotifMgr()));
    EXPECT_NE(client->getQueryNotifMgr(), other->getQueryNotifMgr());
    EXPECT_EQ(client->AddRef(), 2u) << "the accessors take no reference";
    client->Release();
}

TEST(CZelNotificationManagerTest, NotifiesListenersInOrderUntilRemoved) {
    nxatlCComPtr<CZelClient> client(new CZelClient());
    CZelNotificationManager& manager = *client->getObjectNotifMgr();
    std::vector<std::string> calls;
    // Each listener prefixes its own digit, so the recorded calls show both who was called and in
    // which order.
    const unsigned long first =
        manager.addListener([&](const CZelString& s) { calls.push_back("1:" + s.str()); });
    const unsigned long second =
        manager.addListener([&](const CZelString& s) { calls.push_back("2:" + s.str()); });
    EXPECT_NE(first, 0ul);
    EXPECT_NE(first, second);
    EXPECT_EQ(manager.notify("obj"), 2ul);
    EXPECT_TRUE(manager.removeListener(first));
    // An id is good for one removal; repeating it returns false and leaves the second listener
    // registered, as the next notify shows by returning 1.
    EXPECT_FALSE(manager.removeListener(first));
    EXPECT_EQ(manager.notify("next"), 1ul);
    EXPECT_EQ(calls, (std::vector<std::string>{"1:obj", "2:obj", "2:next"}));
    EXPECT_EQ(client->getQueryNotifMgr()->getListenerCount(), 0ul);
}

TEST(CZelNotificationManagerTest, ListenerMayRemoveItselfWhileBeingNotified) {
    CZelNotificationManager manager;
    int calls = 0;
    unsigned long id = 0;
    // The lambda captures id by reference because addListener returns the id only after the lambda
    // has been built. By the time notify runs it, id holds the real value.
    id = manager.addListener([&](const CZelString&) {
        ++calls;
        manager.removeListener(id);
    });
    // The listener counts as notified although it removed itself during the call; the next notify
    // finds nobody and returns 0.
    EXPECT_EQ(manager.notify("a"), 1ul);
    EXPECT_EQ(manager.notify("b"), 0ul);
    EXPECT_EQ(calls, 1);
}

TEST(CZelNotificationManagerTest, EmptyListenerIsRejected) {
    CZelNotificationManager manager;
    try {
        manager.addListener(CZelNotificationManager::Listener());
        FAIL() << "no exception";
    } catch (const CZelException& e) {
        EXPECT_EQ(e.getCode(), nxzel::eZelInvalidArgument);
    }
    EXPECT_EQ(manager.getListenerCount(), 0ul);
}

}  // namespace
