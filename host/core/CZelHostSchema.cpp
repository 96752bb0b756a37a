// The classes of management objects a host knows, read from an XML file with Xerces-C.
#include "host/CZelHostSchema.h"

#include <xercesc/dom/DOM.hpp>
#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/framework/Wrapper4InputSource.hpp>
#include <xercesc/sax/Locator.hpp>
#include <xercesc/sax/SAXParseException.hpp>
#include <xercesc/sax2/Attributes.hpp>
#include <xercesc/sax2/DefaultHandler.hpp>
#include <xercesc/sax2/SAX2XMLReader.hpp>
#include <xercesc/sax2/XMLReaderFactory.hpp>
#include <xercesc/util/OutOfMemoryException.hpp>
#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/TransService.hpp>
#include <xercesc/util/XMLChar.hpp>
#include <xercesc/util/XMLException.hpp>
#include <xercesc/util/XMLString.hpp>
#include <xercesc/util/XMLUni.hpp>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <system_error>
#include <utility>

#include "host/CZelHostError.h"
#include "host/CZelSafeText.h"

namespace nxzel::host {

namespace {

// Starts the XML library once for the process; its start and end are
// counted, so other users in the process keep theirs.
void ensureXmlStarted() {
    // As a function-local static, this is built on the first call, safely even if threads race,
    // and destroyed at process exit. If Initialize throws, the static stays unbuilt and the next
    // call tries again.
    struct CZelXmlLibrary {
        CZelXmlLibrary() { xercesc::XMLPlatformUtils::Initialize(); }
        ~CZelXmlLibrary() { xercesc::XMLPlatformUtils::Terminate(); }
    };
    static CZelXmlLibrary library;
}

std::string utf8(const XMLCh* text) {
    if (text == nullptr)
        return {};
    // The transcoder owns the converted buffer, so the bytes are copied into a string before it
    // goes out of scope. A null text gives an empty string.
    xercesc::TranscodeToStr bytes(text, "UTF-8");
    return std::string(reinterpret_cast<const char*>(bytes.str()), bytes.length());
}

// A complaint about the content, raised where the parser stands.
struct CZelSchemaRefusal {
    // The source name is missing here because the handler does not know it; parseZelSchema catches
    // this type and adds it. Line and column stay 0 if the parser gave no locator.
    std::string m_what;
    XMLFileLoc m_line = 0;
    XMLFileLoc m_column = 0;
};

// Builds the class list while the parser reads, using the element depth as its whole state.
// Anything outside the form schema, class, attribute is thrown as a refusal, which passes out
// through the parser to parseZelSchema, so the list is used after a complete reading or not at
// all.
class CZelSchemaHandler final : public xercesc::DefaultHandler {
  public:
    // Moves the list out, so it is meant to be called once, after the parse has finished.
    std::vector<CZelSchemaClass> take() { return std::move(m_classes); }

    void setDocumentLocator(const xercesc::Locator* const locator) override { m_locator = locator; }

    // A DOCTYPE is where entities are declared: refusing it refuses every
    // entity, internal and external, before any is read.
    void startDTD(const XMLCh* const, const XMLCh* const, const XMLCh* const) override {
        throw refusal("a DOCTYPE is not allowed in a schema");
    }
    xercesc::InputSource* resolveEntity(const XMLCh* const, const XMLCh* const) override {
        throw refusal("external entities are not allowed in a schema");
    }

