// The demo's scenario: the module at work in a host, from registration to unloading, told as
// numbered steps to a reporter.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "host/CZelHostNotice.h"

namespace nxzel::host {

// What the scenario works on.
struct CZelDemoSettings {
    // The module file as given: loaded as given (a bare name means the file
    // in the current folder), registered under its absolute path.
    std::string m_module;
    // The registry and database the scenario fills; each must hold nothing
    // yet (see requireNothingStored). Nothing for a scratch one.
    std::optional<std::string> m_registry;
    std::optional<std::string> m_database;
    // A path for name in a scratch folder that the caller owns and keeps
    // until the scenario is destroyed; asked for only when a scratch registry
    // or database is needed.
    std::function<std::string(const std::string& name)> m_scratchFile;
    std::string m_objectsFile;                // the example objects the scenario stores
    std::optional<std::string> m_schemaFile;  // nothing for the built-in schema
    CZelHostNotice m_notice;                  // wait notices of the registry and database
    int m_nTraceLevel = 0;                    // the module's trace level in force
};

// One thing the scenario tells, in order: a step begins, with what it shows,
// then its details.
struct CZelDemoEvent {
    enum class EKind {
        eStep,     // m_nStep (1..kSteps) begins: m_title, and m_text says what it shows
        eDetail,   // m_text: one detail of the step, any length
        eExcerpt,  // m_text: a long text shown cut to one line
    };
    EKind m_eKind = EKind::eDetail;
    int m_nStep = 0;
    std::string m_title;
    std::string m_text;
};
using CZelDemoReport = std::function<void(const CZelDemoEvent& event)>;

// Registers the module, lists its classes, stores the example objects
// through CZelFastPass in one transaction, reads some back through
// CZelFastPass aggregated and CZelSubsetDBObject, deletes one, shows two
// refused calls, unregisters and unloads. It sets the module's trace level
// for a while and changes the registry of the process, so one scenario runs
// at a time in a process, on one thread.
class CZelDemoScenario {
  public:
    static constexpr int kSteps = 9;

    CZelDemoScenario(CZelDemoSettings settings, CZelDemoReport report);
    // A scenario that failed after registering the module takes the
    // registration back, so that the registry is left as it was; a failure
    // there is not told over the first one.
    ~CZelDemoScenario();
    CZelDemoScenario(const CZelDemoScenario&) = delete;
    CZelDemoScenario& operator=(const CZelDemoScenario&) = delete;

    // Refuses, before any step, a registry or database given in the settings
    // that holds anything (objects, records, or a companion file of a
    // registry in use): the scenario would overwrite and remove what it did
    // not make. The check neither makes nor changes a file. Throws
    // CZelServiceError naming the file and what it holds (eConflict), or
    // why it cannot be read (eStoreFailure).
    void requireNothingStored() const;

    // Runs the steps in order; throws CZelServiceError at the first one that
    // fails, whose step is the last eStep told: the kind of the layer that
    // failed (a registry, a database), else eModuleFailure for a module that
    // did not do what the step asked.
    void run();

  private:
    class CImpl;
    std::unique_ptr<CImpl> m_pImpl;
};

}  // namespace nxzel::host
