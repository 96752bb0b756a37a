// A storage plugin made by a class factory, and the round of calls a host makes through it.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "nxsrvis/nxIClassFactory.h"
#include "nxsrvis/nxIUnknown.h"
#include "nxsrvis/nxTypes.h"
#include "nxsrvis/nxatlCComPtr.h"
#include "nxzelserverhandlers/IZelFramework.h"
#include "nxzelserverhandlers/IZelObjectStoragePlugin.h"

namespace nxzel::host {

// One plugin object made by a class factory, standalone or aggregated inside
// the host's own outer object (CZelHostOuterObject). Holds one reference to
// the plugin interface and, when aggregated, one to the outer object; both
// are released by release() or the destructor. Move-only; one thread.
class CZelPluginInstance {
  public:
    enum class EMode { eStandalone, eAggregated };

    // Creates the object through factory. For eAggregated, also checks that
    // the outer object hands out the plugin interface and that the plugin
    // answers nxIUnknown with the outer object. Throws CZelHostError naming
    // what (the class, as a person knows it) and the call that failed;
    // nothing of the object stays alive then.
    CZelPluginInstance(nxIClassFactory& factory, EMode mode, const std::string& what);

    EMode mode() const noexcept { return m_eMode; }
    // The result of the factory's CreateInstance.
    nxRESULT created() const noexcept { return m_created; }
    // Valid until release().
    IZelObjectStoragePlugin& plugin() const noexcept { return *m_pPlugin; }

    // Releases the plugin, then the outer object.
    void release() noexcept;

  private:
    EMode m_eMode;
    nxRESULT m_created = S_OK;
    nxatlCComPtr<nxIUnknown> m_pOuter;
    nxatlCComPtr<IZelObjectStoragePlugin> m_pPlugin;
};

// A management object that a round writes, reads back and deletes.
struct CZelRoundObject {
    std::string m_className;
    std::string m_id;
    std::vector<std::pair<std::string, std::string>> m_fields;

    // "Router edge-1".
    std::string label() const;
};

// One step of a round that went as it should, for the caller to show.
struct CZelRoundStep {
    enum class EKind {
        eAttached,  // setZelFramework
        eUpdated,   // updateObject of m_pObject
        eRead,      // getObject of m_pObject, which came back with every field
        eDeleted,   // deleteObject of m_pObject
        eRefused,   // deleteObject of m_pObject again, which failed as it should
    };
    EKind m_eKind;
    const CZelRoundObject* m_pObject = nullptr;  // null for eAttached
    nxRESULT m_result = S_OK;
    std::string m_storeContents;  // zelStoreContents after the step
    std::string m_text;           // eRead: the object's XML; eRefused: the plugin's reporting
};

using CZelRoundReport = std::function<void(const CZelRoundStep& step)>;

// What a round does besides writing, reading and deleting every object.
enum class EZelRoundEnd {
    eDeleted,      // ends once every object is deleted
    eDeleteAgain,  // then deletes the first object once more, which must fail
};

// Gives the plugin framework with setZelFramework; writes every object
// (made by the framework's createObject) with updateObject; reads each back
// with getObject, which must give an object with every field and its value;
// deletes each with deleteObject; and, with eDeleteAgain, deletes the first
// again. The round checks each write in the framework's store, and each step
// tells what that store holds after it. The texts in the steps are the
// plugin's own, not yet made safe to print. Throws CZelHostError at the
// first call that goes wrong, naming the call, the object and the plugin's
// reporting arguments (a CZelException of the framework or its store passes
// through); report has heard every step before it. objects must not be
// empty. The plugin keeps the framework. The round changes nothing in the
// store but through the plugin: an object of the store that has an
// identifier of the round is replaced, then deleted, by the plugin's calls.
void runZelPluginRound(IZelObjectStoragePlugin& plugin,
                       const nxatlCComPtr<IZelFramework>& framework,
                       std::span<const CZelRoundObject> objects, EZelRoundEnd end,
                       const CZelRoundReport& report);

// As above, on the platform's framework around a new, empty memory store,
// which goes with the plugin.
void runZelPluginRound(IZelObjectStoragePlugin& plugin, std::span<const CZelRoundObject> objects,
                       EZelRoundEnd end, const CZelRoundReport& report);

}  // namespace nxzel::host
