// The host's framework: objects of the known classes, and a store that writes through the
// management database.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/CZelHostSchema.h"
#include "host/IZelObjectDatabase.h"
#include "nxsrvis/nxatlCComPtr.h"
#include "nxzelserver/CZelVirtualObjectInfo.h"
#include "nxzelserverhandlers/IZelFramework.h"
#include "nxzelserverhandlers/IZelObjectStore.h"

namespace nxzel::host {

// The store a plugin reaches through the framework, on the database:
// updateObject inserts or replaces the object stored under the object's
// identifier (IZelObjectDatabase::putObject); removeObject removes the
// object with that identifier when it is of the object's class (S_OK), and
// answers S_FALSE, changing nothing, when none of that class and identifier
// is stored; findObject gives the object of that class and identifier;
// listObjects every object, by class name, then identifier. Failures throw
// the database's CZelException and change nothing. Any thread may call.
// Created with one reference, owned by the returned pointer; it shares the
// database.
nxatlCComPtr<IZelObjectStore> createZelDatabaseStore(std::shared_ptr<IZelObjectDatabase> database);

// A framework object with a reference count; destroyed by its last
// Release. It shares the database with its store and everyone else who
// holds it, so the database lives as long as the longest of them. Its
// context is null. Any thread may call; the objects it creates are for one
// thread at a time.
class CZelHostFramework final : public IZelFramework {
  public:
    // A new framework with one reference, owned by the returned pointer.
    // Throws CZelException (eZelNullPointer) for a null database.
    static nxatlCComPtr<CZelHostFramework> create(std::shared_ptr<IZelObjectDatabase> database,
                                                  CZelHostSchema schema = zelDefaultSchema());

    // nxIUnknown: answers nxIUnknown and IZelFramework.
    nxRESULT QueryInterface(const tag_nxGUID& riid, void** ppv) override;
    unsigned long AddRef() override;
    unsigned long Release() override;

    // A new, empty framework object of a class the schema knows, with its
    // XML view (the platform's framework object); the caller owns the one
    // reference. Throws CZelException (eZelUnknownClass) naming the class
    // and the known ones for a class the schema does not know (an empty name
    // included); nothing is made then.
    nxatlCComPtr<IZelObject> createObject(const CZelString& className) override;
    nxatlCComPtr<nxIUnknown> getContext() override { return nullptr; }
    // The same reference for every call; its store is the database store.
    nxatlCComPtr<IZelObjectStoreRef> getStoreRef() override { return m_pStoreRef; }

    IZelObjectDatabase& database() const noexcept { return *m_pDatabase; }
    const CZelHostSchema& schema() const noexcept { return m_schema; }

    // What the framework knows of each stored object before it is read (its
    // class and identifier), for the objects of className or all of them,
    // by class name, then identifier. Throws the database's CZelException.
    std::vector<CZelVirtualObjectInfo> virtualObjects(
        const std::optional<std::string>& className = std::nullopt) const;
    // The information of the object stored under id, if there is one.
    std::optional<CZelVirtualObjectInfo> virtualObject(const std::string& id) const;

    CZelHostFramework(const CZelHostFramework&) = delete;
    CZelHostFramework& operator=(const CZelHostFramework&) = delete;

  private:
    CZelHostFramework(std::shared_ptr<IZelObjectDatabase> database, CZelHostSchema schema);
    ~CZelHostFramework();

    std::atomic<unsigned long> m_nRef{0};
    std::shared_ptr<IZelObjectDatabase> m_pDatabase;
    CZelHostSchema m_schema;
    nxatlCComPtr<IZelObjectStoreRef> m_pStoreRef;
};

}  // namespace nxzel::host
