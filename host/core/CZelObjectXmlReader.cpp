// Reads a document of management objects with the XML library's SAX2 parser, DTDs refused.
#include "host/CZelObjectXmlReader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/internal/ReaderMgr.hpp>
#include <xercesc/internal/XMLReader.hpp>
#include <xercesc/parsers/SAX2XMLReaderImpl.hpp>
#include <xercesc/sax/EntityResolver.hpp>
#include <xercesc/sax/InputSource.hpp>
#include <xercesc/sax/Locator.hpp>
#include <xercesc/sax/SAXParseException.hpp>
#include <xercesc/sax2/Attributes.hpp>
#include <xercesc/sax2/DefaultHandler.hpp>
#include <xercesc/sax2/SAX2XMLReader.hpp>
#include <xercesc/util/Base64.hpp>
#include <xercesc/util/BinInputStream.hpp>
#include <xercesc/util/OutOfMemoryException.hpp>
#include <xercesc/util/SecurityManager.hpp>
#include <xercesc/util/XMLException.hpp>
#include <xercesc/util/XMLUni.hpp>

#include <cerrno>
#include <cstring>
#include <functional>
#include <istream>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

#include "CZelObjectXmlLibrary.h"
#include "host/CZelSafeText.h"
#include "veskx/CVeskxException.h"

namespace nxzel::host {

namespace {

using namespace xercesc;

// Replaces the path "-" as the source name in error messages.
constexpr const char* kStandardInput = "standard input";

std::string quoted(std::string_view text) {
    return "'" + zelSafeEcho(text) + "'";
}

// The caller's file descriptor as the parser's byte stream. A read error is
// kept in error and ends the stream; the reader reports it in place of the
// parser's complaint about the cut-off text. A read a signal interrupts is
// made again unless stop answers true.
class CZelFdInputStream : public BinInputStream {
  public:
    // The error and stop objects are held by reference: error lives in the input source that makes
    // this stream, stop with the caller, so both must outlive the stream.
    CZelFdInputStream(int fd, int& error, const std::function<bool()>& stop)
        : m_fd(fd), m_error(error), m_stop(stop) {}
    XMLFilePos curPos() const override { return m_position; }
    // Returning 0 tells the parser that the input has ended, so a failure must be noted in m_error
    // before 0 is returned. A count below maxToRead is a normal short read, and the parser asks
    // again.
    XMLSize_t readBytes(XMLByte* const toFill, const XMLSize_t maxToRead) override {
        for (;;) {
            // A signal noted before the read would not interrupt it.
            if (m_stop && m_stop()) {
                // A stop is recorded as EINTR, as if a signal had broken the read, so parse
                // reports it as a read error and not as a document that ends early.
                m_error = EINTR;
                return 0;
            }
            const ssize_t got = ::read(m_fd, toFill, maxToRead);
            if (got >= 0) {
                m_position += static_cast<XMLFilePos>(got);
                return static_cast<XMLSize_t>(got);
            }
            // With EINTR and no stop wanted the loop reads again. Here errno still belongs to the
            // failed read unless stop itself changes it, so stop should leave errno alone.
            if (errno != EINTR || (m_stop && m_stop())) {
                m_error = errno;
                return 0;
            }
        }
    }
    const XMLCh* getContentType() const override { return nullptr; }

  private:
    int m_fd;
    int& m_error;
    XMLFilePos m_position = 0;  // bytes handed to the parser so far
    const std::function<bool()>& m_stop;
};

// The parser asks this source for a stream and deletes that stream itself. The error number is
// therefore kept here, where parse can still ask for it after the stream is gone.
class CZelFdInputSource : public InputSource {
  public:
    CZelFdInputSource(int fd, const XMLCh* systemId, const std::function<bool()>& stop)
        : m_fd(fd), m_stop(stop) {
        setSystemId(systemId);
    }
    BinInputStream* makeStream() const override {
        return new CZelFdInputStream(m_fd, m_error, m_stop);
    }
    int error() const noexcept { return m_error; }

