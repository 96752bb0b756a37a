// The XML view of a framework object: the text written from the object's state on request.
#include "CZelObjectXmlView.h"

#include <utility>

#include "CZelObjectXmlTextWriter.h"
#include "nxatlCComSimpleObject.h"
#include "nxzelclient/CZelException.h"

namespace nxzel {

namespace {

// Nothing is cached: the factory refuses a null object, the view then holds its reference, and
// each getXmlText call has the writer format the source's texts anew.
constexpr const char* kSourcePath = "nxzelserverhandlers/CZelObjectXmlView";

class CZelObjectXmlView final
    : public nxatlCComSimpleObject<CZelObjectXmlView, IZelObjectXmlView, IID_IZelObjectXmlView> {
  public:
    CZelObjectXmlView(nxatlCComPtr<IZelObject> object, const CZelXmlTextSource& source)
        : m_object(std::move(object)), m_source(source) {}

    // Takes no lock, and the writer's exceptions pass straight to the caller.
    CZelString getXmlText() override { return CZelString(writeZelObjectXmlText(m_source)); }

  private:
    nxatlCComPtr<IZelObject> m_object;  // keeps m_source alive
    const CZelXmlTextSource& m_source;
};

}  // namespace

nxatlCComPtr<IZelObjectXmlView> CreateZelObjectXmlView(nxatlCComPtr<IZelObject> object,
                                                       const CZelXmlTextSource& source) {
    // getXmlText never touches m_object, so a null one would go unnoticed here and leave m_source
    // with nothing to keep it alive.
    if (!object)
        throw CZelException(eZelNullPointer, EZelExceptionCode2String(eZelNullPointer),
                            "an XML view needs an object", kSourcePath, __LINE__, nullptr);
    return nxatlCComPtr<IZelObjectXmlView>(new CZelObjectXmlView(std::move(object), source));
}

}  // namespace nxzel
