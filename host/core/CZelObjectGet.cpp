// The get run: stored objects read through the plugin and written in one form, one at a time.
#include <optional>
#include <string>
#include <variant>

#include "CZelPluginSession.h"
#include "host/CZelObjectJson.h"
#include "host/CZelObjectService.h"
#include "host/CZelObjectTsv.h"
#include "host/CZelObjectXmlError.h"
#include "host/CZelObjectXmlWriter.h"
#include "host/CZelPluginCalls.h"
#include "host/CZelSafeText.h"
#include "nxzelserver/CZelVirtualObjectInfo.h"

namespace nxzel::host {

namespace {

// The management object of what a plugin read: the class and identifier
// its meta information names (else its class name and the stored
// identifier), and its fields in their order.
veskx::CObj objectOfRead(IZelObject& read, const veskx::CObj& stored) {
    const CZelString classKey("class");
    const CZelString idKey("id");
    veskx::CObj object(
        read.hasMetaInfo(classKey) ? read.getMetaInfo(classKey).str() : read.getClassName().str(),
        read.hasMetaInfo(idKey) ? read.getMetaInfo(idKey).str() : stored.getId());
    const std::vector<CZelNameValue> fields = read.getFields();
    object.reserveAttributes(fields.size());
    for (const auto& [name, value] : fields)
        object.setAttribute(name.str(), value.str());
    return object;
}

// The objects of one get, written to the caller's stream as the format
// says; the form starts with the first object that the plugin gives, so that
// a get whose first read fails writes nothing.
class CZelGetRun {
  public:
    CZelGetRun(CZelPluginSession& session, const CZelGetRequest& request)
        : m_session(session), m_request(request) {}

    // Hands each object of the request, read through the plugin, to write.
    template <class FWrite>
    void forEachRead(IZelObjectObserver& observer, FWrite&& write) {
        const std::vector<std::string> ids = zelDistinctIdentifiers(m_request.m_ids);
        // Every identifier named is known to be stored before the first
        // object is written, so that such a get writes nothing.
        for (const std::string& id : ids)
            requireStored(id);
        const auto one = [&](const veskx::CObj& stored) {
            if (const std::optional<std::string> reason = observer.stopReason())
                throw CZelServiceError(EZelServiceFailure::eInterrupted,
                                       "interrupted (" + *reason + ") after " +
                                           std::to_string(m_nWritten) + " objects");
            nxatlCComPtr<IZelObject> read = readThroughPlugin(stored);
            write(*read, stored);
            observer.progress(++m_nWritten);
        };
        if (ids.empty() && !m_request.m_bNamedOnly) {
            CZelObjectQuery query;
            query.m_className = m_request.m_className;
            query.m_order = EZelObjectOrder::eByClass;
            const std::unique_ptr<IZelObjectCursor> cursor =
                zelServiceCall([&] { return m_session.database().openObjectCursor(query); });
            while (const std::optional<veskx::CObj> stored =
                       zelServiceCall([&] { return cursor->next(); }))
                one(*stored);
        } else {
            for (const std::string& id : ids)
                one(requireStored(id));
        }
    }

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

    // The framework object that the plugin's getObject makes of stored; the
    // caller owns the reference.
    nxatlCComPtr<IZelObject> readThroughPlugin(const veskx::CObj& stored) {
        return zelServiceCall(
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
                return read;
            },
            EZelServiceFailure::eRefused);
    }

  private:
    CZelPluginSession& m_session;
    const CZelGetRequest& m_request;
    std::size_t m_nWritten = 0;
};

// Writes objects in one format, beginning the form at the first object.
class CZelFormatWriter {
  public:
    CZelFormatWriter(EZelObjectFormat format, std::ostream& out, const std::string& outName)
        : m_eFormat(format), m_out(out), m_outName(outName) {}

    // What the framework object gives is taken first (a failure of it is
    // the plugin's object's, eRefused), then written (a failure of the
    // stream throws the writer's error).
    void write(IZelObject& read, const veskx::CObj& stored) {
        if (m_eFormat == EZelObjectFormat::eXml) {
            const CZelString text = zelServiceCall([&] { return read.getXmlView()->getXmlText(); },
                                                   EZelServiceFailure::eRefused);
            xml().writeXmlText(text.str());
            return;
        }
        const veskx::CObj object = zelServiceCall([&] { return objectOfRead(read, stored); },
                                                  EZelServiceFailure::eRefused);
        if (m_eFormat == EZelObjectFormat::eJson)
            json().writeObject(object);
        else
            putTsv(zelObjectTsvLines(object));
    }