  private:
    int m_fd;
    const std::function<bool()>& m_stop;
    // Mutable because makeStream is const in the library's interface, yet the stream it returns
    // must be able to write the error.
    mutable int m_error = 0;
};

// The caller's stream as the parser's byte stream. A stream that goes bad
// sets error and ends the bytes, as the file's stream does; stop answering
// true ends them with EINTR.
class CZelStdInputStream : public BinInputStream {
  public:
    CZelStdInputStream(std::istream& in, int& error, const std::function<bool()>& stop)
        : m_in(in), m_error(error), m_stop(stop) {}
    XMLFilePos curPos() const override { return m_position; }
    XMLSize_t readBytes(XMLByte* const toFill, const XMLSize_t maxToRead) override {
        if (m_stop && m_stop()) {
            m_error = EINTR;
            return 0;
        }
        // At the end of the input this read sets eofbit and failbit but not badbit, so the last
        // partial block still counts. With 10 bytes left and 100 asked for, gcount is 10 and those
        // are handed over; the next call gets 0 and ends the input.
        m_in.read(reinterpret_cast<char*>(toFill), static_cast<std::streamsize>(maxToRead));
        const auto got = static_cast<XMLSize_t>(m_in.gcount());
        // Bytes that arrived together with the failure are dropped, since the whole read is going
        // to be reported as failed.
        if (m_in.bad()) {
            m_error = EIO;
            return 0;
        }
        m_position += static_cast<XMLFilePos>(got);
        return got;
    }
    const XMLCh* getContentType() const override { return nullptr; }

  private:
    std::istream& m_in;
    int& m_error;
    XMLFilePos m_position = 0;
    const std::function<bool()>& m_stop;
};

// The counterpart of CZelFdInputSource for a std::istream: it outlives the stream it makes and
// keeps the error number for parse. The istream stays the caller's.
class CZelStdInputSource : public InputSource {
  public:
    CZelStdInputSource(std::istream& in, const XMLCh* systemId, const std::function<bool()>& stop)
        : m_in(in), m_stop(stop) {
        setSystemId(systemId);
    }
    BinInputStream* makeStream() const override {
        return new CZelStdInputStream(m_in, m_error, m_stop);
    }
    int error() const noexcept { return m_error; }

  private:
    std::istream& m_in;
    const std::function<bool()>& m_stop;
    mutable int m_error = 0;
};

// An open file, closed on every way out; standard input is not closed.
class CZelInputFile {
  public:
    // When a constructor throws, its destructor does not run. The failure paths after a successful
    // open therefore close the descriptor themselves before they throw.
    explicit CZelInputFile(const std::string& path) {
        if (path == "-") {
            m_fd = STDIN_FILENO;
            return;
        }
        m_owned = true;
        m_fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (m_fd < 0)
            throw CZelObjectXmlError(path, 0, 0,
                                     std::string("cannot open: ") + std::strerror(errno));
        struct stat status {};
        if (::fstat(m_fd, &status) != 0) {
            // Saved first, because close may overwrite errno before the message is built.
            const int error = errno;
            ::close(m_fd);
            throw CZelObjectXmlError(path, 0, 0,
                                     std::string("cannot read: ") + std::strerror(error));
        }
        // Opening a directory for reading succeeds on POSIX systems and only the later read would
        // fail, so it is turned away here with a clearer message.
        if (S_ISDIR(status.st_mode)) {
            ::close(m_fd);
            throw CZelObjectXmlError(path, 0, 0, "is a directory, not a document of objects");
        }
    }
    // A copy would close the same descriptor a second time, perhaps after the number was given to
    // another file.
    CZelInputFile(const CZelInputFile&) = delete;
    CZelInputFile& operator=(const CZelInputFile&) = delete;
    ~CZelInputFile() {
        if (m_owned)
            ::close(m_fd);
    }
    int fd() const noexcept { return m_fd; }

  private:
    int m_fd = -1;
    bool m_owned = false;
};

// Nothing outside the document is ever read: with DTDs refused no entity
// can be declared, and this resolver refuses whatever might still ask.
class CZelRefusingResolver : public EntityResolver {
  public:
    explicit CZelRefusingResolver(const std::string& source) : m_source(source) {}
    InputSource* resolveEntity(const XMLCh* const, const XMLCh* const systemId) override {
        throw CZelObjectXmlError(m_source, 0, 0,
                                 "an external entity is refused: " + quoted(zelUtf8(systemId)));
    }

