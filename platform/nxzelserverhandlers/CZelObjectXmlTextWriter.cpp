// The streaming writer of a framework object's XML view text, with a lock-free pool of formatters.
#include "CZelObjectXmlTextWriter.h"

#include <xercesc/framework/XMLFormatter.hpp>
#include <xercesc/util/Base64.hpp>
#include <xercesc/util/OutOfMemoryException.hpp>
#include <xercesc/util/TransService.hpp>
#include <xercesc/util/XMLException.hpp>

#include <array>
#include <atomic>
#include <cstddef>
#include <memory>
#include <string_view>
#include <vector>

#include "CZelXercesPlatform.h"
#include "nxzelclient/CZelException.h"

namespace nxzel {

namespace {

using namespace xercesc;

constexpr const char* kSourcePath = "nxzelserverhandlers/CZelObjectXmlTextWriter";

// A scratch buffer that grew past this for one long text is given back
// after the call, so the pool does not keep a large value's memory.
constexpr std::size_t kKeptScratchUnits = std::size_t{1} << 16;

[[noreturn]] void throwXmlFailure(const std::string& message, unsigned int line) {
    throw CZelException(eZelXmlFailure, EZelExceptionCode2String(eZelXmlFailure), message.c_str(),
                        kSourcePath, line, nullptr);
}

std::string toUtf8(const XMLCh* text) {
    TranscodeToStr utf8(text, "UTF-8");
    return std::string(reinterpret_cast<const char*>(utf8.str()), utf8.length());
}

constexpr std::size_t kNotCarried = static_cast<std::size_t>(-1);

// What an ASCII character is to the writer.
enum EZelAsciiKind : unsigned char {
    eZelAsIs,     // written as it is in every place
    eZelEscaped,  // escaped in some place: & < > " ', and tab, newline, CR
    eZelRefused,  // NUL and the other control characters, which XML 1.0 cannot carry
};
constexpr auto kAsciiKinds = [] {
    std::array<EZelAsciiKind, 128> kinds{};
    for (int c = 0; c < 0x20; ++c)
        kinds[c] = eZelRefused;
    for (char c : {'&', '<', '>', '"', '\'', '\t', '\n', '\r'})
        kinds[static_cast<unsigned char>(c)] = eZelEscaped;
    return kinds;
}();

// The bytes as UTF-16 in out (room for bytes.size() units), and the number
// of units, when they are UTF-8 in shortest form and every character is one
// that XML 1.0 allows, so the text is written as it is and a parser gives
// the same bytes back; otherwise kNotCarried, and the text goes in base64.
// Tab, newline and carriage return are allowed: the formatter's escapes
// write them as character references where a parser would normalise them.
// escaped tells whether the text holds a character that some place escapes;
// one that holds none comes out of the formatter the same with no escapes.
std::size_t widenXmlText(std::string_view bytes, char16_t* out, bool& escaped) noexcept {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const auto* const end = p + bytes.size();
    char16_t* o = out;
    unsigned kinds = eZelAsIs;
    while (p < end) {
        const unsigned lead = *p;
        if (lead < 0x80) {
            const EZelAsciiKind kind = kAsciiKinds[lead];
            if (kind == eZelRefused)
                return kNotCarried;
            kinds |= kind;
            *o++ = static_cast<char16_t>(lead);
            ++p;
            continue;
        }
        char32_t code = 0;
        std::size_t length = 0;
        if (lead >= 0xC2 && lead <= 0xDF) {
            code = lead & 0x1Fu;
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            code = lead & 0x0Fu;
            length = 3;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            code = lead & 0x07u;
            length = 4;
        } else {
            return kNotCarried;  // a continuation byte, an overlong lead or beyond U+10FFFF
        }
        if (static_cast<std::size_t>(end - p) < length)
            return kNotCarried;
        for (std::size_t k = 1; k < length; ++k) {
            const unsigned next = p[k];
            if ((next & 0xC0u) != 0x80u)
                return kNotCarried;
            code = (code << 6) | (next & 0x3Fu);
        }
        if ((length == 3 && code < 0x800) || (length == 4 && (code < 0x10000 || code > 0x10FFFF)))
            return kNotCarried;  // overlong or out of range
        // Surrogates and the two non-characters XML leaves out; a lone
        // surrogate would also stop the formatter's transcoder for good.
        if ((code >= 0xD800 && code <= 0xDFFF) || code == 0xFFFE || code == 0xFFFF)
            return kNotCarried;
        if (code >= 0x10000) {
            code -= 0x10000;
            *o++ = static_cast<char16_t>(0xD800 + (code >> 10));
            *o++ = static_cast<char16_t>(0xDC00 + (code & 0x3FFu));
        } else {
            *o++ = static_cast<char16_t>(code);
        }
        p += length;
    }
    escaped = kinds != eZelAsIs;
    return static_cast<std::size_t>(o - out);
}

// Appends what the formatter writes to the string of the current call.
class CZelStringFormatTarget final : public XMLFormatTarget {
  public:
    void writeChars(const XMLByte* const bytes, const XMLSize_t count,
                    XMLFormatter* const) override {
        m_out->append(reinterpret_cast<const char*>(bytes), count);
    }
    void setOutput(std::string* out) noexcept { m_out = out; }

