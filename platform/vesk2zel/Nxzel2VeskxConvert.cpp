// Framework object to management object, keeping the converted texts in the thread's memory.
#include <string>
#include <string_view>
#include <vector>

#include "CZelConversionMemory.h"
#include "nxzelclient/CZelException.h"
#include "vesk2zel/IZelObjectEntries.h"
#include "vesk2zel/Vesk2Zel.h"

namespace nxzel {

namespace {

constexpr const char* kSourcePath = "vesk2zel/Vesk2Zel";

[[noreturn]] void throwNoClass() {
    throw CZelException(eZelConversionFailure, EZelExceptionCode2String(eZelConversionFailure),
                        "Nxzel2VeskxConvert: the framework object has no class", kSourcePath,
                        __LINE__, nullptr);
}

// The value of the named entry, or null when there is none.
const CZelString* findEntry(const std::vector<CZelNameValue>& entries,
                            std::string_view name) noexcept {
    for (const CZelNameValue& entry : entries) {
        if (entry.first.str() == name)
            return &entry.second;
    }
    return nullptr;
}

// A management object of the class and identifier, both kept in memory
// first; its attributes are added by addFields.
veskx::CObj startObject(CZelConversionMemory& memory, std::string_view className,
                        std::string_view id) {
    return veskx::CObj(std::string(memory.keep(className)), std::string(memory.keep(id)));
}

// Adds one attribute per field, each name and value kept in memory first.
void addFields(CZelConversionMemory& memory, const std::vector<CZelNameValue>& fields,
               veskx::CObj& converted) {
    converted.reserveAttributes(fields.size());
    for (const CZelNameValue& field : fields) {
        const std::string_view name = memory.keep(field.first.str());
        const std::string_view value = memory.keep(field.second.str());
        converted.setAttribute(name, value);
    }
}

// Through the object's IZelObject operations, for an object that offers no
// in-place entries.
veskx::CObj convertCopies(CZelConversionMemory& memory, const IZelObject& source) {
    CZelString className = source.hasMetaInfo("class") ? source.getMetaInfo("class") : CZelString();
    if (className.empty())
        className = source.getClassName();
    if (className.empty())
        throwNoClass();
    const CZelString id = source.hasMetaInfo("id") ? source.getMetaInfo("id") : CZelString();
    veskx::CObj converted = startObject(memory, className.str(), id.str());
    addFields(memory, source.getFields(), converted);
    return converted;
}

// Through the lists of an object that offers them in place.
veskx::CObj convertEntries(CZelConversionMemory& memory, const IZelObjectEntries& entries) {
    const std::vector<CZelNameValue>& metaInfos = entries.metaInfoEntries();
    const CZelString* className = findEntry(metaInfos, "class");
    if (className == nullptr || className->empty())
        className = &entries.entriesClassName();
    if (className->empty())
        throwNoClass();
    const CZelString* id = findEntry(metaInfos, "id");
    veskx::CObj converted = startObject(memory, className->str(),
                                        id ? std::string_view(id->str()) : std::string_view());
    addFields(memory, entries.fieldEntries(), converted);
    return converted;
}

}  // namespace

void Nxzel2VeskxConvert(const nxatlCComPtr<IZelObject>& source, veskx::CObj& target) {
    if (!source)
        throw CZelException(eZelNullPointer, EZelExceptionCode2String(eZelNullPointer),
                            "Nxzel2VeskxConvert: the source framework object is null", kSourcePath,
                            __LINE__, nullptr);
    CZelConversionMemory& memory = CZelConversionMemory::forThisThread();

    // The class comes from the meta information; an object that has none
    // there is taken by its own class name. Filled aside and handed over at
    // the end, so a failure leaves target as it was; the texts converted so
    // far stay in the memory.
    nxatlCComPtr<IZelObjectEntries> entries;
    if (source->QueryInterface(IID_IZelObjectEntries,
                               reinterpret_cast<void**>(entries.receive())) == S_OK &&
        entries)
        target = convertEntries(memory, *entries);
    else
        target = convertCopies(memory, *source);
}

}  // namespace nxzel