  private:
    const std::string& m_source;
};

bool isXmlSpace(XMLCh c) noexcept {
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r';
}

// Checks single characters, not their arrangement. A '=' in the wrong place passes here and is
// left for the decoder to refuse.
bool isBase64Char(XMLCh c) noexcept {
    return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') ||
           c == u'+' || c == u'/' || c == u'=';
}

// The innermost open element. eDocument stands both before the root element and after it;
// m_rootDone tells the two apart.
enum class EZelLevel { eDocument, eRoot, eObject, eEntry };

// The document's form, checked element by element as the parser goes.
class CZelObjectsHandler : public DefaultHandler {
  public:
    // One handler serves one parse. Start tags move m_level one step down and end tags one step
    // up; in between, entries gather in m_object, which goes to the sink when its object element
    // ends. A rule that is broken throws, which ends the parse. Source and sink are references and
    // must live until then.
    CZelObjectsHandler(const std::string& source, const CZelObjectXmlReader::CZelEntrySink& sink)
        : m_source(source), m_sink(sink) {}

    // The parser keeps the locator up to date, so asking it later gives the position reached by
    // then. Code that uses m_locator allows for null, the value before this call.
    void setDocumentLocator(const Locator* const locator) override { m_locator = locator; }

    // Names are compared as the parser hands them over, in UTF-16; only a
    // name that is refused is converted, for its message.
    void startElement(const XMLCh* const, const XMLCh* const, const XMLCh* const qname,
                      const Attributes& attributes) override {
        const std::u16string_view name(qname);
        switch (m_level) {
            case EZelLevel::eDocument:
                if (m_rootDone)
                    fail("<" + shownName(qname) + "> after the end of the root element </objects>");
                // The whole qualified name is compared, in exact case, so a root written with a
                // prefix or as "Objects" is refused.
                if (name != u"objects")
                    fail("the root element must be <objects>, not <" + shownName(qname) + ">");
                refuseAttributes(attributes, "objects", {});
                m_level = EZelLevel::eRoot;
                return;
            case EZelLevel::eRoot:
                if (name != u"object")
                    fail("<" + shownName(qname) +
                         "> is not allowed inside <objects>; only <object> is");
                startObject(attributes);
                m_level = EZelLevel::eObject;
                return;
            case EZelLevel::eObject: {
                const bool isMeta = name == u"meta";
                if (!isMeta && name != u"field")
                    fail("<" + shownName(qname) +
                         "> is not allowed inside <object>; only <meta> and <field> are");
                startEntry(isMeta, attributes);
                m_level = EZelLevel::eEntry;
                return;
            }
            case EZelLevel::eEntry:
                // Since nothing may nest inside an entry, the text gathered in m_text belongs to
                // exactly one meta or field element. The call throws, so no break is needed after
                // it.
                fail("<" + shownName(qname) + "> inside <" + (m_entryIsMeta ? "meta" : "field") +
                     ">: elements nest at most " + std::to_string(kZelObjectXmlMaxDepth) +
                     " levels deep (<objects>, <object>, <meta> or <field>)");
        }
    }

    // The names are not looked at: the parser has already matched the end tag with its start tag,
    // so the level alone says what has ended.
    void endElement(const XMLCh* const, const XMLCh* const, const XMLCh* const) override {
        switch (m_level) {
            case EZelLevel::eEntry:
                endEntry();
                m_level = EZelLevel::eObject;
                return;
            case EZelLevel::eObject:
                endObject();
                m_level = EZelLevel::eRoot;
                return;
            case EZelLevel::eRoot:
            case EZelLevel::eDocument:
                m_level = EZelLevel::eDocument;
                m_rootDone = true;
                return;
        }
    }