  private:
    std::string* m_out = nullptr;
};

// True when every byte is printable ASCII that no place escapes: such a
// text is written as it is, byte for byte.
bool isPlainAscii(std::string_view bytes) noexcept {
    for (char c : bytes) {
        const auto u = static_cast<unsigned char>(c);
        if (u >= 0x80 || kAsciiKinds[u] != eZelAsIs)
            return false;
    }
    return true;
}

// One text of the object, looked at once: plain (written as its bytes: UTF-8
// that XML carries and that holds nothing any place escapes, for which the
// formatter's UTF-8 output would be the same bytes), its UTF-16 units when it
// needs escapes, or nothing and the mark that it goes in base64.
class CZelWideText {
  public:
    void assign(std::string_view bytes) {
        m_bytes = bytes;
        if (isPlainAscii(bytes)) {
            m_plain = true;
            m_length = bytes.size();
            return;
        }
        if (m_units.size() < bytes.size())
            m_units.resize(bytes.size());
        m_length = widenXmlText(bytes, m_units.data(), m_escaped);
        m_plain = m_length != kNotCarried && !m_escaped;
    }
    bool isBase64() const noexcept { return m_length == kNotCarried; }
    bool isPlain() const noexcept { return m_plain; }
    // The escapes of the place where the text stands, or none when it
    // holds no character that any place escapes.
    XMLFormatter::EscapeFlags escapes(XMLFormatter::EscapeFlags place) const noexcept {
        return m_escaped ? place : XMLFormatter::NoEscapes;
    }
    std::string_view bytes() const noexcept { return m_bytes; }
    const char16_t* units() const noexcept { return m_units.data(); }
    std::size_t length() const noexcept { return m_length; }
    void trim() {
        if (m_units.capacity() > kKeptScratchUnits)
            std::u16string().swap(m_units);
    }

  private:
    std::string_view m_bytes;
    std::u16string m_units;
    std::size_t m_length = 0;
    bool m_escaped = false;
    bool m_plain = false;
};

// What a call reuses from earlier calls: the formatter with its
// transcoder, its target and the scratch buffers of a name and a value;
// one thread at a time uses it. Markup of the form itself is plain ASCII
// and is appended as it is; every text of the object goes through the
// formatter with the escapes of the place it stands in.
class CZelXmlTextFormatter {
  public:
    // The XML library must have been started. UTF-8 carries every
    // character the writer hands over (never a lone surrogate), so nothing
    // is unrepresentable, and asking for no character references keeps the
    // formatter on its direct road.
    CZelXmlTextFormatter()
        : m_formatter("UTF-8", nullptr, &m_target, XMLFormatter::NoEscapes,
                      XMLFormatter::UnRep_Fail) {}

