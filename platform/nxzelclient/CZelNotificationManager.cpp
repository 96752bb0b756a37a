// Listener lists of the framework client's notification managers.
#include "nxzelclient/CZelNotificationManager.h"

#include <algorithm>

#include "nxzelclient/CZelException.h"
#include "nxzelclient/EZelExceptionCode.h"

namespace nxzel {

// Keeps callbacks under numeric ids and calls them, in the order they were added, with a subject.
// One mutex guards the list and the id counter, but notify runs the callbacks from a snapshot
// after giving the mutex back, so a listener may itself add or remove listeners without deadlock.
CZelNotificationManager::CZelNotificationManager() = default;
CZelNotificationManager::~CZelNotificationManager() = default;

unsigned long CZelNotificationManager::addListener(Listener listener) {
    if (!listener)
        throw CZelException(eZelInvalidArgument, EZelExceptionCode2String(eZelInvalidArgument),
                            "CZelNotificationManager::addListener --> empty listener",
                            "nxzelclient/CZelNotificationManager", __LINE__, nullptr);
    auto shared = std::make_shared<const Listener>(std::move(listener));
    std::lock_guard<std::mutex> lock(m_mutex);
    const unsigned long id = m_nextId;
    m_listeners.emplace_back(id, std::move(shared));
    // Advanced only once the entry is in the list, so an emplace_back that throws uses up no id.
    ++m_nextId;
    return id;
}

bool CZelNotificationManager::removeListener(unsigned long id) {
    // Locals are destroyed in reverse order, so this must stay declared before the lock.
    std::shared_ptr<const Listener> removed;  // destroyed after the lock is given back
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto position = std::find_if(m_listeners.begin(), m_listeners.end(),
                                       [id](const auto& entry) { return entry.first == id; });
    if (position == m_listeners.end())
        return false;
    removed = std::move(position->second);
    m_listeners.erase(position);
    return true;
}

unsigned long CZelNotificationManager::getListenerCount() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_listeners.size();
}

unsigned long CZelNotificationManager::notify(const CZelString& subject) {
    // Shared pointers keep a listener alive if it is removed meanwhile; it may still be called
    // once. One added meanwhile waits for the next notify.
    std::vector<std::shared_ptr<const Listener>> snapshot;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        snapshot.reserve(m_listeners.size());
        for (const auto& entry : m_listeners)
            snapshot.push_back(entry.second);
    }
    unsigned long called = 0;
    for (const auto& listener : snapshot) {
        (*listener)(subject);
        // Not reached when a listener throws: the exception leaves notify and later listeners are
        // not called.
        ++called;
    }
    return called;
}

}  // namespace nxzel
