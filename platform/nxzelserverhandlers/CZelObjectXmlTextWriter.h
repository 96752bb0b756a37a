// The streaming writer of a framework object's XML view text.
#pragma once

#include <string>
#include <vector>

#include "nxzelclient/IZelObject.h"

namespace nxzel {

// What the writer reads of an object: its texts by reference, so a call
// copies none of them. The references stay valid, and the texts unchanged,
// for the length of a call.
class CZelXmlTextSource {
  public:
    virtual const CZelString& xmlClassName() const noexcept = 0;
    virtual const std::vector<CZelNameValue>& xmlMetaInfos() const noexcept = 0;
    virtual const std::vector<CZelNameValue>& xmlFields() const noexcept = 0;

  protected:
    ~CZelXmlTextSource() = default;
};

// The object's text in the form CZelObjectXmlView.h documents, written
// straight from the object's strings through the XML library's formatter
// and its escapes: no document is built. A call takes a formatter (with
// its transcoder and scratch buffers) from a lock-free pool and gives it
// back, so any number of threads may call at once and later calls reuse
// what earlier ones made; the object must not change during the call. The
// pool's formatters are destroyed when the library unloads. The returned
// string is the caller's. Throws CZelException (eZelXmlFailure) when the
// XML library fails, and std::bad_alloc when memory runs out; the object is
// left untouched either way.
__attribute__((visibility("hidden"))) std::string writeZelObjectXmlText(
    const CZelXmlTextSource& object);

}  // namespace nxzel
