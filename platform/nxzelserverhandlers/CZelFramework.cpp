// A framework around one store: creates framework objects and hands out the store reference.
#include <utility>

#include "CZelObjectStoreRef.h"
#include "nxatlCComSimpleObject.h"
#include "nxzelclient/CZelException.h"
#include "nxzelserverhandlers/CZelFrameworkFactory.h"

namespace nxzel {

namespace {

// Wraps one store in a framework that creates objects by class name and gives out a reference to
// that store. CreateZelFramework refuses a null store before constructing anything, and the
// constructor then passes the store on to a store reference.
constexpr const char* kSourcePath = "nxzelserverhandlers/CZelFramework";

class CZelFramework final
    : public nxatlCComSimpleObject<CZelFramework, IZelFramework, IID_IZelFramework> {
  public:
    explicit CZelFramework(nxatlCComPtr<IZelObjectStore> store)
        : m_storeRef(CreateZelObjectStoreRef(std::move(store))) {}

    nxatlCComPtr<IZelObject> createObject(const CZelString& className) override {
        // Checked here so that the error carries this path; CreateZelFrameworkObject has the same
        // check for its other callers.
        if (className.empty())
            throw CZelException(eZelUnknownClass, EZelExceptionCode2String(eZelUnknownClass),
                                "cannot create an object without a class name", kSourcePath,
                                __LINE__, nullptr);
        return CreateZelFrameworkObject(className);
    }
    // There is no context, so callers must be ready for null.
    nxatlCComPtr<nxIUnknown> getContext() override { return nullptr; }
    nxatlCComPtr<IZelObjectStoreRef> getStoreRef() override { return m_storeRef; }

  private:
    nxatlCComPtr<IZelObjectStoreRef> m_storeRef;
};

}  // namespace

nxatlCComPtr<IZelFramework> CreateZelFramework(nxatlCComPtr<IZelObjectStore> store) {
    if (!store)
        throw CZelException(eZelNullPointer, EZelExceptionCode2String(eZelNullPointer),
                            "a framework needs a store", kSourcePath, __LINE__, nullptr);
    return nxatlCComPtr<IZelFramework>(new CZelFramework(std::move(store)));
}

}  // namespace nxzel