    void startElement(const XMLCh* const uri, const XMLCh* const localName, const XMLCh* const,
                      const xercesc::Attributes& attributes) override {
        const std::string name = utf8(localName);
        // Names are compared by local name below, so without this test an element of a foreign
        // namespace called class would be taken for a schema class.
        if (uri != nullptr && *uri != 0)
            throw refusal("element <" + zelSafeEcho(name) +
                          "> of a namespace is not "
                          "part of a schema");
        // The switch sees the depth before the increment, that is, the number of open ancestors.
        // For a Router class with a vendor attribute, schema arrives at 0, class at 1 and
        // attribute at 2; an element inside attribute arrives at 3 and is refused.
        switch (m_depth++) {
            case 0:
                if (name != "schema")
                    throw refusal("the document element is <" + zelSafeEcho(name) +
                                  ">, not <schema>");
                requireOnlyName(attributes, false, name);
                return;
            case 1: {
                if (name != "class")
                    throw refusal("<schema> holds <" + zelSafeEcho(name) +
                                  ">, where only <class> may stand");
                std::string className = requireOnlyName(attributes, true, name);
                // Names are compared exactly, so two classes whose names differ in case are both
                // accepted.
                for (const CZelSchemaClass& known : m_classes) {
                    if (known.m_name == className)
                        throw refusal("class \"" + zelSafeEcho(className) + "\" is listed twice");
                }
                // The class goes in as soon as its start tag is read, with no attributes yet, so
                // that its children can find it as the last entry.
                m_classes.push_back({std::move(className), {}});
                return;
            }
            case 2: {
                if (name != "attribute")
                    throw refusal("<class> holds <" + zelSafeEcho(name) +
                                  ">, where only <attribute> may stand");
                std::string attribute = requireOnlyName(attributes, true, name);
                // Depth 2 is reached just inside a class element, so the list is not empty and its
                // last entry is the class now open.
                CZelSchemaClass& owner = m_classes.back();
                // Duplicates are sought within the owner alone: Router and User may both have an
                // attribute called name.
                for (const std::string& known : owner.m_attributes) {
                    if (known == attribute)
                        throw refusal("attribute \"" + zelSafeEcho(attribute) +
                                      "\" is listed twice in class \"" + zelSafeEcho(owner.m_name) +
                                      "\"");
                }
                owner.m_attributes.push_back(std::move(attribute));
                return;
            }
            default:
                throw refusal("<attribute> holds <" + zelSafeEcho(name) +
                              ">, where nothing may stand");
        }
    }

    void endElement(const XMLCh* const, const XMLCh* const, const XMLCh* const) override {
        // Undoes the increment of startElement. The parser reports an end for an empty element
        // too, so siblings are seen at the same depth.
        --m_depth;
    }

    void characters(const XMLCh* const chars, const XMLSize_t length) override {
        // Indentation and line breaks between elements arrive here as well, so whitespace has to
        // pass. The text is bounded by length; the parser may deliver one run in several pieces,
        // which this test does not mind.
        for (XMLSize_t i = 0; i < length; ++i) {
            if (!xercesc::XMLChar1_0::isWhitespace(chars[i]))
                throw refusal("text is not allowed in a schema");
        }
    }

    void warning(const xercesc::SAXParseException&) override {}
    // Recoverable errors would otherwise be ignored by the default handler and the parse would go
    // on; throwing makes them as final as fatal ones.
    void error(const xercesc::SAXParseException& e) override { throw e; }
    void fatalError(const xercesc::SAXParseException& e) override { throw e; }

  private:
    // The value of the one attribute "name" (required: not empty), or checks
    // that there is no attribute at all.
    std::string requireOnlyName(const xercesc::Attributes& attributes, bool wanted,
                                const std::string& element) {
        std::string value;
        bool found = false;
        for (XMLSize_t i = 0; i < attributes.getLength(); ++i) {
            // The qualified name is compared, so a prefixed attribute such as x:name is refused
            // and not mistaken for name.
            const std::string attribute = utf8(attributes.getQName(i));
            // With wanted false, the first attribute is refused whatever its name. With wanted
            // true, anything but name is refused, so a misspelt attribute is reported and not
            // silently dropped.
            if (!wanted || attribute != "name")
                throw refusal("<" + element + "> does not take the attribute \"" +
                              zelSafeEcho(attribute) + "\"");
            value = utf8(attributes.getValue(i));
            found = true;
        }
        // A missing name and name="" get the same complaint; in both cases value is empty.
        if (wanted && (!found || value.empty()))
            throw refusal("<" + element + "> needs a name that is not empty");
        return value;
    }

    // The complaint, with the place where the parser stands now: the
    // locator is only valid while the parse runs.
    CZelSchemaRefusal refusal(std::string what) const {
        return {std::move(what), m_locator ? m_locator->getLineNumber() : 0,
                m_locator ? m_locator->getColumnNumber() : 0};
    }

    // Owned by the parser, not by this handler, and null until the parser sets it.
    const xercesc::Locator* m_locator = nullptr;
    int m_depth = 0;
    std::vector<CZelSchemaClass> m_classes;
};

// The parser's own refusal of any DOCTYPE: the reading above reports one with
// an internal subset, and this one a DOCTYPE that has none, which reaches no
// handler of the reading. The first error's place, once the document is known
// to be well-formed, is where the DOCTYPE stands.
class CZelDoctypeGate final : public xercesc::DOMErrorHandler {
  public:
    bool handleError(const xercesc::DOMError& error) override {
        // Warnings do not count, and the first error wins: a later one must not overwrite the
        // place already stored.
        if (error.getSeverity() != xercesc::DOMError::DOM_SEVERITY_WARNING && !m_found) {
            m_found = true;
            m_line = error.getLocation()->getLineNumber();
            m_column = error.getLocation()->getColumnNumber();
        }
        // False asks the parser to stop, since one error is enough for the answer.
        return false;
    }

