// Listeners that a framework client notifies of changed queries and objects.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "nxzelclient/CZelString.h"
#include "zelPlatformApi.h"

namespace nxzel {

// A list of listeners, each called with the subject of a change. Any thread
// may add, remove and notify; a listener runs on the notifying thread.
class ZEL_PLATFORM_API CZelNotificationManager {
  public:
    using Listener = std::function<void(const CZelString& subject)>;

    CZelNotificationManager();
    CZelNotificationManager(const CZelNotificationManager&) = delete;
    CZelNotificationManager& operator=(const CZelNotificationManager&) = delete;
    ~CZelNotificationManager();

    // Adds listener and returns its identifier, never 0. Throws CZelException
    // (eZelInvalidArgument) for an empty function; nothing is added then.
    unsigned long addListener(Listener listener);
    // Removes the listener with identifier id; false when there is none.
    bool removeListener(unsigned long id);
    unsigned long getListenerCount() const;

    // Calls every listener with subject, in the order they were added, and
    // returns how many were called. The manager's lock is not held during the
    // calls, so a listener may add or remove listeners; that takes effect
    // from the next notify. An exception from a listener propagates and the
    // listeners after it are not called.
    unsigned long notify(const CZelString& subject);

  private:
    mutable std::mutex m_mutex;
    unsigned long m_nextId = 1;
    std::vector<std::pair<unsigned long, std::shared_ptr<const Listener>>> m_listeners;
};

// Notified with the name of a query whose results changed.
class ZEL_PLATFORM_API CZelQueryNotificationManager : public CZelNotificationManager {};

// Notified with the name of an object that changed.
class ZEL_PLATFORM_API CZelObjectNotificationManager : public CZelNotificationManager {};

}  // namespace nxzel
