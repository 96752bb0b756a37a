// The DOM element iterator's stepping and current element.
#include "nxzelclient/CZelXerces.h"

#include <string>

#include "nxzelclient/CZelException.h"
#include "nxzelclient/EZelExceptionCode.h"

namespace nxzel {

namespace {

// Walks a DOM node list and stops only at element nodes, passing over text, comments and other
// kinds. iterate refuses a null list, next moves the index forward, and getCurrentElement reads
// the node there or throws if the index is outside the list or on another kind of node.
constexpr const char* kSourceFile = "nxzelclient/CZelXerces";

// Signed, so that a negative index compares as smaller than the length; unsigned, -1 would become
// a huge number.
std::int32_t lengthOf(const xercesc::DOMNodeList* list) {
    return static_cast<std::int32_t>(list->getLength());
}

}  // namespace

CZelXerces::CDomElementsIter CZelXerces::iterate(xercesc::DOMNodeList* list) {
    if (list == nullptr)
        throw CZelException(eZelNullPointer, EZelExceptionCode2String(eZelNullPointer),
                            "CZelXerces::iterate --> no node list", kSourceFile, __LINE__, nullptr);
    return CDomElementsIter(list);
}

bool CZelXerces::CDomElementsIter::next() {
    const std::int32_t length = lengthOf(m_nodeList);
    // Once past the end the index stays put, so repeated calls keep returning false.
    if (m_index >= length)
        return false;
    // Over text, element, text from index -1, the first call skips 0 and stops at 1; the second
    // runs to 3 and returns false.
    while (++m_index < length) {
        const xercesc::DOMNode* node = m_nodeList->item(static_cast<XMLSize_t>(m_index));
        if (node != nullptr && node->getNodeType() == xercesc::DOMNode::ELEMENT_NODE)
            return true;
    }
    return false;
}

xercesc::DOMElement* CZelXerces::CDomElementsIter::getCurrentElement() const {
    const std::int32_t length = lengthOf(m_nodeList);
    xercesc::DOMNode* node = (m_index >= 0 && m_index < length)
                                 ? m_nodeList->item(static_cast<XMLSize_t>(m_index))
                                 : nullptr;
    if (node == nullptr || node->getNodeType() != xercesc::DOMNode::ELEMENT_NODE) {
        const std::string message =
            "CZelXerces::CDomElementsIter::getCurrentElement --> no element at index " +
            std::to_string(m_index) + " of a list of " + std::to_string(length) + " nodes";
        throw CZelException(eZelInvalidArgument, EZelExceptionCode2String(eZelInvalidArgument),
                            message.c_str(), kSourceFile, __LINE__, nullptr);
    }
    return static_cast<xercesc::DOMElement*>(node);
}

}  // namespace nxzel