    void characters(const XMLCh* const chars, const XMLSize_t length) override {
        if (m_level == EZelLevel::eEntry) {
            // The parser may deliver one text in several pieces, for example around a character
            // reference or a comment, so pieces are appended and the value is made only in
            // endEntry.
            m_text.append(chars, length);
            return;
        }
        // Between elements, white space such as indentation is dropped and anything else is
        // refused, so a value written outside its element cannot get lost unnoticed.
        for (XMLSize_t i = 0; i < length; ++i) {
            if (!isXmlSpace(chars[i]))
                fail(std::string("text is not allowed inside <") +
                     (m_level == EZelLevel::eObject ? "object" : "objects") +
                     ">, only inside <meta> and <field>");
        }
    }

    void ignorableWhitespace(const XMLCh* const, const XMLSize_t) override {}

    // After </objects> only white space may stand. The parser reports
    // markup there, takes comments and processing instructions as it does
    // anywhere, and ends its read at a NUL character as at the end of the
    // input, the NUL still unread in its reader's characters. So the
    // document has ended only if its reader holds no character left: its
    // characters are decoded ones, which holds in every encoding, with or
    // without a byte-order mark. The parser's locator is its reader
    // manager, whose reader is the document's own (no DTD, no entity).
    void comment(const XMLCh* const, const XMLSize_t) override { refuseAfterRoot("a comment"); }
    void processingInstruction(const XMLCh* const, const XMLCh* const) override {
        refuseAfterRoot("a processing instruction");
    }
    void endDocument() override {
        // Both steps give null if the locator is missing or of another type, or if no reader is
        // current; the check for remaining characters is then skipped.
        const auto* readers = dynamic_cast<const ReaderMgr*>(m_locator);
        const XMLReader* reader = readers != nullptr ? readers->getCurrentReader() : nullptr;
        if (reader != nullptr && reader->charsLeftInBuffer() > 0)
            refuseAfterRoot("a NUL character");
    }

    // Called for every DOCTYPE, bare or not, as soon as its name and
    // identifiers are read and before any declaration in it, so no entity is
    // ever declared.
    [[noreturn]] void refuseDoctype() const {
        fail("a DOCTYPE is not allowed (no DTD, no entity declarations)");
    }
    // Reached through the lexical handler. CZelDoctypeRefusingReader calls the same refusal
    // directly, which is why refuseDoctype is public.
    void startDTD(const XMLCh* const, const XMLCh* const, const XMLCh* const) override {
        refuseDoctype();
    }

    // Warnings do not stop the read. Errors and fatal errors both become a CZelObjectXmlError,
    // thrown out of the callback.
    void warning(const SAXParseException&) override {}
    void error(const SAXParseException& e) override { failAt(e); }
    void fatalError(const SAXParseException& e) override { failAt(e); }

  private:
    struct CZelPendingObject {
        // The class from the object's attribute and the one from its meta element are kept apart
        // until endObject can compare them. For these optionals, no value means not given, which
        // differs from given but empty.
        std::optional<std::string> elementClass;
        std::optional<std::string> metaClass;
        std::optional<std::string> id;
        veskx::CObj object;
        unsigned metaSeen = 0;  // a bit per known meta information, once it was read
        // The position noted at the object's start tag. Faults found at its end tag are reported
        // here, so that the message points to the object's beginning.
        std::uint64_t line = 0;
        std::uint64_t column = 0;
    };

    // Reports the parser's present position. Without a locator the line is 0, and the message then
    // leaves line and column out.
    [[noreturn]] void fail(const std::string& reason) const {
        throw CZelObjectXmlError(m_source, m_locator ? m_locator->getLineNumber() : 0,
                                 m_locator ? m_locator->getColumnNumber() : 0, reason);
    }
    [[noreturn]] void failAtObject(const std::string& reason) const {
        throw CZelObjectXmlError(m_source, m_object.line, m_object.column, reason);
    }
    // The position comes from the exception itself, which carries the place where the parser found
    // the fault.
    [[noreturn]] void failAt(const SAXParseException& e) const {
        throw CZelObjectXmlError(m_source, e.getLineNumber(), e.getColumnNumber(),
                                 "not well-formed XML: " + zelUtf8(e.getMessage()));
    }

