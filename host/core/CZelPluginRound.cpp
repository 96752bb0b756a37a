// Creating a storage plugin through its class factory, and the write, read and delete round.
#include "host/CZelPluginRound.h"

#include <optional>

#include "host/CZelFrameworkObjects.h"
#include "host/CZelHostError.h"
#include "host/CZelHostOuterObject.h"
#include "host/CZelPluginCalls.h"
#include "host/CZelResultText.h"
#include "nxzelserver/CZelVirtualObjectInfo.h"
#include "nxzelserverhandlers/CZelFrameworkFactory.h"
#include "veskx/CObj.h"

namespace nxzel::host {

// Creates a storage plugin in one of two ways, then runs objects through it and checks each answer
// against the store and the given values. The constructor gets the plugin straight from the
// factory or inside a host outer object. The round attaches a framework to the plugin first, then
// writes, reads and deletes the objects, with the framework's store shared by all the steps. A
// result code that breaks an expectation becomes a CZelHostError, so a step is reported only once
// its call has passed its checks.
CZelPluginInstance::CZelPluginInstance(nxIClassFactory& factory, EMode mode,
                                       const std::string& what)
    : m_eMode(mode) {
    if (mode == EMode::eStandalone) {
        m_created =
            factory.CreateInstance(nullptr, IID_IZelObjectStoragePlugin, outPointer(m_pPlugin));
        requireZelSuccess(m_created, "CreateInstance of " + what + " for IZelObjectStoragePlugin");
        // A success code alone is not enough: the factory may report success and still leave the
        // pointer null.
        if (!m_pPlugin)
            throw CZelHostError("CreateInstance of " + what + " gave no object");
        return;
    }
    m_created = CZelHostOuterObject::create(factory, m_pOuter);
    requireZelSuccess(m_created, "CreateInstance of " + what + " inside an outer object");
    requireZelSuccess(m_pOuter->QueryInterface(IID_IZelObjectStoragePlugin, outPointer(m_pPlugin)),
                      "QueryInterface of the outer object for IZelObjectStoragePlugin");
    // Under COM's aggregation rules, a request for nxIUnknown through an inner interface must
    // reach the outer object. Equal pointers show that the plugin delegates its identity; a plugin
    // that answered with its own would appear as a separate object.
    nxatlCComPtr<nxIUnknown> identity;
    requireZelSuccess(m_pPlugin->QueryInterface(IID_nxIUnknown, outPointer(identity)),
                      "QueryInterface of the aggregated plugin for nxIUnknown");
    if (identity.get() != m_pOuter.get()) {
        throw CZelHostError("the aggregated " + what +
                            " does not answer nxIUnknown with its outer object");
    }
}

void CZelPluginInstance::release() noexcept {
    // The plugin interface goes before the outer object, which in aggregated mode is the one that
    // carries it.
    m_pPlugin.reset();
    m_pOuter.reset();
}

std::string CZelRoundObject::label() const {
    return m_className + " " + m_id;
}

namespace {

// The management object that a round object stands for, which the plugin's
// write is given as a framework object.
veskx::CObj managementObject(const CZelRoundObject& object) {
    veskx::CObj managed(object.m_className, object.m_id);
    for (const auto& [name, value] : object.m_fields)
        managed.setAttribute(name, value);
    return managed;
}

// The stored form of an object the round has written, which the plugin's
// read and delete take.
veskx::CObj storedObject(IZelObjectStore& store, const CZelRoundObject& object, const char* call) {
    // Looks in the store itself, not through the plugin, so an update that reported success
    // without storing anything is caught here. The call argument only completes the message.
    const std::optional<veskx::CObj> stored =
        store.findObject(object.m_className.c_str(), object.m_id.c_str());
    if (!stored) {
        throw CZelHostError("updateObject of " + object.label() +
                            " reported success, but the store does not hold it for its " + call);
    }
    return *stored;
}

}  // namespace

void runZelPluginRound(IZelObjectStoragePlugin& plugin, std::span<const CZelRoundObject> objects,
                       EZelRoundEnd end, const CZelRoundReport& report) {
    runZelPluginRound(plugin, CreateZelFramework(CreateZelMemoryStore()), objects, end, report);
}

// Runs in three full passes, so every object is stored before the first read and every read is
// done before the first delete. Objects need distinct class and id pairs: for a pair listed twice,
// the first delete removes it and the lookup for the second then throws. A throw ends the round at
// once, without deleting what was already written to the caller's store.
void runZelPluginRound(IZelObjectStoragePlugin& plugin,
                       const nxatlCComPtr<IZelFramework>& framework,
                       std::span<const CZelRoundObject> objects, EZelRoundEnd end,
                       const CZelRoundReport& report) {
    if (!framework)
        throw CZelHostError("a plugin round needs a framework");
    nxatlCComPtr<IZelObjectStore> store = framework->getStoreRef()->getStore();
    if (!store)
        throw CZelHostError("the framework of a plugin round has no store");
    const nxRESULT attached = plugin.setZelFramework(framework);
    requireZelSuccess(attached, "setZelFramework");
    // No object belongs to this step, hence the null pointer. Later steps point into the caller's
    // span, so a report that keeps the pointer depends on that span staying alive.
    report({CZelRoundStep::EKind::eAttached, nullptr, attached, zelStoreContents(*store), {}});

    for (const CZelRoundObject& object : objects) {
        // Fresh for each call, so that a failure message cannot carry texts left by an earlier
        // one.
        CZelPluginReporting reporting;
        const nxRESULT result = plugin.updateObject(
            makeZelFrameworkObject(*framework, managementObject(object)), reporting.m_nErrorCode,
            reporting.m_errorParams, reporting.m_details, reporting.m_errorText);
        requirePluginSuccess(result, "updateObject of " + object.label(), reporting);
        report({CZelRoundStep::EKind::eUpdated, &object, result, zelStoreContents(*store), {}});
    }

    for (const CZelRoundObject& object : objects) {
        const veskx::CObj stored = storedObject(*store, object, "getObject");
        CZelVirtualObjectInfo info(object.m_className.c_str(), object.m_id.c_str());
        CZelVirtualObjectInfo* pInfo = &info;
        nxatlCComPtr<IZelObject> read;
        CZelPluginReporting reporting;
        const nxRESULT result =
            plugin.getObject(stored, pInfo, read, reporting.m_nErrorCode, reporting.m_errorParams,
                             reporting.m_details, reporting.m_errorText);
        requirePluginSuccess(result, "getObject of " + object.label(), reporting);
        if (!read)
            throw CZelHostError("getObject of " + object.label() + " gave no object");
        for (const auto& [name, value] : object.m_fields) {
            // hasField comes first so that an absent field counts as a mismatch. With a field
            // given as "1500", both a missing field and "1501" throw; fields beyond the given ones
            // are not looked at.
            if (!read->hasField(name.c_str()) || !(read->getField(name.c_str()) == value.c_str())) {
                std::string message = "getObject of " + object.label();
                message += " gave back field " + name;
                message += " without its value \"" + value + "\"";
                throw CZelHostError(message);
            }
        }
        report({CZelRoundStep::EKind::eRead,
                &object,
                result,
                {},
                read->getXmlView()->getXmlText().str()});
    }

    for (const CZelRoundObject& object : objects) {
        const veskx::CObj stored = storedObject(*store, object, "deleteObject");
        CZelPluginReporting reporting;
        const nxRESULT result =
            plugin.deleteObject(stored, reporting.m_nErrorCode, reporting.m_errorParams,
                                reporting.m_details, reporting.m_errorText);
        requirePluginSuccess(result, "deleteObject of " + object.label(), reporting);
        report({CZelRoundStep::EKind::eDeleted, &object, result, zelStoreContents(*store), {}});
    }

    if (end != EZelRoundEnd::eDeleteAgain)
        return;
    // Repeating the delete needs at least one object, since it uses the first.
    const CZelRoundObject& gone = objects.front();
    CZelPluginReporting reporting;
    // The object is built from class and id alone, because the store no longer has a stored form
    // to look up.
    const nxRESULT failed = plugin.deleteObject(
        veskx::CObj(gone.m_className.c_str(), gone.m_id.c_str()), reporting.m_nErrorCode,
        reporting.m_errorParams, reporting.m_details, reporting.m_errorText);
    // The check is reversed here: a failure code is the expected answer, and its reporting
    // arguments go into the step.
    if (NX_SUCCEEDED(failed)) {
        throw CZelHostError(
            "deleteObject of " + gone.label() +
            ", which is no longer stored, reported success: " + zelResultText(failed));
    }
    report({CZelRoundStep::EKind::eRefused, &gone, failed, zelStoreContents(*store),
            reporting.describe()});
}

}  // namespace nxzel::host
