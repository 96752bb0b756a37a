// The get run: stored objects read through the plugin and written as one document, one at a time.
#include <optional>
#include <string>

#include "CZelPluginSession.h"
#include "host/CZelObjectService.h"
#include "host/CZelObjectXmlError.h"
#include "host/CZelObjectXmlWriter.h"
#include "host/CZelPluginCalls.h"
#include "host/CZelSafeText.h"
#include "nxzelserver/CZelVirtualObjectInfo.h"

namespace nxzel::host {

namespace {

// Writes the objects of one get to its stream: the document starts with the
// first object that the plugin gives, so that a get whose first read fails
// writes nothing.
class CZelGetRun {
  public:
    CZelGetRun(CZelPluginSession& session, const CZelGetRequest& request, std::ostream& out,
               const std::string& outName, IZelObjectObserver& observer)
        : m_session(session),
          m_request(request),
          m_out(out),
          m_outName(outName),
          m_observer(observer) {}

    void run() {
        const std::vector<std::string> ids = zelDistinctIdentifiers(m_request.m_ids);
        // Every identifier named is known to be stored before the first
        // object is written, so that such a get writes nothing.
        for (const std::string& id : ids)
            requireStored(id);
        if (ids.empty()) {
            CZelObjectQuery query;
            query.m_className = m_request.m_className;
            query.m_order = EZelObjectOrder::eByClass;
            const std::unique_ptr<IZelObjectCursor> cursor =
                zelServiceCall([&] { return m_session.database().openObjectCursor(query); });
            while (const std::optional<veskx::CObj> stored =
                       zelServiceCall([&] { return cursor->next(); }))
                write(*stored);
        } else {
            for (const std::string& id : ids)
                write(requireStored(id));
        }
        writer().finish();
    }

  private:
    veskx::CObj requireStored(const std::string& id) {
        std::optional<veskx::CObj> found =
            zelServiceCall([&] { return m_session.database().findObject(id); });
        const std::optional<std::string>& className = m_request.m_className;
        if (!found || (className && found->getClassName() != *className)) {
            throw CZelServiceError(EZelServiceFailure::eNotFound,
                                   "no object \"" + zelSafeEcho(id) + "\"" +
                                       (className ? " of class " + zelSafeEcho(*className) : "") +
                                       " is stored in \"" +
                                       zelSafeEcho(m_session.database().location()) + "\"");
        }
        return std::move(*found);
    }

    void write(const veskx::CObj& stored) {
        if (const std::optional<std::string> reason = m_observer.stopReason())
            throw CZelServiceError(
                EZelServiceFailure::eInterrupted,
                "interrupted (" + *reason + ") after " + std::to_string(m_nWritten) + " objects");
        const CZelString text = zelServiceCall(
            [&] {
                CZelVirtualObjectInfo info(CZelString(stored.getClassName()),
                                           CZelString(stored.getId()));
                CZelVirtualObjectInfo* pInfo = &info;
                nxatlCComPtr<IZelObject> read;
                CZelPluginReporting reporting;
                const nxRESULT result = m_session.plugin().getObject(
                    stored, pInfo, read, reporting.m_nErrorCode, reporting.m_errorParams,
                    reporting.m_details, reporting.m_errorText);
                if (NX_FAILED(result))
                    requireZelPluginAnswer(result, "getObject of " + zelObjectLabel(stored),
                                           reporting, EZelServiceFailure::eRefused);
                if (!read)
                    throw CZelServiceError(
                        EZelServiceFailure::eModuleFailure,
                        "getObject of " + zelObjectLabel(stored) + " gave no object");
                return read->getXmlView()->getXmlText();
            },
            EZelServiceFailure::eRefused);
        writer().writeXmlText(text.str());
        m_observer.progress(++m_nWritten);
    }

    CZelObjectXmlWriter& writer() {
        if (!m_writer)
            m_writer.emplace(m_out, m_outName);
        return *m_writer;
    }

    CZelPluginSession& m_session;
    const CZelGetRequest& m_request;
    std::ostream& m_out;
    const std::string& m_outName;
    IZelObjectObserver& m_observer;
    std::optional<CZelObjectXmlWriter> m_writer;
    std::size_t m_nWritten = 0;
};

}  // namespace

void CZelObjectService::get(const CZelServiceSettings& settings, const CZelGetRequest& request,
                            std::ostream& out, const std::string& outName,
                            IZelObjectObserver& observer) {
    CZelPluginSession session(*this, settings,
                              zelOpenServiceDatabase(settings, EZelDatabaseOpen::eReadOnly));
    try {
        CZelGetRun(session, request, out, outName, observer).run();
    } catch (const CZelObjectXmlError& e) {
        // The writer's failure: the stream did not take the document.
        observer.ended();
        throw CZelServiceError(
            out ? EZelServiceFailure::eInternal : EZelServiceFailure::eOutputFailure, e.what());
    } catch (...) {
        observer.ended();
        throw;
    }
    observer.ended();
}

}  // namespace nxzel::host
