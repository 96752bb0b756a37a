// The host's framework and the store on the management database that it hands to plugins.
#include "host/CZelHostFramework.h"

#include <string>
#include <utility>

#include "host/CZelSafeText.h"
#include "nxzelclient/CZelException.h"
#include "nxzelserverhandlers/CZelFrameworkFactory.h"

namespace nxzel::host {

namespace {

// Gives plugins a reference-counted framework whose object store works directly on the shared
// database. The framework's constructor wraps the database in a store and the store in a store
// reference, and framework and store then share ownership of the database. New objects are checked
// against the schema before they are made, while the listing methods read the database without
// consulting it. Reference counts start at zero, so a new object must be put in a smart pointer at
// once.
constexpr const char* kSourcePath = "host/CZelHostFramework";

// Fills in the exception's code text and source path; the line is passed in because __LINE__
// written here would name this function instead of the caller.
[[noreturn]] void fail(EZelExceptionCode code, const std::string& message, unsigned line) {
    throw CZelException(code, EZelExceptionCode2String(code), message.c_str(), kSourcePath, line,
                        nullptr);
}

// The reference count of the small objects below; each is destroyed by its
// last Release.
template <class TSelf, class TInterface>
class CZelCounted : public TInterface {
  public:
    // Clears the output before the test, so a caller never sees a stale pointer after
    // E_NOINTERFACE. On success the reference added here belongs to the caller, who must release
    // it.
    nxRESULT QueryInterface(const tag_nxGUID& riid, void** ppv) override {
        if (ppv == nullptr)
            return E_POINTER;
        *ppv = nullptr;
        // TSelf supplies the one interface id that differs between the derived classes, so they
        // share this code.
        if (riid == IID_nxIUnknown || riid == TSelf::kInterfaceId) {
            *ppv = static_cast<TInterface*>(this);
            AddRef();
            return S_OK;
        }
        return E_NOINTERFACE;
    }
    unsigned long AddRef() override { return ++m_nRef; }
    unsigned long Release() override {
        // The new count is kept in a local because the member is gone after the delete, and
        // because a second read could see another thread's change.
        const unsigned long count = --m_nRef;
        if (count == 0)
            delete static_cast<TSelf*>(this);
        return count;
    }

  protected:
    // Neither public nor virtual: Release deletes through TSelf, so the complete object is
    // destroyed without a virtual destructor.
    ~CZelCounted() = default;

  private:
    std::atomic<unsigned long> m_nRef{0};
};

class CZelDatabaseStore final : public CZelCounted<CZelDatabaseStore, IZelObjectStore> {
  public:
    static constexpr const tag_nxGUID& kInterfaceId = IID_IZelObjectStore;

    explicit CZelDatabaseStore(std::shared_ptr<IZelObjectDatabase> database)
        : m_pDatabase(std::move(database)) {}

    // The result is S_OK whenever putObject returns; a failure can leave this method just as an
    // exception.
    nxRESULT updateObject(veskx::CObj& object) override {
        m_pDatabase->putObject(object);
        return S_OK;
    }
    nxRESULT removeObject(const veskx::CObj& object) override {
        // S_FALSE is a success code, so a caller that tests for failure alone will not notice that
        // nothing was removed.
        return m_pDatabase->removeObject(object.getId(), object.getClassName()) ? S_OK : S_FALSE;
    }
    std::optional<veskx::CObj> findObject(const std::string& className,
                                          const std::string& id) override {
        // The database is searched by id alone and the class is compared afterwards. If id "7"
        // belongs to a Router, asking for User "7" gives nothing, the same answer as for an
        // unknown id.
        std::optional<veskx::CObj> found = m_pDatabase->findObject(id);
        if (found && found->getClassName() != className)
            return std::nullopt;
        return found;
    }
    std::vector<veskx::CObj> listObjects() override { return m_pDatabase->readObjects(); }

  private:
    // The base class deletes this object in Release, and the private destructor keeps other code
    // from doing so.
    friend class CZelCounted<CZelDatabaseStore, IZelObjectStore>;
    ~CZelDatabaseStore() = default;

