// Writes a document of management objects from objects' XML view texts or from veskx objects.
#pragma once

#include <ostream>
#include <string>
#include <string_view>

#include "veskx/CObj.h"

namespace nxzel::host {

// Writes the document that CZelObjectXmlReader reads (the form is described
// there): an XML declaration (UTF-8), "<objects>" on a line of its own, each
// object on its own line, and "</objects>" after finish(). Reading the
// written document gives back every class name, identifier, attribute name
// and value byte for byte, in order.
//
// The writer does not own out. Each call either writes one whole object or
// throws CZelObjectXmlError (source: the name given here) and writes nothing
// of it; a stream that fails is reported the same way. One writer is used by
// one thread at a time.
class CZelObjectXmlWriter {
  public:
    // Writes the declaration and the root's start tag.
    CZelObjectXmlWriter(std::ostream& out, std::string name);
    CZelObjectXmlWriter(const CZelObjectXmlWriter&) = delete;
    CZelObjectXmlWriter& operator=(const CZelObjectXmlWriter&) = delete;
    // Does not finish the document: an output left without "</objects>"
    // shows that it was cut short.
    ~CZelObjectXmlWriter() = default;

    // One object's XML view text (IZelObjectXmlView::getXmlText) as it
    // stands. It must be a single <object> element without a declaration;
    // only its outline is checked (it starts with "<object" and ends with
    // "</object>" or "/>"), the views being trusted to write XML.
    void writeXmlText(std::string_view objectXml);

    // One management object, written in the form a framework object's XML
    // view gives after a read through the framework: the class, the meta
    // information "class", "id" and "attributes", and a field per
    // attribute. Throws for an object without a class name.
    void writeObject(const veskx::CObj& object);

    // Closes the root element and flushes; no object may follow.
    void finish();

  private:
    void put(std::string_view text);

    std::ostream& m_out;
    std::string m_name;
    bool m_finished = false;
};

}  // namespace nxzel::host