    void finish() {
        switch (m_eFormat) {
            case EZelObjectFormat::eXml:
                xml().finish();
                break;
            case EZelObjectFormat::eJson:
                json().finish();
                break;
            case EZelObjectFormat::eTsv:
                putTsv("");
                m_out.flush();
                if (!m_out)
                    throw CZelObjectXmlError(m_outName, 0, 0, "the output failed");
                break;
        }
    }

  private:
    CZelObjectXmlWriter& xml() {
        if (!m_xml)
            m_xml.emplace(m_out, m_outName);
        return *m_xml;
    }
    CZelObjectJsonWriter& json() {
        if (!m_json)
            m_json.emplace(m_out, m_outName);
        return *m_json;
    }
    // The lines of one object, after the header line when they are the first.
    void putTsv(const std::string& lines) {
        std::string text;
        if (!m_bTsvBegun)
            text = kZelObjectTsvHeader;
        m_bTsvBegun = true;
        text += lines;
        if (m_out)
            m_out.write(text.data(), static_cast<std::streamsize>(text.size()));
        if (!m_out)
            throw CZelObjectXmlError(m_outName, 0, 0, "the output failed");
    }

    const EZelObjectFormat m_eFormat;
    std::ostream& m_out;
    const std::string& m_outName;
    std::optional<CZelObjectXmlWriter> m_xml;
    std::optional<CZelObjectJsonWriter> m_json;
    bool m_bTsvBegun = false;
};

}  // namespace

std::optional<EZelObjectFormat> zelObjectFormatNamed(std::string_view name) {
    if (name == "xml")
        return EZelObjectFormat::eXml;
    if (name == "json")
        return EZelObjectFormat::eJson;
    if (name == "tsv")
        return EZelObjectFormat::eTsv;
    return std::nullopt;
}

const std::string& zelObjectField(const veskx::CObj& object, std::string_view name) {
    if (!object.hasAttribute(name))
        throw CZelServiceError(
            EZelServiceFailure::eNotFound,
            "the object " + zelObjectLabel(object) + " has no field \"" + zelSafeEcho(name) + "\"");
    return object.getAttribute(name);
}

void CZelObjectService::get(const CZelServiceSettings& settings, const CZelGetRequest& request,
                            std::ostream& out, const std::string& outName,
                            IZelObjectObserver& observer) {
    CZelPluginSession session(*this, settings,
                              zelOpenServiceDatabase(settings, EZelDatabaseOpen::eReadOnly));
    try {
        CZelFormatWriter writer(request.m_eFormat, out, outName);
        try {
            CZelGetRun(session, request)
                .forEachRead(observer, [&](IZelObject& read, const veskx::CObj& stored) {
                    writer.write(read, stored);
                });
            writer.finish();
        } catch (const CZelServiceError&) {
            throw;
        } catch (const CZelHostError& e) {
            // A writer's failure: the stream did not take the form.
            throw CZelServiceError(
                out ? EZelServiceFailure::eInternal : EZelServiceFailure::eOutputFailure, e.what());
        }
    } catch (...) {
        observer.ended();
        throw;
    }
    observer.ended();
}

veskx::CObj CZelObjectService::getObject(const CZelServiceSettings& settings, const std::string& id,
                                         const std::optional<std::string>& className) {
    CZelPluginSession session(*this, settings,
                              zelOpenServiceDatabase(settings, EZelDatabaseOpen::eReadOnly));
    CZelGetRequest request;
    request.m_className = className;
    CZelGetRun run(session, request);
    const veskx::CObj stored = run.requireStored(id);
    const nxatlCComPtr<IZelObject> read = run.readThroughPlugin(stored);
    return zelServiceCall([&] { return objectOfRead(*read, stored); },
                          EZelServiceFailure::eRefused);
}

}  // namespace nxzel::host
