// Management object to framework object: class, identifier and attribute list as meta information.
#include <string>

#include "nxzelclient/CZelException.h"
#include "vesk2zel/Vesk2Zel.h"
#include "veskx/CVeskxException.h"

namespace nxzel {

void UpdateZelMetaInfo(const veskx::CObj& source, nxatlCComPtr<IZelObject>& target,
                       bool withAttributeList) {
    if (!target)
        throw CZelException(eZelNullPointer, EZelExceptionCode2String(eZelNullPointer),
                            "UpdateZelMetaInfo: the target framework object is null",
                            "vesk2zel/Vesk2Zel", __LINE__, nullptr);
    if (source.getClassName().empty())
        throw veskx::CVeskxException(veskx::eVeskxBadValue,
                                     "object with id '" + source.getId() + "' has no class name");
    // Built before anything is set, so a failure here changes nothing.
    std::string names;
    if (withAttributeList) {
        for (const veskx::CObj::Attribute& attribute : source.getAttributes()) {
            if (!names.empty())
                names += ',';
            names += attribute.first;
        }
    }
    target->setMetaInfo("class", CZelString(source.getClassName()));
    target->setMetaInfo("id", CZelString(source.getId()));
    if (withAttributeList)
        target->setMetaInfo("attributes", CZelString(std::move(names)));
}

void UpdateZelMetaInfo(veskx::CObj& source, nxatlCComPtr<IZelObject>& target,
                       bool withAttributeList) {
    UpdateZelMetaInfo(static_cast<const veskx::CObj&>(source), target, withAttributeList);
}

}  // namespace nxzel
