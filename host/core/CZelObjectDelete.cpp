// The delete run: objects deleted through the plugin in one transaction, all of them or none.
#include <optional>
#include <string>

#include "CZelPluginSession.h"
#include "host/CZelObjectService.h"
#include "host/CZelPluginCalls.h"
#include "host/CZelSafeText.h"

namespace nxzel::host {

namespace {

// Deletes one object through the plugin; the database's transaction is the
// caller's.
void deleteOne(CZelPluginSession& session, const std::string& id,
               const std::optional<std::string>& className) {
    std::optional<veskx::CObj> found =
        zelServiceCall([&] { return session.database().findObject(id); });
    if (found && className && found->getClassName() != *className)
        found.reset();
    // An object that is not stored (or not of className) goes to the plugin
    // all the same, so that its refusal is reported with the plugin's own
    // codes.
    const veskx::CObj stored = found ? *found : veskx::CObj(className.value_or(""), id);
    CZelPluginReporting reporting;
    const nxRESULT result = zelServiceCall([&] {
        return session.plugin().deleteObject(stored, reporting.m_nErrorCode,
                                             reporting.m_errorParams, reporting.m_details,
                                             reporting.m_errorText);
    });
    requireZelPluginAnswer(result, "deleteObject of \"" + zelSafeEcho(id) + "\"", reporting,
                           found ? EZelServiceFailure::eRefused : EZelServiceFailure::eNotFound);
    if (!found)
        throw CZelServiceError(
            EZelServiceFailure::eNotFound,
            "deleteObject of \"" + zelSafeEcho(id) + "\", which is not stored, reported success");
}

}  // namespace

std::size_t CZelObjectService::remove(const CZelServiceSettings& settings,
                                      const std::vector<std::string>& ids,
                                      const std::optional<std::string>& className) {
    CZelPluginSession session(*this, settings,
                              zelOpenServiceDatabase(settings, EZelDatabaseOpen::eExisting));
    IZelObjectDatabase& database = session.database();
    const std::vector<std::string> distinct = zelDistinctIdentifiers(ids);
    zelServiceCall([&] { database.begin(); });
    try {
        for (const std::string& id : distinct)
            deleteOne(session, id, className);
        database.commit();
    } catch (...) {
        if (database.inTransaction())
            database.rollback();
        throw zelServiceErrorOf(std::current_exception());
    }
    return distinct.size();
}

}  // namespace nxzel::host