    std::string write(const CZelXmlTextSource& object) {
        const CZelString& className = object.xmlClassName();
        const std::vector<CZelNameValue>& metas = object.xmlMetaInfos();
        const std::vector<CZelNameValue>& fields = object.xmlFields();

        std::string out;
        out.reserve(sizeEstimate(className, metas, fields));
        m_target.setOutput(&out);

        m_name.assign(className.str());
        out.append("<object");
        appendAttribute(out, " class=\"", " class-base64=\"", m_name);
        if (metas.empty() && fields.empty()) {
            out.append("/>");
        } else {
            out.push_back('>');
            for (const CZelNameValue& meta : metas)
                appendEntry(out, "meta", meta);
            for (const CZelNameValue& field : fields)
                appendEntry(out, "field", field);
            out.append("</object>");
        }
        m_target.setOutput(nullptr);
        m_name.trim();
        m_value.trim();
        return out;
    }

  private:
    static std::size_t sizeEstimate(const CZelString& className,
                                    const std::vector<CZelNameValue>& metas,
                                    const std::vector<CZelNameValue>& fields) noexcept {
        constexpr std::size_t kEntryMarkup = sizeof("<field name=\"\"></field>");
        std::size_t size = sizeof("<object class=\"\"></object>") + className.size();
        for (const auto* entries : {&metas, &fields})
            for (const CZelNameValue& entry : *entries)
                size += kEntryMarkup + entry.first.size() + entry.second.size();
        return size;
    }

    // Base64 of the bytes, RFC 4648 alphabet, padded; the library folds its
    // output into lines, which the form leaves out. Its characters need no
    // escape anywhere.
    static void appendBase64(std::string& out, std::string_view bytes) {
        XMLSize_t length = 0;
        CZelXercesBytes encoded(Base64::encode(reinterpret_cast<const XMLByte*>(bytes.data()),
                                               bytes.size(), &length,
                                               XMLPlatformUtils::fgMemoryManager));
        if (!encoded)
            throwXmlFailure("the bytes cannot be encoded in base64", __LINE__);
        const char* const begin = reinterpret_cast<const char*>(encoded.get());
        const char* const end = begin + length;
        for (const char* line = begin; line < end;) {
            const char* lineEnd = line;
            while (lineEnd < end && *lineEnd != '\n')
                ++lineEnd;
            out.append(line, lineEnd);
            line = lineEnd + 1;
        }
    }

    // plain and base64 are the attribute's opening, up to its quote.
    void appendAttribute(std::string& out, std::string_view plain, std::string_view base64,
                         const CZelWideText& text) {
        if (text.isBase64()) {
            out.append(base64);
            appendBase64(out, text.bytes());
        } else if (text.isPlain()) {
            out.append(plain);
            out.append(text.bytes());
        } else {
            out.append(plain);
            m_formatter.formatBuf(text.units(), text.length(),
                                  text.escapes(XMLFormatter::AttrEscapes));
        }
        out.push_back('"');
    }

    // Attributes stand in the order of their names, as the DOM serializer
    // wrote them: encoding, then name or name-base64. An element always
    // holds its text, even an empty one, so it is never written as <tag/>.
    void appendEntry(std::string& out, std::string_view tag, const CZelNameValue& entry) {
        m_value.assign(entry.second.str());
        m_name.assign(entry.first.str());
        out.push_back('<');
        out.append(tag);
        if (m_value.isBase64())
            out.append(" encoding=\"base64\"");
        appendAttribute(out, " name=\"", " name-base64=\"", m_name);
        out.push_back('>');
        if (m_value.isBase64())
            appendBase64(out, m_value.bytes());
        else if (m_value.isPlain())
            out.append(m_value.bytes());
        else
            m_formatter.formatBuf(m_value.units(), m_value.length(),
                                  m_value.escapes(XMLFormatter::CharEscapes));
        out.append("</");
        out.append(tag);
        out.push_back('>');
    }

