// A store that keeps management objects in memory, safe for concurrent use.
#include <map>
#include <mutex>
#include <new>
#include <string>
#include <utility>

#include "nxatlCComSimpleObject.h"
#include "nxzelclient/CZelException.h"
#include "nxzelserverhandlers/CZelFrameworkFactory.h"

namespace nxzel {

namespace {

// Keeps copies of objects in a map keyed by class name and identifier together. Each operation
// takes the one mutex around its use of the map, and results are copied out, so callers never hold
// a reference into the store. Writing replaces whatever has the same key; a missing key is
// reported by return value, not by exception.
constexpr const char* kSourcePath = "nxzelserverhandlers/CZelMemoryStore";

class CZelMemoryStore final
    : public nxatlCComSimpleObject<CZelMemoryStore, IZelObjectStore, IID_IZelObjectStore> {
  public:
    nxRESULT updateObject(veskx::CObj& object) override {
        // Both parts are needed for a key. If both are missing, the message names only the class
        // name as lacking, but shows the two values.
        if (object.getClassName().empty() || object.getId().empty()) {
            std::string message =
                "cannot store an object without " +
                std::string(object.getClassName().empty() ? "class name" : "identifier") +
                " (class '" + object.getClassName() + "', id '" + object.getId() + "')";
            throw CZelException(eZelInvalidArgument, EZelExceptionCode2String(eZelInvalidArgument),
                                message.c_str(), kSourcePath, __LINE__, nullptr);
        }
        try {
            // The copies are made before the map is touched, so a failed
            // write leaves what was stored untouched.
            Key key(object.getClassName(), object.getId());
            veskx::CObj copy(object);
            // Taken after the copying, so other threads wait only for the map change.
            std::lock_guard<std::mutex> lock(m_mutex);
            // Adding and replacing both end in S_OK, so the caller cannot tell them apart.
            m_objects.insert_or_assign(std::move(key), std::move(copy));
        } catch (const std::bad_alloc&) {
            // Only memory failure is translated; other exceptions pass through unchanged.
            throw CZelException(eZelStoreFailure, EZelExceptionCode2String(eZelStoreFailure),
                                "out of memory while storing the object", kSourcePath, __LINE__,
                                nullptr);
        }
        return S_OK;
    }

    nxRESULT removeObject(const veskx::CObj& object) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_objects.find(Key(object.getClassName(), object.getId()));
        if (it == m_objects.end())
            return S_FALSE;
        m_objects.erase(it);
        return S_OK;
    }

    std::optional<veskx::CObj> findObject(const std::string& className,
                                          const std::string& id) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_objects.find(Key(className, id));
        if (it == m_objects.end())
            return std::nullopt;
        // The copy is made before the lock is given back, since the return value is built before
        // locals are destroyed.
        return it->second;
    }

    std::vector<veskx::CObj> listObjects() override {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<veskx::CObj> objects;
        objects.reserve(m_objects.size());
        // Runs in key order, and identifiers compare as text: within one class, "10" comes before
        // "9".
        for (const auto& entry : m_objects)
            objects.push_back(entry.second);
        return objects;
    }

  private:
    using Key = std::pair<std::string, std::string>;  // class name, identifier

    std::mutex m_mutex;
    std::map<Key, veskx::CObj> m_objects;  // ordered by class name, then identifier
};

}  // namespace

nxatlCComPtr<IZelObjectStore> CreateZelMemoryStore() {
    return nxatlCComPtr<IZelObjectStore>(new CZelMemoryStore);
}

}  // namespace nxzel
