// One-time start of the XML library for this process, and owners of its resources.
#pragma once

#include <xercesc/dom/DOM.hpp>
#include <xercesc/util/PlatformUtils.hpp>

#include <memory>

namespace nxzel {

// Starts the XML library on the first call from any thread and stops it
// when the process ends. Every use of the library calls this first.
__attribute__((visibility("hidden"))) void ensureXercesStarted();

// Owners that give a library object back to the library that made it.
struct CZelXercesReleaser {
    template <class T>
    void operator()(T* object) const noexcept {
        object->release();
    }
};
template <class T>
using CZelXercesPtr = std::unique_ptr<T, CZelXercesReleaser>;

// Memory the library allocated for the caller with its default memory
// manager: a text, or the bytes of an encoding.
struct CZelXercesMemoryDeleter {
    void operator()(void* memory) const noexcept {
        xercesc::XMLPlatformUtils::fgMemoryManager->deallocate(memory);
    }
};
using CZelXercesText = std::unique_ptr<XMLCh, CZelXercesMemoryDeleter>;
using CZelXercesBytes = std::unique_ptr<XMLByte, CZelXercesMemoryDeleter>;

}  // namespace nxzel
