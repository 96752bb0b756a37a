// Framework objects: ordered fields and meta information, with an XML view.
#include <algorithm>
#include <string>
#include <vector>

#include "CZelObjectXmlView.h"
#include "nxatlCComSimpleObject.h"
#include "nxzelclient/CZelException.h"
#include "nxzelserverhandlers/CZelFrameworkFactory.h"

namespace nxzel {

namespace {

// Implements objects that carry a class name and two name-value lists, one for fields and one for
// meta information. Both lists are the same small class, which keeps insertion order, refuses
// empty names and throws on a missing one. The public getters return copies, while the XML view
// gets the object itself as a text source and reads the lists in place. Nothing here locks, so
// changing an object while another thread reads it needs outside care.
constexpr const char* kSourcePath = "nxzelserverhandlers/CZelFrameworkObject";

// Name-value entries in the order each name was first set.
class CZelNameValueList {
  public:
    // what names the kind of entry in errors ("field", "meta information").
    explicit CZelNameValueList(const char* what) : m_what(what) {}

    // A known name keeps its place and only its value changes: setting a=1, b=2, a=3 gives a=3,
    // b=2. An empty value is accepted.
    void set(const CZelString& name, const CZelString& value) {
        if (name.empty()) {
            std::string message = std::string("empty ") + m_what + " name";
            throw CZelException(eZelInvalidArgument, EZelExceptionCode2String(eZelInvalidArgument),
                                message.c_str(), kSourcePath, __LINE__, nullptr);
        }
        auto it = find(name);
        if (it != m_entries.end())
            it->second = value;
        else
            m_entries.emplace_back(name, value);
    }
    bool has(const CZelString& name) const { return find(name) != m_entries.end(); }
    CZelString get(const CZelString& name) const {
        // A missing name throws eZelNoSuchField, so an empty result means that the stored value is
        // empty; has tells the two apart without an exception.
        auto it = find(name);
        if (it == m_entries.end()) {
            std::string message = std::string("no ") + m_what + " '" + name.str() + "'";
            throw CZelException(eZelNoSuchField, EZelExceptionCode2String(eZelNoSuchField),
                                message.c_str(), kSourcePath, __LINE__, nullptr);
        }
        return it->second;
    }
    // The reference shows later changes, and a set that adds an entry may move the elements, so
    // iterators into it must not be kept across calls.
    const std::vector<CZelNameValue>& entries() const noexcept { return m_entries; }

  private:
    std::vector<CZelNameValue>::iterator find(const CZelString& name) {
        // A linear search that compares whole names; set relies on it to keep each name unique.
        return std::find_if(m_entries.begin(), m_entries.end(),
                            [&](const CZelNameValue& e) { return e.first == name; });
    }
    std::vector<CZelNameValue>::const_iterator find(const CZelString& name) const {
        return std::find_if(m_entries.begin(), m_entries.end(),
                            [&](const CZelNameValue& e) { return e.first == name; });
    }

    // Only the pointer is kept, so it must outlive the list, as the string literals below do.
    const char* m_what;
    std::vector<CZelNameValue> m_entries;
};

class CZelFrameworkObject final
    : public nxatlCComSimpleObject<CZelFrameworkObject, IZelObject, IID_IZelObject>,
      private CZelXmlTextSource {
  public:
    explicit CZelFrameworkObject(const CZelString& className) : m_className(className) {
        // The class name is also listed as meta information, as its first entry. Setting "class"
        // again later changes that entry but not m_className.
        m_metaInfos.set("class", className);
    }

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