    // One attribute of a pair (plain or base64 form), or none.
    std::optional<std::string> textAttribute(const Attributes& attributes, const XMLCh* plain,
                                             const XMLCh* base64, const char* what) {
        // getValue returns null for an absent attribute but an empty text for one given as "". The
        // latter yields an empty string here, not nullopt, so callers can tell missing from empty.
        const XMLCh* plainValue = attributes.getValue(plain);
        const XMLCh* base64Value = attributes.getValue(base64);
        if (plainValue != nullptr && base64Value != nullptr)
            fail(std::string("both ") + zelUtf8(plain) + " and " + zelUtf8(base64) + " are given");
        if (plainValue != nullptr)
            return zelUtf8(plainValue, XMLString::stringLen(plainValue));
        if (base64Value != nullptr)
            return base64Bytes(base64Value, XMLString::stringLen(base64Value), what);
        return std::nullopt;
    }

    // Decodes to raw bytes, which need not be UTF-8 and may include zero bytes: "QUI=" becomes the
    // two bytes "AB". The argument what names the place in the messages.
    std::string base64Bytes(const XMLCh* text, XMLSize_t length, const char* what) {
        // An empty text is a valid empty value and is settled here, so that a null from the
        // decoder below can be taken as invalid input.
        if (length == 0)
            return {};
        // White space is refused as well, so base64 broken over several lines or indented inside
        // its element is an error.
        for (XMLSize_t i = 0; i < length; ++i) {
            if (!isBase64Char(text[i]))
                fail(std::string("invalid base64 in the ") + what +
                     ": only A-Z, a-z, 0-9, '+', '/' and '=' padding may stand there");
        }
        // The decoder takes no length and reads up to a terminating zero, which this copy
        // guarantees.
        const std::u16string terminated(text, length);
        XMLSize_t size = 0;
        XMLByte* bytes = Base64::decodeToXMLByte(
            terminated.c_str(), &size, XMLPlatformUtils::fgMemoryManager, Base64::Conf_Schema);
        if (bytes == nullptr)
            fail(std::string("invalid base64 in the ") + what + ": " +
                 quoted(zelUtf8(terminated.c_str())));
        // The size is passed explicitly, since decoded bytes may hold zeros. The decoder's buffer
        // came from the library's memory manager and must go back to that same manager, not to
        // delete or free.
        std::string result(reinterpret_cast<const char*>(bytes), size);
        XMLPlatformUtils::fgMemoryManager->deallocate(bytes);
        return result;
    }

    static std::string shownName(const XMLCh* name) { return zelSafeEcho(zelUtf8(name)); }

    // Does nothing until the root element has ended, so comments and processing instructions
    // remain allowed before and inside it.
    void refuseAfterRoot(const char* what) const {
        if (m_rootDone)
            fail(std::string(what) +
                 " after the end of the root element </objects>: only white space may follow it");
    }

    // An attribute outside the known list is an error, so a misspelt name is reported instead of
    // silently ignored. An empty list, as for the root element, allows no attributes.
    void refuseAttributes(const Attributes& attributes, const char* element,
                          std::initializer_list<std::u16string_view> known) const {
        for (XMLSize_t i = 0; i < attributes.getLength(); ++i) {
            const std::u16string_view name(attributes.getQName(i));
            bool isKnown = false;
            for (std::u16string_view k : known)
                isKnown = isKnown || k == name;
            if (!isKnown)
                fail("unknown attribute " + quoted(zelUtf8(attributes.getQName(i))) + " on <" +
                     std::string(element) + ">");
        }
    }

    void startObject(const Attributes& attributes) {
        refuseAttributes(attributes, "object", {u"class", u"class-base64"});
        // The previous object was moved out to the sink, so a fresh one is put in place before
        // anything is filled in. This also clears the classes, the identifier and the metaSeen
        // bits.
        m_object = CZelPendingObject{};
        m_object.line = m_locator ? m_locator->getLineNumber() : 0;
        m_object.column = m_locator ? m_locator->getColumnNumber() : 0;
        m_object.elementClass = textAttribute(attributes, u"class", u"class-base64", "class");
    }

