// Management object to framework object: one field per attribute.
#include "nxzelclient/CZelException.h"
#include "vesk2zel/Vesk2Zel.h"

namespace nxzel {

void UpdateZelFields(const veskx::CObj& source, nxatlCComPtr<IZelObject>& target) {
    if (!target)
        throw CZelException(eZelNullPointer, EZelExceptionCode2String(eZelNullPointer),
                            "UpdateZelFields: the target framework object is null",
                            "vesk2zel/Vesk2Zel", __LINE__, nullptr);
    for (const veskx::CObj::Attribute& attribute : source.getAttributes())
        target->setField(CZelString(attribute.first), CZelString(attribute.second));
}

void UpdateZelFields(veskx::CObj& source, nxatlCComPtr<IZelObject>& target) {
    UpdateZelFields(static_cast<const veskx::CObj&>(source), target);
}

}  // namespace nxzel
