// Building a framework object from a management object.
#include "host/CZelFrameworkObjects.h"

#include "nxzelclient/CZelString.h"

namespace nxzel::host {

nxatlCComPtr<IZelObject> makeZelFrameworkObject(IZelFramework& framework,
                                                const veskx::CObj& object) {
    nxatlCComPtr<IZelObject> zelObject = framework.createObject(CZelString(object.getClassName()));
    zelObject->setMetaInfo("id", CZelString(object.getId()));
    for (const auto& [name, value] : object.getAttributes())
        zelObject->setField(CZelString(name), CZelString(value));
    return zelObject;
}

}  // namespace nxzel::host
