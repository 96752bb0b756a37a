// zelhost info: what the management database and the registry hold, as text or JSON.
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "CZelClassesFormat.h"
#include "CZelHostCommands.h"
#include "CZelHostSettings.h"
#include "CZelHostUsageError.h"
#include "host/CZelObjectService.h"
#include "host/CZelRegistryRows.h"
#include "host/CZelRegistryService.h"
#include "host/CZelRegistrySession.h"
#include "host/CZelSafeText.h"

namespace nxzel::host {

namespace {

// Whether a store is there and could be read.
enum class EStoreState { ePresent, eMissing, eUnreadable };

const char* stateName(EStoreState state) {
    switch (state) {
        case EStoreState::ePresent:
            return "present";
        case EStoreState::eMissing:
            return "missing";
        case EStoreState::eUnreadable:
            break;
    }
    return "unreadable";
}

// What both parts tell of their store.
struct CStorePart {
    // As it may be shown; a registry's is "" for the default one that could
    // not be found.
    std::string m_location;
    EStoreState m_eState = EStoreState::ePresent;
    std::string m_failure;  // eUnreadable: why
};

struct CDatabasePart : CStorePart {
    CZelDatabaseDescription m_description;
};

struct CRegistryPart : CStorePart {
    std::vector<srvClassRecord> m_classes;
};

// The database, read only: one that is not there is missing, and never made.
CDatabasePart readDatabase(const CZelHostInvocation& invocation) {
    const CZelServiceSettings settings = zelObjectServiceSettings(invocation);
    CDatabasePart part;
    part.m_location = zelDatabaseLocationText(settings.m_database);
    try {
        CZelObjectService service(zelModulePath(invocation), zelCommandNotice(invocation));
        part.m_description = service.describe(settings);
    } catch (const CZelServiceError& e) {
        part.m_eState = e.kind() == EZelServiceFailure::eNotFound ? EStoreState::eMissing
                                                                  : EStoreState::eUnreadable;
        part.m_failure = e.what();
    }
    return part;
}

// The registry, read only: one that is not there is missing, and never made.
CRegistryPart readRegistry(const CZelHostInvocation& invocation) {
    const CZelRegistrySettings settings = zelRegistrySettings(invocation);
    CRegistryPart part;
    part.m_location = settings.m_registry.value_or("");
    try {
        if (const std::optional<std::string> missing = zelRegistryMissing(settings.m_registry)) {
            part.m_location = *missing;
            part.m_eState = EStoreState::eMissing;
            return part;
        }
        CZelRegistryContents contents = readZelRegistry(settings);
        part.m_location = contents.m_location;
        part.m_classes = std::move(contents.m_records.m_classes);
    } catch (const CZelHostError& e) {
        part.m_eState = EStoreState::eUnreadable;
        part.m_failure = e.what();
    }
    return part;
}

// Ends the line that names the part's store with what is missing there or
// why it cannot be read; true, with the line left open, for a store that is
// present and told below it.
bool writeTextState(const CStorePart& part, const char* missing, std::ostream& out) {
    switch (part.m_eState) {
        case EStoreState::eMissing:
            out << ": missing (" << missing << ")\n";
            return false;
        case EStoreState::eUnreadable:
            out << ": cannot be read: " << zelSafeMessage(part.m_failure) << '\n';
            return false;
        case EStoreState::ePresent:
            break;
    }
    return true;
}

void writeText(const CDatabasePart& database, const CRegistryPart& registry, std::ostream& out) {
    out << "database " << zelSafeText(database.m_location);
    if (writeTextState(database, "nothing has been stored there", out)) {
        const CZelDatabaseDescription& d = database.m_description;
        out << "\n  engine: " << zelSafeText(d.m_engine)
            << "\n  layout version: " << d.m_nLayoutVersion << "\n  objects: " << d.m_nObjects
            << '\n';
        for (const auto& [className, count] : d.m_objectsPerClass)
            out << "    " << zelSafeText(className) << ": " << count << '\n';
    }
    out << "registry "
        << (registry.m_location.empty() ? std::string("(the default)")
                                        : zelSafeText(registry.m_location));
    if (writeTextState(registry, "nothing has been registered there", out)) {
        if (registry.m_classes.empty()) {
            out << "\n  classes: none registered\n";
        } else {
            out << "\n  classes:\n";
            for (const std::string& line : zelClassRowLines(registry.m_classes))
                out << "  " << line << '\n';
        }
    }
}

// The part's "state", and its "error" when it cannot be read; true for a
// store that is present, whose members follow.
bool putJsonState(const CStorePart& part, nlohmann::ordered_json& json) {
    json["state"] = stateName(part.m_eState);
    if (part.m_eState == EStoreState::eUnreadable)
        json["error"] = part.m_failure;
    return part.m_eState == EStoreState::ePresent;
}

void writeJson(const CDatabasePart& database, const CRegistryPart& registry, std::ostream& out) {
    nlohmann::ordered_json document;
    nlohmann::ordered_json& db = document["database"];
    db["location"] = database.m_location;
    if (putJsonState(database, db)) {
        const CZelDatabaseDescription& d = database.m_description;
        db["engine"] = d.m_engine;
        db["layoutVersion"] = d.m_nLayoutVersion;
        db["objects"] = d.m_nObjects;
        nlohmann::ordered_json& classes = db["classes"] = nlohmann::ordered_json::array();
        for (const auto& [className, count] : d.m_objectsPerClass) {
            nlohmann::ordered_json row;
            row["class"] = className;
            row["objects"] = count;
            classes.push_back(std::move(row));
        }
    }
    nlohmann::ordered_json& reg = document["registry"];
    reg["location"] = registry.m_location.empty() ? nlohmann::ordered_json(nullptr)
                                                  : nlohmann::ordered_json(registry.m_location);
    if (putJsonState(registry, reg)) {
        nlohmann::ordered_json& classes = reg["classes"] = nlohmann::ordered_json::array();
        for (const srvClassRecord& record : registry.m_classes) {
            const std::string name = zelKnownClassName(record.clsidText);
            nlohmann::ordered_json row;
            row["clsid"] = record.clsidText;
            row["name"] =
                name.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(name);
            row["module"] = record.modulePath;
            row["moduleExists"] = zelFileExists(record.modulePath);
            classes.push_back(std::move(row));
        }
    }
    // ASCII, a text that is not UTF-8 in base64, as every JSON listing.
    out << zelJsonDocument(document) << '\n';
}

}  // namespace

int runZelInfoCommand(const CZelHostInvocation& invocation, std::ostream& out) {
    const std::string format = invocation.option("--format").value_or("text");
    if (format != "text" && format != "json")
        throw CZelHostUsageError("--format takes text or json, not '" + zelSafeEcho(format) + "'");
    const CDatabasePart database = readDatabase(invocation);
    const CRegistryPart registry = readRegistry(invocation);
    if (format == "json")
        writeJson(database, registry, out);
    else
        writeText(database, registry, out);
    std::string failure;
    if (database.m_eState == EStoreState::eUnreadable)
        failure = "the database cannot be read";
    else if (registry.m_eState == EStoreState::eUnreadable)
        failure = "the registry cannot be read";
    else if (database.m_eState == EStoreState::eMissing &&
             registry.m_eState == EStoreState::eMissing)
        failure = "neither the database nor the registry is there";
    if (failure.empty())
        return kZelHostExitOk;
    out.flush();
    invocation.err() << zelMessagePrefix(invocation.command()) << "error: " << failure << '\n';
    return kZelHostExitFailure;
}

}  // namespace nxzel::host
