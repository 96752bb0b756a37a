// The collection of the dereference requests of one initiating object and field path.
#pragma once

#include <map>
#include <memory>

#include "CZelDereferenceRequest.h"
#include "nxsrvis/nxatlCComPtr.h"
#include "nxzelclient/CZelException.h"
#include "nxzelclient/CZelFieldPath.h"
#include "nxzelclient/CZelString.h"
#include "nxzelclient/IZelObject.h"
#include "zelPlatformApi.h"

namespace nxzel {

// Requests filed under string keys, for one initiating framework object (one
// reference held, or null) and one field path.
//
// Ownership: the manager owns every request its map points to. addRequest
// takes a request over, removeRequest and the destructor delete it, and
// nothing else does; so a manager cannot be copied. Pointers and references
// to a request stay valid until it is removed or the manager is destroyed.
//
// The module defines and exports the constructor, empty, size, getFieldPath
// and getInitiatingObject, and the iterator's constructors and assignment;
// the other members are defined here. One thread at a time.
class ZEL_PLATFORM_API CZelDereferenceRequestMgr {
  public:
    using RequestMap = std::map<CZelString, CZelDereferenceRequest*>;

    // A position in the request map of one manager. A small value that owns
    // nothing; it is valid while its entry is in the map.
    class ZEL_PLATFORM_API iterator {
      public:
        // No manager, no position; equal to every other default iterator.
        iterator();
        iterator(const iterator&) = default;
        // Copies the manager and the position.
        iterator& operator=(const iterator& other);

        // The current entry's key and request. Both throw CZelException
        // (eZelInvalidArgument) at the end or on a default iterator.
        const CZelString& getKey() const { return checkedPosition("getKey")->first; }
        CZelDereferenceRequest& operator*() const { return *checkedPosition("operator*")->second; }
        CZelDereferenceRequest* operator->() const { return checkedPosition("operator->")->second; }

        // Steps to the next entry. Throws CZelException (eZelInvalidArgument)
        // at the end or on a default iterator; nothing moves then.
        iterator& operator++() {
            ++checkedPosition("operator++");
            return *this;
        }

        bool operator==(const iterator& other) const {
            return m_owner == other.m_owner && m_position == other.m_position;
        }

      private:
        friend class CZelDereferenceRequestMgr;

        iterator(RequestMap::const_iterator position, CZelDereferenceRequestMgr* owner);

        RequestMap::const_iterator& checkedPosition(const char* operation) {
            check(operation);
            return m_position;
        }
        RequestMap::const_iterator checkedPosition(const char* operation) const {
            check(operation);
            return m_position;
        }
        void check(const char* operation) const {
            if (m_owner == nullptr || m_position == m_owner->m_requests.cend()) {
                CZelString message("CZelDereferenceRequestMgr::iterator::");
                message << operation << " --> no current request";
                throw CZelException(eZelInvalidArgument,
                                    EZelExceptionCode2String(eZelInvalidArgument), message,
                                    "CZelDereferenceRequestMgr", __LINE__, nullptr);
            }
        }

        CZelDereferenceRequestMgr* m_owner;
        RequestMap::const_iterator m_position;
    };

    // No initiating object, no requests, the empty field path.
    CZelDereferenceRequestMgr();
    CZelDereferenceRequestMgr(const CZelDereferenceRequestMgr&) = delete;
    CZelDereferenceRequestMgr& operator=(const CZelDereferenceRequestMgr&) = delete;
    // Deletes every request, then releases the initiating object.
    ~CZelDereferenceRequestMgr() {
        for (auto& entry : m_requests)
            delete entry.second;
    }

    // About the request map only.
    bool empty() const;
    unsigned long size();

    CZelFieldPath getFieldPath();
    void setFieldPath(const CZelFieldPath& path) { m_fieldPath = path; }

    // A new pointer to the initiating object, with one reference of its own;
    // null when there is none. The manager keeps its reference.
    nxatlCComPtr<IZelObject> getInitiatingObject() const;
    // Takes a reference on object (if any), then drops the one on the old object.
    void setInitiatingObject(const nxatlCComPtr<IZelObject>& object) {
        m_initiatingObject = object;
    }

    // Takes request over and files it under key. Throws CZelException for a
    // null request (eZelNullPointer) or a key already in use
    // (eZelInvalidArgument); request is deleted then and the map is unchanged.
    CZelDereferenceRequest& addRequest(const CZelString& key,
                                       std::unique_ptr<CZelDereferenceRequest> request) {
        if (!request)
            fail(eZelNullPointer, "addRequest", "no request", key);
        if (!m_requests.emplace(key, request.get()).second)
            fail(eZelInvalidArgument, "addRequest", "a request is already filed under", key);
        return *request.release();
    }
    // The request filed under key, or null. It stays owned by the manager.
    CZelDereferenceRequest* findRequest(const CZelString& key) const {
        const auto position = m_requests.find(key);
        return position != m_requests.end() ? position->second : nullptr;
    }
    // Deletes the request filed under key; false when there is none.
    bool removeRequest(const CZelString& key) {
        const auto position = m_requests.find(key);
        if (position == m_requests.end())
            return false;
        std::unique_ptr<CZelDereferenceRequest> request(position->second);
        m_requests.erase(position);
        return true;
    }

    // The walk over the requests, in the order of their keys.
    iterator begin() { return iterator(m_requests.cbegin(), this); }
    iterator end() { return iterator(m_requests.cend(), this); }

  private:
    [[noreturn]] static void fail(EZelExceptionCode code, const char* operation,
                                  const char* problem, const CZelString& key) {
        CZelString message("CZelDereferenceRequestMgr::");
        message << operation << " --> " << problem << " \"" << key << "\"";
        throw CZelException(code, EZelExceptionCode2String(code), message,
                            "CZelDereferenceRequestMgr", __LINE__, nullptr);
    }

    nxatlCComPtr<IZelObject> m_initiatingObject;
    RequestMap m_requests;
    CZelFieldPath m_fieldPath;
};

}  // namespace nxzel
