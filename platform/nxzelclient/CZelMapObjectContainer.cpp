// The map object container's map operations.
#include "nxzelclient/CZelMapObjectContainer.h"

#include <string>

#include "nxzelclient/CZelException.h"
#include "nxzelclient/CZelMapObjContainerIter.h"
#include "nxzelclient/EZelExceptionCode.h"

namespace nxzel {

namespace {

// Keeps containers in a map under their names and turns each refused request into a CZelException
// that carries this path and the line of the failing call. addContainerImpl tests pointer, name
// and uniqueness before an entry stays in m_map, while the lookup, size and iterator operations
// are const and read that same map. The two value set operations throw whatever they are given.
constexpr const char* kSourceFile = "nxzelclient/CZelMapObjectContainer";

[[noreturn]] void fail(EZelExceptionCode code, const std::string& message, unsigned int line) {
    throw CZelException(code, EZelExceptionCode2String(code), message.c_str(), kSourceFile, line,
                        nullptr);
}

}  // namespace

nxatlCAdapt<nxatlCComPtr<IZelVectObjectContainer>> CZelMapObjectContainer::getDereferenceImpl(
    const CZelString& name) const {
    // One search serves both the test and the result. An unknown name throws instead of giving a
    // null container, so a caller that is unsure asks hasDereferenceImpl first.
    const auto entry = m_map.find(name);
    if (entry == m_map.end())
        fail(eZelObjectNotFound,
             "CZelMapObjectContainer::getDereference --> no container named \"" + name.str() + "\"",
             __LINE__);
    return entry->second;
}

bool CZelMapObjectContainer::hasDereferenceImpl(const CZelString& name) const {
    return m_map.find(name) != m_map.end();
}

unsigned long CZelMapObjectContainer::getSizeImpl() const noexcept {
    return m_map.size();
}

hvset* CZelMapObjectContainer::toHvsetImpl() const {
    // fail is marked noreturn, which is why no return statement follows.
    fail(eZelNotSupported, "CZelMapObjectContainer::toHvset --> value sets are not supported",
         __LINE__);
}

nxatlCComPtr<IZelMapObjContainerIter> CZelMapObjectContainer::getIterImpl() const {
    return nxatlCComPtr<IZelMapObjContainerIter>(new CZelMapObjContainerIter(m_map));
}

void CZelMapObjectContainer::addContainerImpl(
    const nxatlCComPtr<IZelVectObjectContainer>& container, const CZelString& name) {
    // Tested before the name, so a call with neither container nor name reports eZelNullPointer.
    if (!container)
        fail(eZelNullPointer,
             "CZelMapObjectContainer::addContainer --> no container given for \"" + name.str() +
                 "\"",
             __LINE__);
    if (name.empty())
        fail(eZelInvalidArgument, "CZelMapObjectContainer::addContainer --> empty name", __LINE__);
    // emplace leaves an existing entry alone, so a second add under one name throws and the first
    // container stays in place.
    if (!m_map.emplace(name, container).second)
        fail(eZelInvalidArgument,
             "CZelMapObjectContainer::addContainer --> a container is already named \"" +
                 name.str() + "\"",
             __LINE__);
}

void CZelMapObjectContainer::initFromHvsetImpl(hvset* /*set*/, CZelSchemaMgr* /*schemaMgr*/,
                                               CZelClient* /*client*/,
                                               xercesc::DOMLSParser* /*builder*/,
                                               xercesc::DOMLSSerializer* /*writer*/) {
    fail(eZelNotSupported, "CZelMapObjectContainer::initFromHvset --> value sets are not supported",
         __LINE__);
}

}  // namespace nxzel
