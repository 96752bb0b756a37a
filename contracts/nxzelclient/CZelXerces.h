// Helpers for the XML library: an iterator over the element nodes of a DOM node list.
#pragma once

#include <xercesc/dom/DOMElement.hpp>
#include <xercesc/dom/DOMNodeList.hpp>

#include <cstdint>

#include "nxzelclient/zelModuleInline.h"
#include "zelPlatformApi.h"

namespace nxzel {

// A holder of the XML helpers; it has no state, so copies are all alike.
class ZEL_PLATFORM_API CZelXerces {
  public:
    // Walks the element nodes of a node list, skipping nodes of other kinds
    // (text, comments). The list is not owned: it, and the document it
    // belongs to, must outlive the iterator. The index is checked against the
    // list's length at every step, so a live list that shrinks is safe to
    // walk. A small value; one thread at a time.
    class ZEL_PLATFORM_API CDomElementsIter {
      public:
        CDomElementsIter(const CDomElementsIter&) = default;
        // Copies the list and the index.
        CDomElementsIter& operator=(const CDomElementsIter& other);

        // True before the first step.
        bool atNodeListBegin() const;
        // True once the walk has passed the last node of the list.
        bool atNodeListEnd() const;

        // Steps to the next element node; true when there is one. At the end
        // nothing moves and the result is false.
        bool next();
        // The current element. Throws CZelException (eZelInvalidArgument)
        // before the first step, at the end, or when the list changed so that
        // the index no longer names an element.
        xercesc::DOMElement* getCurrentElement() const;

      private:
        friend class CZelXerces;

        // Before the first node of list, which must not be null.
        ZEL_MODULE_INLINE explicit CDomElementsIter(xercesc::DOMNodeList* list)
            : m_nodeList(list), m_index(-1) {}

        xercesc::DOMNodeList* m_nodeList;
        // -1 before the first node.
        std::int32_t m_index;
    };

    CZelXerces() = default;
    CZelXerces(const CZelXerces&) = default;
    // Changes nothing: there is nothing to copy.
    CZelXerces& operator=(const CZelXerces& other);

    // An iterator before the first node of list. Throws CZelException
    // (eZelNullPointer) for a null list.
    static CDomElementsIter iterate(xercesc::DOMNodeList* list);
};

}  // namespace nxzel