    // Prepares the state that characters and endEntry rely on. The encoding attribute concerns the
    // element's text alone; a name in base64 is given by name-base64, so the two can be combined
    // freely.
    void startEntry(bool isMeta, const Attributes& attributes) {
        refuseAttributes(attributes, isMeta ? "meta" : "field",
                         {u"name", u"name-base64", u"encoding"});
        m_entryIsMeta = isMeta;
        // Drops the text of the previous entry, which would otherwise run into this one.
        m_text.clear();
        std::optional<std::string> name =
            textAttribute(attributes, u"name", u"name-base64", isMeta ? "meta name" : "field name");
        if (!name)
            fail(std::string("<") + (isMeta ? "meta" : "field") + "> without name");
        m_entryName = std::move(*name);
        // Must be reset for each entry, or a plain value following a base64 one would be decoded
        // too.
        m_entryBase64 = false;
        if (const XMLCh* encoding = attributes.getValue(u"encoding")) {
            // Compared exactly: "Base64" or an empty encoding is refused too.
            if (std::u16string_view(encoding) != u"base64")
                fail("unknown encoding " + quoted(zelUtf8(encoding)) + "; only base64 is known");
            m_entryBase64 = true;
        }
    }

    void endEntry() {
        // The value's bytes in a buffer kept from entry to entry.
        if (m_entryBase64) {
            m_value = base64Bytes(m_text.data(), m_text.size(),
                                  m_entryIsMeta ? "meta value" : "field value");
        } else {
            // zelAppendUtf8 adds to what is there, so the previous value must be removed first.
            m_value.clear();
            zelAppendUtf8(m_value, m_text.data(), m_text.size());
        }
        if (m_entryIsMeta) {
            // One bit per known name, with 0 for an unknown one. After class and id, metaSeen is 1
            // | 2 = 3; a second class gives 3 & 1 = 1, not zero, and is refused.
            const unsigned bit = m_entryName == "class"        ? 1u
                                 : m_entryName == "id"         ? 2u
                                 : m_entryName == "attributes" ? 4u
                                                               : 0u;
            if (bit == 0)
                fail("unknown meta information " + quoted(m_entryName) +
                     "; known are class, id and attributes");
            if ((m_object.metaSeen & bit) != 0)
                fail("meta information " + quoted(m_entryName) + " is given twice");
            m_object.metaSeen |= bit;
            // The value of "attributes" (bit 4) matches neither branch: the entry is accepted once
            // but its value is not kept.
            if (bit == 1u)
                m_object.metaClass = m_value;
            else if (bit == 2u)
                m_object.id = m_value;
            return;
        }
        // Checked before setting, so a repeated field is an error rather than a second assignment
        // to the same attribute.
        if (m_object.object.hasAttribute(m_entryName))
            fail("field " + quoted(m_entryName) + " is given twice");
        // The object itself decides which names it accepts. Its exception is turned into the
        // reader's own error, which adds the source and position.
        try {
            m_object.object.setAttribute(m_entryName, m_value);
        } catch (const veskx::CVeskxException& e) {
            fail("field name " + quoted(m_entryName) +
                 " cannot name an attribute: " + zelSafeEcho(e.getMessage()));
        }
    }

    // Class and identifier are settled only now, because their meta elements may stand anywhere
    // among the object's entries, even after the fields.
    void endObject() {
        // Either form of the class is enough alone; if both are given they must agree byte for
        // byte.
        if (m_object.elementClass && m_object.metaClass &&
            *m_object.elementClass != *m_object.metaClass)
            failAtObject("the object's class " + quoted(*m_object.elementClass) +
                         " differs from its meta information class " + quoted(*m_object.metaClass));
        // Both operands are members of the same type, so this binds to one of them without
        // copying. It stays valid because m_object is not replaced until the next object starts.
        const std::optional<std::string>& className =
            m_object.metaClass ? m_object.metaClass : m_object.elementClass;
        // An empty identifier counts as missing. The class, if known, goes into the message to
        // help find the object.
        if (!m_object.id || m_object.id->empty())
            failAtObject(std::string("an object ") +
                         (className ? "of class " + quoted(*className) + " " : "") +
                         "without identifier (<meta name=\"id\">)");
        if (!className || className->empty())
            failAtObject("object " + quoted(*m_object.id) + " without class");
        // try_emplace leaves an existing entry unchanged, so on a duplicate first->second is still
        // the line of the first object. Identifiers are compared after decoding: one written in
        // base64 collides with the same one written plainly.
        auto [first, isNew] = m_ids.try_emplace(*m_object.id, m_object.line);
        if (!isNew)
            failAtObject("duplicate identifier " + quoted(*m_object.id) + " (first at line " +
                         std::to_string(first->second) + ")");
        m_object.object.setClassName(*className);
        m_object.object.setId(*m_object.id);
        // Objects are handed over one by one while the parse is still running. If a later part of
        // the document is refused, the sink has already received the earlier objects, so a caller
        // that needs all or nothing must hold them back until the read returns.
        m_sink(CZelObjectXmlEntry{std::move(m_object.object), m_object.line, m_object.column});
    }

