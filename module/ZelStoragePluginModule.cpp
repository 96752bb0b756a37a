// The module record, the object map of the two creatable classes and the registrar that starts and
// stops them.
#include "module/ZelStoragePluginModule.h"

#include "module/ZelModuleRegistration.h"
#include "plugins/CZelFastPass.h"
#include "plugins/CZelSubsetDBObject.h"
#include "srvis/xpcom/xpATL/Atlcom.h"
#include "zelStoragePlugin/ZelStoragePluginClassIds.h"

// Both are constant-initialised, so they are complete before any static
// constructor of the process runs, whatever the order of the module's
// objects.
constinit nxatlCComModule nxatlModule;

constinit _nxatlOBJMAP_ENTRY ZelStoragePluginObjectMap[3] = {
    {&nxzel::CLSID_CZelFastPass, &nxzel::UpdateRegistryCZelFastPass,
     &nxzel::CZelFastPass::_ClassFactoryCreatorClass::CreateInstance,
     &nxzel::CZelFastPass::_CreatorClass::CreateInstance, nullptr, 0,
     &nxzel::CZelFastPass::GetObjectDescription, &nxzel::CZelFastPass::ObjectMain,
     &nxzel::CZelFastPass::ClassMain, &nxzel::UpdateInterfaceNames},
    {&nxzel::CLSID_CZelSubsetDBObject, &nxzel::UpdateRegistryCZelSubsetDBObject,
     &nxzel::CZelSubsetDBObject::_ClassFactoryCreatorClass::CreateInstance,
     &nxzel::CZelSubsetDBObject::_CreatorClass::CreateInstance, nullptr, 0,
     &nxzel::CZelSubsetDBObject::GetObjectDescription, &nxzel::CZelSubsetDBObject::ObjectMain,
     &nxzel::CZelSubsetDBObject::ClassMain, &nxzel::UpdateInterfaceNames},
    {nullptr, nullptr, nullptr, nullptr, nullptr, 0, nullptr, nullptr, nullptr, nullptr}};

ZelStoragePluginModule__::ZelStoragePluginModule__() noexcept {
    NXAtlModuleTrace(kNXAtlTraceModuleCategory, kNXAtlTraceModuleLevel,
                     "%s: starting, module record at %p", kZelStoragePluginModuleName,
                     static_cast<void*>(&nxatlModule));
    nxatlModule.Init(ZelStoragePluginObjectMap);
}

ZelStoragePluginModule__::~ZelStoragePluginModule__() {
    NXAtlModuleTrace(kNXAtlTraceModuleCategory, kNXAtlTraceModuleLevel,
                     "%s: stopping, module record at %p", kZelStoragePluginModuleName,
                     static_cast<void*>(&nxatlModule));
    nxatlModule.Term();
}

// Defined last in this file: the registrar is the last of the file's static
// objects to be constructed, so its Term runs before their destructors.
static ZelStoragePluginModule__ zelStoragePluginRegistrar;
