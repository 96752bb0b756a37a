// Framework objects: ordered fields and meta information, with an XML view.
#include <algorithm>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "CZelObjectXmlView.h"
#include "nxatlCComSimpleObject.h"
#include "nxzelclient/CZelException.h"
#include "nxzelserverhandlers/CZelFrameworkFactory.h"
#include "vesk2zel/IZelObjectEntries.h"

namespace nxzel {

namespace {

// Implements objects that carry a class name and two name-value lists, one for fields and one for
// meta information. Both lists are the same small class, which keeps insertion order, refuses
// empty names and throws on a missing one. The public getters return copies, while the XML view
// gets the object itself as a text source and reads the lists in place. Nothing here locks, so
// changing an object while another thread reads it needs outside care.
constexpr const char* kSourcePath = "nxzelserverhandlers/CZelFrameworkObject";

// Name-value entries in the order each name was first set. A name is found
// in constant time however many entries there are: past a few entries an
// index from name to position is kept beside the ordered list.
class CZelNameValueList {
  public:
    // what names the kind of entry in errors ("field", "meta information").
    explicit CZelNameValueList(const char* what) : m_what(what) {}

    void set(const CZelString& name, const CZelString& value) {
        if (name.empty()) {
            std::string message = std::string("empty ") + m_what + " name";
            throw CZelException(eZelInvalidArgument, EZelExceptionCode2String(eZelInvalidArgument),
                                message.c_str(), kSourcePath, __LINE__, nullptr);
        }
        const std::size_t at = find(name);
        if (at != m_entries.size()) {
            m_entries[at].second = value;
            return;
        }
        // Room for a usual object's entries at the first set, instead of
        // growing through one, two and four.
        if (m_entries.capacity() == 0)
            m_entries.reserve(kFirstCapacity);
        m_entries.emplace_back(name, value);
        try {
            if (!m_positions.empty()) {
                m_positions.emplace(name.str(), at);
            } else if (m_entries.size() == kIndexedFrom) {
                decltype(m_positions) positions;
                positions.reserve(m_entries.size());
                for (std::size_t k = 0; k < m_entries.size(); ++k)
                    positions.emplace(m_entries[k].first.str(), k);
                m_positions.swap(positions);
            }
        } catch (...) {
            // An index that cannot grow leaves the list as it was.
            m_entries.pop_back();
            throw;
        }
    }
    bool has(const CZelString& name) const { return find(name) != m_entries.size(); }
    CZelString get(const CZelString& name) const {
        const std::size_t at = find(name);
        if (at == m_entries.size()) {
            std::string message = std::string("no ") + m_what + " '" + name.str() + "'";
            throw CZelException(eZelNoSuchField, EZelExceptionCode2String(eZelNoSuchField),
                                message.c_str(), kSourcePath, __LINE__, nullptr);
        }
        return m_entries[at].second;
    }
    const std::vector<CZelNameValue>& entries() const noexcept { return m_entries; }

  private:
    struct CNameHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view name) const noexcept {
            return std::hash<std::string_view>{}(name);
        }
    };
    // From this many entries on, names are found through m_positions; below
    // it a scan of the few entries is quicker than hashing.
    static constexpr std::size_t kIndexedFrom = 16;
    // The list's room at its first entry.
    static constexpr std::size_t kFirstCapacity = 8;

    // The position of the entry of that name, or m_entries.size().
    std::size_t find(const CZelString& name) const noexcept {
        if (m_positions.empty()) {
            auto it = std::find_if(m_entries.begin(), m_entries.end(),
                                   [&](const CZelNameValue& e) { return e.first == name; });
            return static_cast<std::size_t>(it - m_entries.begin());
        }
        auto it = m_positions.find(std::string_view(name.str()));
        return it == m_positions.end() ? m_entries.size() : it->second;
    }

    const char* m_what;
    std::vector<CZelNameValue> m_entries;
    // Name to position in m_entries; empty while there are fewer than
    // kIndexedFrom entries, else holding every entry.
    std::unordered_map<std::string, std::size_t, CNameHash, std::equal_to<>> m_positions;
};

// Answers IID_nxIUnknown and IID_IZelObject, and IID_IZelObjectEntries for
// the conversions that read its lists in place; one reference count for all.
class CZelFrameworkObject final
    : public nxatlCComSimpleObject<CZelFrameworkObject, IZelObject, IID_IZelObject>,
      public IZelObjectEntries,
      private CZelXmlTextSource {
    using CBase = nxatlCComSimpleObject<CZelFrameworkObject, IZelObject, IID_IZelObject>;

  public:
    explicit CZelFrameworkObject(const CZelString& className) : m_className(className) {
        // The class name is also listed as meta information, as its first entry. Setting "class"
        // again later changes that entry but not m_className.
        m_metaInfos.set("class", className);
    }

    nxRESULT QueryInterface(const tag_nxGUID& riid, void** ppv) override {
        if (ppv != nullptr && riid == IID_IZelObjectEntries) {
            IZelObjectEntries* entries = this;
            entries->AddRef();
            *ppv = entries;
            return S_OK;
        }
        return CBase::QueryInterface(riid, ppv);
    }
    unsigned long AddRef() override { return CBase::AddRef(); }
    unsigned long Release() override { return CBase::Release(); }

    CZelString getClassName() const override { return m_className; }

    void setField(const CZelString& name, const CZelString& value) override {
        m_fields.set(name, value);
    }
    bool hasField(const CZelString& name) const override { return m_fields.has(name); }
    CZelString getField(const CZelString& name) const override { return m_fields.get(name); }
    std::vector<CZelNameValue> getFields() const override { return m_fields.entries(); }

    void setMetaInfo(const CZelString& name, const CZelString& value) override {
        m_metaInfos.set(name, value);
    }
    bool hasMetaInfo(const CZelString& name) const override { return m_metaInfos.has(name); }
    CZelString getMetaInfo(const CZelString& name) const override { return m_metaInfos.get(name); }
    std::vector<CZelNameValue> getMetaInfos() const override { return m_metaInfos.entries(); }

    nxatlCComPtr<IZelObjectXmlView> getXmlView() override {
        // The base class is private, so only code inside this class can pass the object as a text
        // source. The counted pointer given along with it refers to this same object.
        return CreateZelObjectXmlView(nxatlCComPtr<IZelObject>(this), *this);
    }

    const CZelString& entriesClassName() const noexcept override { return m_className; }
    const std::vector<CZelNameValue>& fieldEntries() const noexcept override {
        return m_fields.entries();
    }
    const std::vector<CZelNameValue>& metaInfoEntries() const noexcept override {
        return m_metaInfos.entries();
    }

  private:
    // The view reads the entries in place instead of copies.
    const CZelString& xmlClassName() const noexcept override { return m_className; }
    const std::vector<CZelNameValue>& xmlMetaInfos() const noexcept override {
        return m_metaInfos.entries();
    }
    const std::vector<CZelNameValue>& xmlFields() const noexcept override {
        return m_fields.entries();
    }

  private:
    CZelString m_className;
    CZelNameValueList m_fields{"field"};
    CZelNameValueList m_metaInfos{"meta information"};
};

}  // namespace

nxatlCComPtr<IZelObject> CreateZelFrameworkObject(const CZelString& className) {
    // The constructor would not catch this, because set checks names and takes an empty value.
    if (className.empty())
        throw CZelException(eZelUnknownClass, EZelExceptionCode2String(eZelUnknownClass),
                            "a framework object needs a class name", kSourcePath, __LINE__,
                            nullptr);
    return nxatlCComPtr<IZelObject>(new CZelFrameworkObject(className));
}

}  // namespace nxzel