    const std::string& m_source;
    const CZelObjectXmlReader::CZelEntrySink& m_sink;
    const Locator* m_locator = nullptr;
    // Changed in startElement and endElement; characters relies on it to tell a value's text from
    // the space between elements.
    EZelLevel m_level = EZelLevel::eDocument;
    bool m_rootDone = false;  // </objects> was read: only white space may follow
    CZelPendingObject m_object;
    bool m_entryIsMeta = false;
    bool m_entryBase64 = false;
    std::string m_entryName;
    std::u16string m_text;
    std::string m_value;
    // Each identifier seen so far with the line of its first object. It grows over the whole
    // document, even though the objects themselves are passed on.
    std::unordered_map<std::string, std::uint64_t> m_ids;
};

// The library's SAX2 reader, which tells its lexical handler of a DOCTYPE
// only when the DOCTYPE has an internal subset or an external identifier:
// this one hands every DOCTYPE, a bare one too, to the handler's refusal.
class CZelDoctypeRefusingReader final : public SAX2XMLReaderImpl {
  public:
    explicit CZelDoctypeRefusingReader(const CZelObjectsHandler& handler) : m_handler(handler) {}
    // Overrides the reader's own hook for the DOCTYPE and does not call the base version, since
    // the refusal throws.
    void doctypeDecl(const DTDElementDecl&, const XMLCh* const, const XMLCh* const, const bool,
                     const bool) override {
        m_handler.refuseDoctype();
    }