    // Whether the well-formed document has a DOCTYPE, and where.
    bool check(xercesc::InputSource& source) {
        using namespace xercesc;
        // Spelt out character by character because XMLCh is a UTF-16 unit and need not match the
        // type of a wide string literal.
        static const XMLCh kLs[] = {chLatin_L, chLatin_S, chNull};
        auto* implementation =
            static_cast<DOMImplementationLS*>(DOMImplementationRegistry::getDOMImplementation(kLs));
        DOMLSParser* parser =
            implementation->createLSParser(DOMImplementationLS::MODE_SYNCHRONOUS, nullptr);
        // Xerces DOM objects are freed through release() and not with delete, so the owner needs
        // its own deleter.
        struct CRelease {
            void operator()(DOMLSParser* p) const { p->release(); }
        };
        std::unique_ptr<DOMLSParser, CRelease> owner(parser);
        DOMConfiguration* config = parser->getDomConfig();
        config->setParameter(XMLUni::fgDOMDisallowDoctype, true);
        config->setParameter(XMLUni::fgXercesLoadExternalDTD, false);
        // The parameter travels as an untyped pointer, which the parser turns back into a
        // DOMErrorHandler pointer. The cast fixes that type before the type information is lost.
        config->setParameter(XMLUni::fgDOMErrorHandler, static_cast<DOMErrorHandler*>(this));
        // False means that the wrapper does not adopt the source, which belongs to the caller;
        // adopting it would delete an object on the caller's stack.
        Wrapper4InputSource input(&source, false);
        parser->parse(&input);
        return m_found;
    }

    XMLFileLoc m_line = 0;
    XMLFileLoc m_column = 0;

