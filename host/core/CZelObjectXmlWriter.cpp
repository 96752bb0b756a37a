// Writes a document of management objects, each object in the form of a framework object's XML
// view.
#include "host/CZelObjectXmlWriter.h"

#include <string>
#include <utility>

#include "host/CZelObjectXmlError.h"
#include "host/CZelSafeText.h"
#include "nxzelclient/CZelException.h"
#include "nxzelserverhandlers/CZelFrameworkFactory.h"
#include "vesk2zel/Vesk2Zel.h"
#include "veskx/CVeskxException.h"

namespace nxzel::host {

namespace {

constexpr std::string_view kDocumentStart =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<objects>\n";
constexpr std::string_view kDocumentEnd = "</objects>\n";

bool hasObjectOutline(std::string_view text) noexcept {
    const bool opens = text.starts_with("<object ") || text.starts_with("<object>") ||
                       text.starts_with("<object/");
    return opens && (text.ends_with("</object>") || text.ends_with("/>"));
}

}  // namespace

CZelObjectXmlWriter::CZelObjectXmlWriter(std::ostream& out, std::string name)
    : m_out(out), m_name(std::move(name)) {
    put(kDocumentStart);
}

void CZelObjectXmlWriter::writeXmlText(std::string_view objectXml) {
    if (m_finished)
        throw CZelObjectXmlError(m_name, 0, 0, "an object after the end of the document");
    if (!hasObjectOutline(objectXml))
        throw CZelObjectXmlError(m_name, 0, 0,
                                 "not the XML text of one object: " + zelSafeEcho(objectXml));
    std::string line;
    line.reserve(objectXml.size() + 1);
    line.append(objectXml).push_back('\n');
    put(line);
}

void CZelObjectXmlWriter::writeObject(const veskx::CObj& object) {
    std::string text;
    try {
        // Through a framework object and its view, so that the text is the
        // one a read through the framework would give.
        veskx::CObj copy(object);  // the conversion functions take a changeable object
        nxatlCComPtr<IZelObject> framework = CreateZelFrameworkObject(object.getClassName());
        UpdateZelFields(copy, framework);
        UpdateZelMetaInfo(copy, framework, true);
        text = framework->getXmlView()->getXmlText().str();
    } catch (const CZelException& e) {
        throw CZelObjectXmlError(m_name, 0, 0,
                                 "object '" + zelSafeEcho(object.getId()) +
                                     "' cannot be written: " + zelSafeEcho(e.getMessage()));
    } catch (const veskx::CVeskxException& e) {
        throw CZelObjectXmlError(m_name, 0, 0,
                                 "object '" + zelSafeEcho(object.getId()) +
                                     "' cannot be written: " + zelSafeEcho(e.getMessage()));
    }
    writeXmlText(text);
}

void CZelObjectXmlWriter::finish() {
    if (m_finished)
        return;
    put(kDocumentEnd);
    m_out.flush();
    if (!m_out)
        throw CZelObjectXmlError(m_name, 0, 0, "cannot write the document");
    m_finished = true;
}

void CZelObjectXmlWriter::put(std::string_view text) {
    // A stream that failed before writes nothing and stays failed.
    m_out.write(text.data(), static_cast<std::streamsize>(text.size()));
    if (!m_out)
        throw CZelObjectXmlError(m_name, 0, 0, "cannot write the document");
}

}  // namespace nxzel::host