  private:
    const CZelObjectsHandler& m_handler;
};

// Parses input; readError, when given, tells the error of the read that ended
// its bytes (to tell a read error from a cut-off document).
void parse(const InputSource& input, const std::function<int()>& readError,
           const std::string& source, const CZelObjectXmlReader::CZelEntrySink& sink) {
    // Declared before the parser, which holds a reference to it, so it is destroyed after the
    // parser.
    CZelObjectsHandler handler(source, sink);
    auto parser = std::make_unique<CZelDoctypeRefusingReader>(handler);
    // Without namespace processing, names are taken as written, which suits the handler's
    // comparison of qualified names.
    parser->setFeature(XMLUni::fgSAX2CoreNameSpaces, false);
    // The handler checks the document's form itself, so validation and the loading of DTDs and
    // schemas are switched off.
    parser->setFeature(XMLUni::fgSAX2CoreValidation, false);
    parser->setFeature(XMLUni::fgXercesLoadExternalDTD, false);
    parser->setFeature(XMLUni::fgXercesSchema, false);
    parser->setFeature(XMLUni::fgXercesLoadSchema, false);
    // Keeps the parser from fetching an entity by its own means; requests go to the refusing
    // resolver instead.
    parser->setFeature(XMLUni::fgXercesDisableDefaultEntityResolution, true);
    parser->setFeature(XMLUni::fgXercesContinueAfterFatalError, false);
    CZelRefusingResolver resolver(source);
    parser->setContentHandler(&handler);
    parser->setErrorHandler(&handler);
    parser->setEntityResolver(&resolver);
    // With a lexical handler the reader reports each DOCTYPE, which is then
    // refused before its internal subset is read; the limit on entity
    // expansions is a second guard.
    parser->setLexicalHandler(&handler);
    SecurityManager limits;
    limits.setEntityExpansionLimit(100);
    parser->setProperty(XMLUni::fgXercesSecurityManager, &limits);
    try {
        parser->parse(input);
    } catch (const CZelObjectXmlError&) {
        // Input cut off by a read error usually shows up as XML that is not well formed. The read
        // error is the real cause, so it is looked at first and takes the place of the parser's
        // error.
        if (readError && readError() != 0)
            throw CZelObjectXmlError(source, 0, 0,
                                     std::string("cannot read: ") + std::strerror(readError()));
        throw;
    } catch (const OutOfMemoryException&) {
        // This exception is not derived from XMLException in the library, so it needs its own
        // handler.
        throw CZelObjectXmlError(source, 0, 0, "out of memory while reading XML");
    } catch (const XMLException& e) {
        throw CZelObjectXmlError(source, 0, 0, "XML error: " + zelUtf8(e.getMessage()));
    }
    // A read can also fail after the root element is complete, for instance with EIO right after
    // its end tag. The parser then sees a well-formed document and returns normally, so the error
    // has to be asked for here as well.
    if (readError && readError() != 0)
        throw CZelObjectXmlError(source, 0, 0,
                                 std::string("cannot read: ") + std::strerror(readError()));
}

// Turns a read that feeds a sink into one that returns a list. If the read throws, the entries
// gathered so far are discarded, so the caller gets the whole document or none of it.
std::vector<CZelObjectXmlEntry> collect(
    const std::function<void(const CZelObjectXmlReader::CZelEntrySink&)>& read) {
    std::vector<CZelObjectXmlEntry> entries;
    read([&](CZelObjectXmlEntry&& entry) { entries.push_back(std::move(entry)); });
    return entries;
}

}  // namespace

void CZelObjectXmlReader::readFile(const std::string& path, const CZelEntrySink& sink,
                                   const std::function<bool()>& stop) const {
    const std::string source = path == "-" ? kStandardInput : path;
    // Opened before the library is started, so a path that cannot be opened fails first. The file
    // is declared ahead of the input that uses its descriptor and is therefore closed after it.
    CZelInputFile file(path);
    // Must come before the input source is built, since that is already a library object.
    zelEnsureXmlLibrary();
    // A fixed name for the parser; error messages use source instead.
    const std::u16string systemId = u"objects";
    CZelFdInputSource input(file.fd(), systemId.c_str(), stop);
    parse(
        input, [&input] { return input.error(); }, source, sink);
}

// Reads from the stream's present position and leaves the stream open. The name serves only the
// messages.
void CZelObjectXmlReader::readStream(std::istream& in, const std::string& name,
                                     const CZelEntrySink& sink,
                                     const std::function<bool()>& stop) const {
    zelEnsureXmlLibrary();
    const std::u16string systemId = u"objects";
    CZelStdInputSource input(in, systemId.c_str(), stop);
    parse(
        input, [&input] { return input.error(); }, name, sink);
}

std::vector<CZelObjectXmlEntry> CZelObjectXmlReader::readFile(const std::string& path) const {
    // Calls the overload with a sink and leaves out stop, so this read takes the default declared
    // for it.
    return collect([&](const CZelEntrySink& sink) { readFile(path, sink); });
}

void CZelObjectXmlReader::readText(std::string_view text, const std::string& name,
                                   const CZelEntrySink& sink) const {
    zelEnsureXmlLibrary();
    // The buffer is used in place and not adopted, so text must stay valid until the parse
    // returns, which it does within this call.
    MemBufInputSource input(reinterpret_cast<const XMLByte*>(text.data()), text.size(), u"objects");
    // Memory cannot fail to be read, so an empty function is passed and parse skips its checks for
    // read errors.
    parse(input, {}, name, sink);
}

std::vector<CZelObjectXmlEntry> CZelObjectXmlReader::readText(std::string_view text,
                                                              const std::string& name) const {
    return collect([&](const CZelEntrySink& sink) { readText(text, name, sink); });
}

}  // namespace nxzel::host
