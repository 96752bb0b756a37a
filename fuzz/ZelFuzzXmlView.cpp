// Fuzz target: the framework object's XML view. The input names a class and a run of fields and
// meta information (see CZelFuzzBytes: the class, then for each entry a kind byte, odd for meta
// information, a name and a value). Every text the view returns must be well-formed XML that,
// read by the XML library and decoded as the view's form documents, gives back the class and
// every name and value byte for byte, in order; and a document made of it reads, through the
// host's reader, as the management object it stands for, or is refused when no such object can
// carry it.
#include <xercesc/dom/DOM.hpp>
#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/parsers/XercesDOMParser.hpp>
#include <xercesc/sax/HandlerBase.hpp>
#include <xercesc/util/Base64.hpp>
#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/TransService.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "ZelFuzzBytes.h"
#include "ZelFuzzCheck.h"
#include "host/CZelObjectXmlError.h"
#include "host/CZelObjectXmlReader.h"
#include "nxsrvis/nxatlCComPtr.h"
#include "nxzelclient/CZelException.h"
#include "nxzelclient/EZelExceptionCode.h"
#include "nxzelclient/IZelObject.h"
#include "nxzelserverhandlers/CZelFrameworkFactory.h"

namespace {

using xercesc::DOMElement;
using xercesc::DOMNode;
using Entries = std::vector<std::pair<std::string, std::string>>;

// What the text says, decoded.
struct CZelViewContent {
    std::string className;
    // Meta information and fields are kept apart, each in document order. How the two kinds are
    // mixed in the text is therefore not compared.
    Entries metas;
    Entries fields;
};

// Takes the length from the transcoder instead of looking for a NUL, and copies the bytes before
// the transcoder frees its buffer.
std::string utf8(const XMLCh* text) {
    xercesc::TranscodeToStr bytes(text, "UTF-8");
    return std::string(reinterpret_cast<const char*>(bytes.str()), bytes.length());
}

// Returns the decoded bytes; the xml argument serves only the failure messages.
std::string base64Bytes(const XMLCh* text, const std::string& xml) {
    const std::string ascii = utf8(text);
    // Tested before decoding, so blanks and line breaks inside the text fail here, whatever the
    // decoder would accept.
    ZEL_FUZZ_CHECK(ascii.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                           "0123456789+/=") == std::string::npos,
                   "base64 text with other characters: " + zelfuzz::shown(xml));
    XMLSize_t length = 0;
    XMLByte* bytes = xercesc::Base64::decodeToXMLByte(
        text, &length, xercesc::XMLPlatformUtils::fgMemoryManager, xercesc::Base64::Conf_Schema);
    // A null result for empty text means the empty value. For any other text it means invalid
    // base64 and fails in the check below.
    if (bytes == nullptr && ascii.empty())
        return {};
    ZEL_FUZZ_CHECK(bytes != nullptr, "invalid base64: " + zelfuzz::shown(xml));
    // The decoded bytes may contain NUL, so the string is built with the decoder's length.
    std::string result(reinterpret_cast<const char*>(bytes), length);
    // The decoder allocated the buffer from the manager passed to it, so the same manager has to
    // free it, after the copy above.
    xercesc::XMLPlatformUtils::fgMemoryManager->deallocate(bytes);
    return result;
}

// Exactly one of the plain and the base64 attribute, decoded.
std::string nameAttribute(const DOMElement& element, const XMLCh* plain, const XMLCh* base64,
                          const std::string& xml) {
    const bool hasPlain = element.hasAttribute(plain);
    const bool hasBase64 = element.hasAttribute(base64);
    // Unequal flags mean that exactly one is present: both or neither fails. A plain attribute
    // with an empty value counts as present, since hasAttribute() looks at presence only.
    ZEL_FUZZ_CHECK(hasPlain != hasBase64,
                   utf8(plain) + " not in exactly one form: " + zelfuzz::shown(xml));
    return hasPlain ? utf8(element.getAttribute(plain))
                    : base64Bytes(element.getAttribute(base64), xml);
}

