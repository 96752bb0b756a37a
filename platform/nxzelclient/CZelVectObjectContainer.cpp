// The vector object container: construction, counting, interfaces and its objects.
#include "nxzelclient/CZelVectObjectContainer.h"

#include <string>
#include <utility>

#include "nxzelclient/CZelException.h"
#include "nxzelclient/EZelExceptionCode.h"

namespace nxzel {

namespace {

// Holds a reference-counted, ordered list of objects that callers reach by index. Every index goes
// through checkIndex before the vector is touched, and refused calls leave as a CZelException
// built by fail. Removal and clearing first detach the object pointers from m_objects and let them
// go at the end of the call. No lock is taken here, so callers that share a container between
// threads must serialize their calls.
constexpr const char* kSourceFile = "nxzelclient/CZelVectObjectContainer";

[[noreturn]] void fail(EZelExceptionCode code, const std::string& message, unsigned int line) {
    throw CZelException(code, EZelExceptionCode2String(code), message.c_str(), kSourceFile, line,
                        nullptr);
}

// The caller passes its own line, so the exception names the operation and not this helper. With 3
// objects, indexes 0 to 2 pass and 3 throws; with none, even 0 throws.
void checkIndex(const char* operation, unsigned long index, std::size_t count, unsigned int line) {
    if (index >= count)
        fail(eZelInvalidArgument,
             std::string("CZelVectObjectContainer::") + operation + " --> index " +
                 std::to_string(index) + " is out of range for " + std::to_string(count) +
                 " objects",
             line);
}

}  // namespace

CZelVectObjectContainer::CZelVectObjectContainer(tNotification notification)
    : m_notification(notification) {
    // An enum can hold a number cast from elsewhere, so the value is checked before any container
    // exists with it.
    if (notification != eZelNotifyNone && notification != eZelNotifyOnChange)
        fail(eZelInvalidArgument,
             "CZelVectObjectContainer --> unknown notification value " +
                 std::to_string(static_cast<int>(notification)),
             __LINE__);
}

nxRESULT CZelVectObjectContainer::QueryInterface(const tag_nxGUID& iid, void** out) {
    if (out == nullptr)
        return E_POINTER;
    *out = nullptr;
    IZelVectObjectContainer* itf = this;
    // The interface ids for the base and for nxIUnknown answer with the same pointer, so callers
    // can compare identities by address.
    if (iid == IID_IZelVectObjectContainer)
        *out = itf;
    else if (iid == IID_IZelObjectContainer || iid == IID_nxIUnknown)
        *out = static_cast<IZelObjectContainer*>(itf);
    else
        return E_NOINTERFACE;
    // The reference belongs to the caller, who must give it back with Release.
    AddRef();
    return S_OK;
}

unsigned long CZelVectObjectContainer::AddRef() {
    return InternalAddRef();
}

unsigned long CZelVectObjectContainer::Release() {
    // Kept in a local because no member may be read after delete this.
    const unsigned long count = InternalRelease();
    if (count == 0)
        delete this;
    return count;
}

unsigned long CZelVectObjectContainer::getCount() {
    return m_objects.size();
}

nxatlCComPtr<IZelObject> CZelVectObjectContainer::getObject(unsigned long index) {
    checkIndex("getObject", index, m_objects.size(), __LINE__);
    return m_objects[index];
}

void CZelVectObjectContainer::addObject(const nxatlCComPtr<IZelObject>& object) {
    // Null is refused, but the same object may be added twice and then takes two indexes.
    if (!object)
        fail(eZelNullPointer, "CZelVectObjectContainer::addObject --> no object given", __LINE__);
    m_objects.push_back(object);
}

void CZelVectObjectContainer::removeObject(unsigned long index) {
    checkIndex("removeObject", index, m_objects.size(), __LINE__);
    // Released after the entry is gone, so the object's destruction never
    // sees the container half-way through closing the gap.
    const nxatlCComPtr<IZelObject> removed = std::move(m_objects[index]);
    // Later objects move down by one: removing index 1 of three puts the former index 2 at 1.
    m_objects.erase(m_objects.begin() + static_cast<std::ptrdiff_t>(index));
}

void CZelVectObjectContainer::clear() {
    // Released after the vector is empty, so an object's destruction never
    // sees a half-cleared container.
    std::vector<nxatlCComPtr<IZelObject>> released;
    released.swap(m_objects);
}

tNotification CZelVectObjectContainer::getNotification() const {
    return m_notification;
}

}  // namespace nxzel