    std::shared_ptr<IZelObjectDatabase> m_pDatabase;
};

class CZelDatabaseStoreRef final : public CZelCounted<CZelDatabaseStoreRef, IZelObjectStoreRef> {
  public:
    static constexpr const tag_nxGUID& kInterfaceId = IID_IZelObjectStoreRef;

    explicit CZelDatabaseStoreRef(nxatlCComPtr<IZelObjectStore> store)
        : m_pStore(std::move(store)) {}

    // Hands out the same store on each call, sharing it rather than making a new one.
    nxatlCComPtr<IZelObjectStore> getStore() override { return m_pStore; }

  private:
    friend class CZelCounted<CZelDatabaseStoreRef, IZelObjectStoreRef>;
    ~CZelDatabaseStoreRef() = default;

    nxatlCComPtr<IZelObjectStore> m_pStore;
};

}  // namespace

nxatlCComPtr<IZelObjectStore> createZelDatabaseStore(std::shared_ptr<IZelObjectDatabase> database) {
    // Checked once here, so the store's methods can use the pointer without testing it.
    if (!database)
        fail(eZelNullPointer, "a store needs a database", __LINE__);
    return nxatlCComPtr<IZelObjectStore>(new CZelDatabaseStore(std::move(database)));
}

nxatlCComPtr<CZelHostFramework> CZelHostFramework::create(
    std::shared_ptr<IZelObjectDatabase> database, CZelHostSchema schema) {
    if (!database)
        fail(eZelNullPointer, "a framework needs a database", __LINE__);
    return nxatlCComPtr<CZelHostFramework>(
        new CZelHostFramework(std::move(database), std::move(schema)));
}

CZelHostFramework::CZelHostFramework(std::shared_ptr<IZelObjectDatabase> database,
                                     CZelHostSchema schema)
    : m_pDatabase(std::move(database)), m_schema(std::move(schema)) {
    // Uses the member, not the parameter, which was moved from in the initializer list and is
    // empty by now.
    m_pStoreRef = nxatlCComPtr<IZelObjectStoreRef>(
        new CZelDatabaseStoreRef(createZelDatabaseStore(m_pDatabase)));
}

CZelHostFramework::~CZelHostFramework() = default;

nxRESULT CZelHostFramework::QueryInterface(const tag_nxGUID& riid, void** ppv) {
    if (ppv == nullptr)
        return E_POINTER;
    *ppv = nullptr;
    // Both ids lead to the same IZelFramework pointer, so identity comparisons through
    // IID_nxIUnknown hold.
    if (riid == IID_nxIUnknown || riid == IID_IZelFramework) {
        *ppv = static_cast<IZelFramework*>(this);
        AddRef();
        return S_OK;
    }
    return E_NOINTERFACE;
}

unsigned long CZelHostFramework::AddRef() {
    return ++m_nRef;
}

unsigned long CZelHostFramework::Release() {
    const unsigned long count = --m_nRef;
    if (count == 0)
        delete this;
    return count;
}

nxatlCComPtr<IZelObject> CZelHostFramework::createObject(const CZelString& className) {
    // The schema is asked first, so an unknown class ends in an error that lists the known names
    // and never reaches the factory function.
    if (!m_schema.knows(className.str())) {
        fail(eZelUnknownClass,
             "unknown class '" + zelSafeEcho(className.str()) + "': the schema knows " +
                 m_schema.classNames(),
             __LINE__);
    }
    return CreateZelFrameworkObject(className);
}

std::vector<CZelVirtualObjectInfo> CZelHostFramework::virtualObjects(
    const std::optional<std::string>& className) const {
    std::vector<CZelVirtualObjectInfo> infos;
    // The summaries belong to the temporary list, which lives until the loop ends, so their
    // strings can be moved out instead of copied.
    for (CZelObjectSummary& summary : m_pDatabase->listObjects(className))
        infos.emplace_back(std::move(summary.m_className), std::move(summary.m_id));
    return infos;
}

// Reads the whole object but keeps its class and id; an unknown id gives an empty optional, not an
// exception.
std::optional<CZelVirtualObjectInfo> CZelHostFramework::virtualObject(const std::string& id) const {
    std::optional<veskx::CObj> found = m_pDatabase->findObject(id);
    if (!found)
        return std::nullopt;
    return CZelVirtualObjectInfo(found->getClassName(), found->getId());
}

}  // namespace nxzel::host