// Reads the text with the XML library (no DTD, nothing fetched) and undoes the
// view's escapes; anything beyond the documented form fails.
CZelViewContent readView(const std::string& xml) {
    // The parser owns the document and frees it on return, so whatever goes into the result is
    // copied into strings first.
    xercesc::XercesDOMParser parser;
    parser.setDoNamespaces(false);
    parser.setLoadExternalDTD(false);
    parser.setDisableDefaultEntityResolution(true);
    // Entity references do not become nodes of their own, so the child loop has no such nodes to
    // deal with.
    parser.setCreateEntityReferenceNodes(false);
    xercesc::HandlerBase errors;  // throws on every error
    parser.setErrorHandler(&errors);
    xercesc::MemBufInputSource input(reinterpret_cast<const XMLByte*>(xml.data()), xml.size(),
                                     "xml-view");
    try {
        parser.parse(input);
    } catch (const xercesc::SAXParseException& e) {
        zelfuzz::fail("view text is well-formed", utf8(e.getMessage()) + ": " + zelfuzz::shown(xml),
                      __FILE__, __LINE__);
    }
    xercesc::DOMDocument* document = parser.getDocument();
    ZEL_FUZZ_CHECK(document->getDoctype() == nullptr, "a DOCTYPE: " + zelfuzz::shown(xml));
    const DOMElement* root = document->getDocumentElement();
    ZEL_FUZZ_CHECK(utf8(root->getTagName()) == "object", "root is not <object>");
    CZelViewContent content;
    content.className = nameAttribute(*root, u"class", u"class-base64", xml);
    // nameAttribute() has shown that one of the two class forms is there, so a count of 1 leaves
    // room for no other.
    ZEL_FUZZ_CHECK(root->getAttributes()->getLength() == 1, "other attributes on <object>");
    for (const DOMNode* node = root->getFirstChild(); node; node = node->getNextSibling()) {
        // The cast gives null for text, comments and other nodes. Even a line break between two
        // entries therefore fails.
        const auto* element = dynamic_cast<const DOMElement*>(node);
        ZEL_FUZZ_CHECK(element != nullptr,
                       "a node that is not an element in <object>: " + zelfuzz::shown(xml));
        const std::string tag = utf8(element->getTagName());
        ZEL_FUZZ_CHECK(tag == "meta" || tag == "field", "element <" + tag + ">");
        std::pair<std::string, std::string> entry;
        entry.first = nameAttribute(*element, u"name", u"name-base64", xml);
        // Counts the attributes accounted for: 1 for the name in either form, 2 when an encoding
        // is given. The element must have exactly that many.
        XMLSize_t attributes = 1;
        const XMLCh* const encodingName = u"encoding";
        if (element->hasAttribute(encodingName)) {
            ZEL_FUZZ_CHECK(utf8(element->getAttribute(encodingName)) == "base64",
                           "unknown encoding: " + zelfuzz::shown(xml));
            entry.second = base64Bytes(element->getTextContent(), xml);
            ++attributes;
        } else {
            // Without an encoding attribute the value is the element's text as it stands; the
            // empty element gives the empty value.
            entry.second = utf8(element->getTextContent());
        }
        ZEL_FUZZ_CHECK(element->getAttributes()->getLength() == attributes,
                       "other attributes on <" + tag + ">: " + zelfuzz::shown(xml));
        (tag == "meta" ? content.metas : content.fields).push_back(std::move(entry));
    }
    return content;
}

// Sets name to value in entries as the object keeps them: in place when the
// name is there, else at the end.
void setEntry(Entries& entries, const std::string& name, const std::string& value) {
    // Keeps names unique and in the order they were first set. Setting a=1, b=2 and then a=3
    // leaves a=3, b=2.
    for (auto& entry : entries) {
        if (entry.first == name) {
            entry.second = value;
            return;
        }
    }
    entries.emplace_back(name, value);
}

// Brings the object's own lists into the model's type, so that == compares bytes and order at
// once.
Entries plain(const std::vector<nxzel::CZelNameValue>& entries) {
    Entries result;
    for (const auto& [name, value] : entries)
        result.emplace_back(name.str(), value.str());
    return result;
}

// Puts a blank before each entry, so callers can join it straight to a label; one entry gives
// "fields: "a"="1"".
std::string listed(const Entries& entries) {
    std::string text;
    for (const auto& [name, value] : entries)
        text += " " + zelfuzz::shown(name) + "=" + zelfuzz::shown(value);
    return text;
}

// The management object the host's reader must make of the view text, or
// false when the object is one no management object can stand for.
bool managementObject(const CZelViewContent& content, veskx::CObj& object) {
    std::string id;
    bool hasId = false;
    // "id" gives the identifier, "class" must agree with the object's class, and "attributes" is
    // passed over. Any other name makes the object one that cannot be represented.
    for (const auto& [name, value] : content.metas) {
        if (name == "id") {
            id = value;
            hasId = true;
        } else if (name == "class") {
            if (value != content.className)
                return false;
        } else if (name != "attributes") {
            return false;
        }
    }
    // A missing identifier and an empty one are both ruled out, and this happens before object is
    // touched.
    if (!hasId || id.empty())
        return false;
    object = veskx::CObj(content.className, id);
    for (const auto& [name, value] : content.fields) {
        // The length 2 is needed: without it the string would end at the NUL and only the comma
        // would be searched for. An empty name, or one with a comma or NUL, rules the object out.
        // The object may be partly filled by then, so its content counts only when the result is
        // true.
        if (name.empty() || name.find_first_of(std::string(",\0", 2)) != std::string::npos)
            return false;
        object.setAttribute(name, value);
    }
    return true;
}