    CZelStringFormatTarget m_target;
    XMLFormatter m_formatter;
    CZelWideText m_name;
    CZelWideText m_value;
};

// The formatters kept between calls, for any thread to take one and give
// it back, without a lock: each slot holds one formatter or none, and a
// thread takes with an exchange and gives back with a compare-exchange,
// starting at a slot of its own so threads seldom meet on one. A call that
// finds every slot empty makes a formatter; one given back to a full pool
// is deleted. A per-thread object would do without the atomics, but its
// destructor, registered for each thread, would keep the library loaded
// after the last dlclose for as long as that thread lives.
class CZelXmlTextFormatterPool {
  public:
    CZelXmlTextFormatterPool() = default;
    CZelXmlTextFormatterPool(const CZelXmlTextFormatterPool&) = delete;
    CZelXmlTextFormatterPool& operator=(const CZelXmlTextFormatterPool&) = delete;
    ~CZelXmlTextFormatterPool() {
        for (CZelSlot& slot : m_slots)
            delete slot.formatter.exchange(nullptr);
    }

    std::unique_ptr<CZelXmlTextFormatter> take() {
        const std::size_t first = firstSlot();
        for (std::size_t k = 0; k < kSlots; ++k) {
            CZelSlot& slot = m_slots[(first + k) % kSlots];
            if (slot.formatter.load(std::memory_order_relaxed) == nullptr)
                continue;
            if (CZelXmlTextFormatter* formatter =
                    slot.formatter.exchange(nullptr, std::memory_order_acquire))
                return std::unique_ptr<CZelXmlTextFormatter>(formatter);
        }
        return std::make_unique<CZelXmlTextFormatter>();
    }

    void give(std::unique_ptr<CZelXmlTextFormatter> formatter) noexcept {
        const std::size_t first = firstSlot();
        for (std::size_t k = 0; k < kSlots; ++k) {
            CZelXmlTextFormatter* empty = nullptr;
            if (m_slots[(first + k) % kSlots].formatter.compare_exchange_strong(
                    empty, formatter.get(), std::memory_order_release, std::memory_order_relaxed)) {
                // The slot owns it now.
                static_cast<void>(formatter.release());
                return;
            }
        }
    }

  private:
    static constexpr std::size_t kSlots = 32;

    // A slot per thread, in order of each thread's first call; a plain
    // thread-local number needs no destructor.
    static std::size_t firstSlot() noexcept {
        static std::atomic<std::size_t> s_threads{0};
        thread_local const std::size_t t_slot =
            s_threads.fetch_add(1, std::memory_order_relaxed) % kSlots;
        return t_slot;
    }

    struct alignas(64) CZelSlot {
        std::atomic<CZelXmlTextFormatter*> formatter{nullptr};
    };
    std::array<CZelSlot, kSlots> m_slots;
};

CZelXmlTextFormatterPool& formatterPool() {
    // Made after the XML library started, so it is destroyed before the
    // library stops, and with it every kept formatter.
    ensureXercesStarted();
    static CZelXmlTextFormatterPool pool;
    return pool;
}

}  // namespace

std::string writeZelObjectXmlText(const CZelXmlTextSource& object) {
    try {
        CZelXmlTextFormatterPool& pool = formatterPool();
        std::unique_ptr<CZelXmlTextFormatter> formatter = pool.take();
        std::string text = formatter->write(object);
        pool.give(std::move(formatter));
        return text;
    } catch (const OutOfMemoryException&) {
        throwXmlFailure("out of memory while writing XML", __LINE__);
    } catch (const XMLException& e) {
        throwXmlFailure("XML error: " + toUtf8(e.getMessage()), __LINE__);
    }
}

}  // namespace nxzel