  private:
    bool m_found = false;
};

// Produces messages such as routers.xml:3:5: followed by the complaint. The source name is escaped
// here but the complaint is inserted as it is, so callers must escape any foreign text in it
// first.
[[noreturn]] void refuse(const std::string& sourceName, XMLFileLoc line, XMLFileLoc column,
                         const std::string& what) {
    throw CZelHostError(zelSafeEcho(sourceName) + ":" + std::to_string(line) + ":" +
                        std::to_string(column) + ": " + what);
}

}  // namespace

// Repeats the class-name checks of the reader because a schema can also be built from a list in
// code. Each name is compared with those before it, so the third class is checked against the
// first two. The member is set after all checks have passed.
CZelHostSchema::CZelHostSchema(std::vector<CZelSchemaClass> classes) {
    for (std::size_t i = 0; i < classes.size(); ++i) {
        if (classes[i].m_name.empty())
            throw CZelHostError("a schema class needs a name that is not empty");
        for (std::size_t j = 0; j < i; ++j) {
            if (classes[j].m_name == classes[i].m_name)
                throw CZelHostError("class \"" + zelSafeEcho(classes[i].m_name) +
                                    "\" is listed twice in the schema");
        }
    }
    m_classes = std::move(classes);
}

// The pointer leads into this schema's own list, so it must not be used after the schema is
// destroyed or assigned to. Null means that the class is unknown.
const CZelSchemaClass* CZelHostSchema::find(std::string_view className) const noexcept {
    for (const CZelSchemaClass& known : m_classes) {
        if (known.m_name == className)
            return &known;
    }
    return nullptr;
}

std::string CZelHostSchema::classNames() const {
    // Gives words even for an empty list, so a message that ends with this text still reads as a
    // sentence.
    if (m_classes.empty())
        return "no class";
    std::string names;
    for (const CZelSchemaClass& known : m_classes) {
        if (!names.empty())
            names += ", ";
        names += known.m_name;
    }
    return names;
}

const CZelHostSchema& zelDefaultSchema() {
    // Built on first use and kept for the rest of the process, so the returned reference can be
    // held. It goes through the same constructor checks as a schema that was read from a file.
    static const CZelHostSchema schema({
        {"Router", {"name", "vendor", "model", "location", "address"}},
        {"Interface", {"router", "name", "speed", "status", "address"}},
        {"Link", {"from", "to", "bandwidth"}},
        {"User", {"login", "name", "role", "email"}},
    });
    return schema;
}

// Reads the text twice: the first pass builds the classes and proves the document well-formed, the
// second looks for a DOCTYPE. The classes are taken from the handler after both have passed.
CZelHostSchema parseZelSchema(std::string_view xml, const std::string& sourceName) {
    // Must come before any other Xerces call, including the creation of the reader.
    ensureXmlStarted();
    using namespace xercesc;
    std::unique_ptr<SAX2XMLReader> reader(XMLReaderFactory::createXMLReader());
    CZelSchemaHandler handler;
    // The handler relies on namespace processing for the uri and the local name it receives in
    // startElement.
    reader->setFeature(XMLUni::fgSAX2CoreNameSpaces, true);
    reader->setFeature(XMLUni::fgSAX2CoreValidation, false);
    reader->setFeature(XMLUni::fgXercesLoadExternalDTD, false);
    reader->setFeature(XMLUni::fgXercesSchema, false);
    reader->setContentHandler(&handler);
    reader->setErrorHandler(&handler);
    reader->setEntityResolver(&handler);
    // startDTD is a lexical event, so without this registration the handler's DOCTYPE refusal
    // would not be called.
    reader->setLexicalHandler(&handler);
    // The source refers to the caller's bytes without copying or adopting them. The same source
    // can serve both passes because each parse opens a new stream on it.
    MemBufInputSource source(reinterpret_cast<const XMLByte*>(xml.data()), xml.size(), "schema",
                             false);
    try {
        reader->parse(source);
    } catch (const CZelSchemaRefusal& refusal) {
        refuse(sourceName, refusal.m_line, refusal.m_column, refusal.m_what);
    } catch (const SAXParseException& e) {
        refuse(sourceName, e.getLineNumber(), e.getColumnNumber(),
               zelSafeText(utf8(e.getMessage())));
    } catch (const XMLException& e) {
        // This exception carries no position in the document, so 0:0 stands for an unknown place.
        refuse(sourceName, 0, 0, zelSafeText(utf8(e.getMessage())));
    } catch (const OutOfMemoryException&) {
        throw CZelHostError("out of memory while reading the schema " + zelSafeEcho(sourceName));
    }
    // The order matters: because the first pass has already ruled out malformed text, an error
    // seen by the gate can be taken as the DOCTYPE.
    CZelDoctypeGate gate;
    try {
        // The CZelHostError thrown by refuse is not among the types caught below, so it goes
        // straight to the caller.
        if (gate.check(source))
            refuse(sourceName, gate.m_line, gate.m_column, "a DOCTYPE is not allowed in a schema");
    } catch (const XMLException& e) {
        refuse(sourceName, 0, 0, zelSafeText(utf8(e.getMessage())));
    } catch (const DOMException& e) {
        refuse(sourceName, 0, 0, zelSafeText(utf8(e.getMessage())));
    } catch (const OutOfMemoryException&) {
        throw CZelHostError("out of memory while reading the schema " + zelSafeEcho(sourceName));
    }
    std::vector<CZelSchemaClass> classes = handler.take();
    // A lone schema element is well-formed and passes the handler, so the empty list has to be
    // refused here. No element is to blame, hence the fixed place 1:1.
    if (classes.empty())
        refuse(sourceName, 1, 1, "the schema lists no class");
    return CZelHostSchema(std::move(classes));
}

CZelHostSchema loadZelSchema(const std::string& path) {
    std::error_code error;
    // The overload with an error code does not throw for file-system errors; a missing path, a
    // directory and an unreadable parent all give false.
    if (!std::filesystem::is_regular_file(path, error))
        throw CZelHostError("cannot read the schema file \"" + zelSafeEcho(path) +
                            "\": it is missing or not a file");
    std::ifstream file(path, std::ios::binary);
    std::ostringstream bytes;
    // An empty file sets the failure flag on bytes, not on file, so it passes the test below and
    // is left for the parser to refuse.
    if (file)
        bytes << file.rdbuf();
    if (!file || file.bad())
        throw CZelHostError("cannot read the schema file \"" + zelSafeEcho(path) + "\"");
    // The path doubles as the source name, so complaints about the content begin with the file the
    // user gave.
    return parseZelSchema(bytes.str(), path);
}

}  // namespace nxzel::host
