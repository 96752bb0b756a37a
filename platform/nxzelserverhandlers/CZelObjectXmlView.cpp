// The XML view of a framework object: the text written from the object's state on request.
#include "CZelObjectXmlView.h"

#include <utility>

#include "CZelObjectXmlTextWriter.h"
#include "nxatlCComSimpleObject.h"
#include "nxzelclient/CZelException.h"

namespace nxzel {

namespace {

constexpr const char* kSourcePath = "nxzelserverhandlers/CZelObjectXmlView";

class CZelObjectXmlView final
    : public nxatlCComSimpleObject<CZelObjectXmlView, IZelObjectXmlView, IID_IZelObjectXmlView> {
  public:
    explicit CZelObjectXmlView(nxatlCComPtr<IZelObject> object) : m_object(std::move(object)) {}

    // Reads the object through its const operations only, so one view may
    // be read from several threads at once.
    CZelString getXmlText() override { return CZelString(writeZelObjectXmlText(*m_object)); }

  private:
    nxatlCComPtr<IZelObject> m_object;
};

}  // namespace

nxatlCComPtr<IZelObjectXmlView> CreateZelObjectXmlView(nxatlCComPtr<IZelObject> object) {
    if (!object)
        throw CZelException(eZelNullPointer, EZelExceptionCode2String(eZelNullPointer),
                            "an XML view needs an object", kSourcePath, __LINE__, nullptr);
    return nxatlCComPtr<IZelObjectXmlView>(new CZelObjectXmlView(std::move(object)));
}

}  // namespace nxzel