void checkHostReader(const std::string& xml, const CZelViewContent& content) {
    // The declaration is written here, and XML allows one only at the very start. View text that
    // brought its own would make this document malformed.
    const std::string document =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<objects>\n" + xml + "\n</objects>\n";
    veskx::CObj expected;
    // Worked out before the read, so that either outcome can be judged: a refusal is right only
    // when this is false, a successful read only when it is true.
    const bool readable = managementObject(content, expected);
    std::vector<nxzel::host::CZelObjectXmlEntry> entries;
    try {
        entries = nxzel::host::CZelObjectXmlReader().readText(document, "view");
    } catch (const nxzel::host::CZelObjectXmlError& e) {
        ZEL_FUZZ_CHECK(!readable, std::string("host reader refused it: ") + e.what() + ": " +
                                      zelfuzz::shown(xml));
        return;
    }
    ZEL_FUZZ_CHECK(readable,
                   "host reader took what no management object holds: " + zelfuzz::shown(xml));
    // The size is tested first, so front() is not called on an empty vector.
    ZEL_FUZZ_CHECK(entries.size() == 1 && entries.front().object == expected,
                   "host reader read another object from " + zelfuzz::shown(xml));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The static initialiser runs once per process, before the first parser. There is no
    // Terminate() here, since later calls use the library again.
    static const bool initialised = (xercesc::XMLPlatformUtils::Initialize(), true);
    (void)initialised;
    zelfuzz::CZelFuzzBytes in(data, size);
    const std::string className = in.text();
    nxatlCComPtr<nxzel::IZelObject> object;
    try {
        object = nxzel::CreateZelFrameworkObject(className);
    } catch (const nxzel::CZelException& e) {
        // A refusal is accepted only for the empty name and with this code, so creating an object
        // must work for any other bytes.
        ZEL_FUZZ_CHECK(className.empty() && e.getCode() == nxzel::eZelUnknownClass,
                       "class refused: " + zelfuzz::shown(className) + ": " + e.getMessage());
        return 0;
    }
    // The model starts with the meta entry "class" because a new object is expected to have it
    // already. Fields start empty.
    CZelViewContent model{className, {{"class", className}}, {}};
    // The last entry may be cut short: missing bytes read as 0 or as empty text. Each pass uses up
    // at least the kind byte, so the loop ends.
    while (!in.done()) {
        // Only the lowest bit counts: 3 means meta information, 4 means a field.
        const bool meta = (in.byte() & 1) != 0;
        // Name and value are read in two statements, because the order in which call arguments are
        // evaluated is not fixed and the two could be swapped.
        const std::string name = in.text();
        const std::string value = in.text();
        try {
            if (meta)
                object->setMetaInfo(name, value);
            else
                object->setField(name, value);
        } catch (const nxzel::CZelException& e) {
            ZEL_FUZZ_CHECK(name.empty() && e.getCode() == nxzel::eZelInvalidArgument,
                           "name refused: " + zelfuzz::shown(name) + ": " + e.getMessage());
            // Skips the model, so the comparisons after the loop also show that a refused call
            // left the object unchanged.
            continue;
        }
        setEntry(meta ? model.metas : model.fields, name, value);
    }
    // The input may set the meta entry "class" to another value; the object's class name must not
    // follow it.
    ZEL_FUZZ_CHECK(object->getClassName().str() == className, "class name changed");
    // The object is compared with the model before any XML is made, so a storage fault is told
    // apart from one in the view.
    ZEL_FUZZ_CHECK(
        plain(object->getFields()) == model.fields,
        "fields:" + listed(plain(object->getFields())) + " expected" + listed(model.fields));
    ZEL_FUZZ_CHECK(
        plain(object->getMetaInfos()) == model.metas,
        "meta:" + listed(plain(object->getMetaInfos())) + " expected" + listed(model.metas));

    std::string xml;
    try {
        // The text is copied into xml, so it does not depend on how long the temporary view lives.
        xml = object->getXmlView()->getXmlText().str();
    } catch (const nxzel::CZelException& e) {
        zelfuzz::fail("the view writes every object", e.getMessage(), __FILE__, __LINE__);
    }
    const CZelViewContent read = readView(xml);
    // Compares with what was set, not with what the object returns, and the decoded text has to
    // match it byte for byte.
    ZEL_FUZZ_CHECK(read.className == model.className,
                   "class " + zelfuzz::shown(read.className) + " from " + zelfuzz::shown(xml));
    ZEL_FUZZ_CHECK(read.metas == model.metas,
                   "meta read:" + listed(read.metas) + " from " + zelfuzz::shown(xml));
    ZEL_FUZZ_CHECK(read.fields == model.fields,
                   "fields read:" + listed(read.fields) + " from " + zelfuzz::shown(xml));
    // What was read equals the model by now, so the host's reader is judged by content already
    // shown to be right.
    checkHostReader(xml, read);
    return 0;
}
