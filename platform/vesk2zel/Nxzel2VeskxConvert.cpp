// Framework object to management object, keeping the converted texts in the thread's memory.
#include <string>
#include <vector>

#include "CZelConversionMemory.h"
#include "nxzelclient/CZelException.h"
#include "vesk2zel/Vesk2Zel.h"

namespace nxzel {

namespace {

constexpr const char* kSourcePath = "vesk2zel/Vesk2Zel";

CZelString metaInfoOrEmpty(const IZelObject& object, const char* name) {
    return object.hasMetaInfo(name) ? object.getMetaInfo(name) : CZelString();
}

}  // namespace

void Nxzel2VeskxConvert(const nxatlCComPtr<IZelObject>& source, veskx::CObj& target) {
    if (!source)
        throw CZelException(eZelNullPointer, EZelExceptionCode2String(eZelNullPointer),
                            "Nxzel2VeskxConvert: the source framework object is null", kSourcePath,
                            __LINE__, nullptr);
    CZelConversionMemory& memory = CZelConversionMemory::forThisThread();

    // The class comes from the meta information; an object that has none
    // there is taken by its own class name.
    CZelString className = metaInfoOrEmpty(*source, "class");
    if (className.empty())
        className = source->getClassName();
    if (className.empty())
        throw CZelException(eZelConversionFailure, EZelExceptionCode2String(eZelConversionFailure),
                            "Nxzel2VeskxConvert: the framework object has no class", kSourcePath,
                            __LINE__, nullptr);

    // Filled aside and handed over at the end, so a failure leaves target
    // as it was; the texts converted so far stay in the memory.
    veskx::CObj converted(memory.keep(className.str()),
                          memory.keep(metaInfoOrEmpty(*source, "id").str()));
    for (const CZelNameValue& field : source->getFields()) {
        const std::string& name = memory.keep(field.first.str());
        const std::string& value = memory.keep(field.second.str());
        converted.setAttribute(name, value);
    }
    target = std::move(converted);
}

}  // namespace nxzel
