// The map container iterator's walking operations.
#include "nxzelclient/CZelMapObjContainerIter.h"

#include <iterator>
#include <string>

#include "nxzelclient/CZelException.h"
#include "nxzelclient/EZelExceptionCode.h"

namespace nxzel {

bool CZelMapObjContainerIter::endImpl() const noexcept {
    return m_position >= m_map.size();
}

void CZelMapObjContainerIter::beginImpl() noexcept {
    m_position = 0;
}

bool CZelMapObjContainerIter::nextImpl() noexcept {
    if (endImpl())
        return false;
    ++m_position;
    return !endImpl();
}

bool CZelMapObjContainerIter::prevImpl() noexcept {
    // Only a failed assignment leaves the index beyond m_map.size(), and it
    // leaves the map empty; so with entries, one step back is always an entry.
    if (m_position == 0 || m_map.empty())
        return false;
    --m_position;
    return true;
}

ContainerMap::const_iterator CZelMapObjContainerIter::currentEntry(const char* operation) const {
    if (endImpl()) {
        const std::string message = std::string("CZelMapObjContainerIter::") + operation +
                                    " --> the walk is past the last of " +
                                    std::to_string(m_map.size()) + " entries";
        throw CZelException(eZelInvalidArgument, EZelExceptionCode2String(eZelInvalidArgument),
                            message.c_str(), "nxzelclient/CZelMapObjContainerIter", __LINE__,
                            nullptr);
    }
    return std::next(m_map.begin(), static_cast<std::ptrdiff_t>(m_position));
}

CZelString CZelMapObjContainerIter::getFirstImpl() const {
    return currentEntry("getFirst")->first;
}

nxatlCAdapt<nxatlCComPtr<IZelVectObjectContainer>> CZelMapObjContainerIter::getSecondImpl() const {
    return currentEntry("getSecond")->second;
}

}  // namespace nxzel
