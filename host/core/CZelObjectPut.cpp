// The put run: a document's objects stored through the plugin, all or nothing or keep-going.
#include <string>
#include <utility>
#include <vector>

#include "CZelPluginSession.h"
#include "host/CZelFrameworkObjects.h"
#include "host/CZelObjectService.h"
#include "host/CZelObjectXmlReader.h"
#include "host/CZelPluginCalls.h"
#include "nxzelclient/CZelException.h"
#include "veskx/CVeskxException.h"

namespace nxzel::host {

CZelPutSource CZelPutSource::file(std::string path) {
    return CZelPutSource(CZelFile{std::move(path)});
}

CZelPutSource CZelPutSource::stream(std::istream& in, std::string name) {
    return CZelPutSource(CZelStream{&in, std::move(name)});
}

CZelPutSource CZelPutSource::text(std::string_view text, std::string name) {
    return CZelPutSource(CZelText{text, std::move(name)});
}

// One put on one session. The objects are written as the document is read,
// one held at a time; in an all-or-nothing put they wait in one transaction
// for its commit.
class CZelPutRun {
  public:
    CZelPutRun(CZelPluginSession& session, const CZelPutOptions& options,
               IZelObjectObserver& observer)
        : m_session(session), m_options(options), m_observer(observer) {}

    CZelPutResult run(const CZelPutSource& source) {
        IZelObjectDatabase& database = m_session.database();
        // The document is stored whole or not at all: no write needs to be
        // undoable alone, nor confirmed before the next is sent.
        if (!m_options.m_bKeepGoing)
            zelServiceCall([&] { database.beginAllOrNothing(); });
        try {
            read(source);
            if (!m_options.m_bKeepGoing)
                database.commit();
        } catch (...) {
            CZelServiceError failure = readFailure(std::current_exception());
            if (database.inTransaction())
                database.rollback();
            m_observer.ended();
            if (!m_options.m_bKeepGoing || failure.kind() == EZelServiceFailure::eInterrupted)
                throw failure;
            // A failure that stops a keep-going put part-way says what it
            // kept. The kept count is what is known to be stored: an object
            // whose write lost the server on the way may or may not be, and
            // is counted apart.
            throw CZelServiceError(
                failure.kind(),
                std::string(failure.what()) + "; " + keptText() +
                    (database.lastWriteOutcomeUnknown() ? ", and 1 may or may not be stored" : ""),
                failure.cause());
        }
        m_observer.ended();
        for (const std::string& label : m_pending)
            m_observer.stored(label);
        return {m_nStored, m_nFailed};
    }

  private:
    void read(const CZelPutSource& source) {
        const CZelObjectXmlReader reader;
        const auto sink = [this](CZelObjectXmlEntry&& entry) { storeEach(entry.object); };
        const auto stop = [this] { return stopped(); };
        if (const auto* file = std::get_if<CZelPutSource::CZelFile>(&source.m_source))
            reader.readFile(file->m_path, sink, stop);
        else if (const auto* stream = std::get_if<CZelPutSource::CZelStream>(&source.m_source))
            reader.readStream(*stream->m_pIn, stream->m_name, sink, stop);
        else {
            const auto& text = std::get<CZelPutSource::CZelText>(source.m_source);
            reader.readText(text.m_text, text.m_name, sink);
        }
    }

    bool stopped() {
        if (!m_stopReason)
            m_stopReason = m_observer.stopReason();
        return m_stopReason.has_value();
    }

    void storeEach(const veskx::CObj& object) {
        if (stopped())
            throw interrupted();
        try {
            storeObject(object);
            ++m_nStored;
            if (m_options.m_bAcknowledge && m_options.m_bKeepGoing)
                m_observer.stored(zelObjectLabel(object));
            else if (m_options.m_bAcknowledge)
                m_pending.push_back(zelObjectLabel(object));
        } catch (const CZelServiceError& e) {
            // The object's own failure: the framework or the plugin refused
            // it. A failure of the store passes on as the framework threw it.
            if (!m_options.m_bKeepGoing)
                throw;
            ++m_nFailed;
            m_observer.failed(e.what());
        }
        m_observer.progress(m_nStored + m_nFailed);
    }

    // Writes one object through the plugin's updateObject. Throws
    // CZelServiceError naming the object for a class the framework does not
    // know (eBadInput) or the plugin's refusal with its reporting arguments
    // (eRefused); the store's own CZelException, told with the object it
    // was writing.
    void storeObject(const veskx::CObj& object) {
        nxatlCComPtr<IZelObject> zelObject;
        try {
            zelObject = makeZelFrameworkObject(m_session.framework(), object);
        } catch (const CZelException& e) {
            const CZelServiceError failure = zelServiceErrorOf(std::current_exception());
            throw CZelServiceError(
                failure.kind(),
                "cannot store " + zelObjectLabel(object) + ": " + e.getFullDataAsString(),
                failure.cause());
        }
        CZelPluginReporting reporting;
        nxRESULT result = 0;
        try {
            result = m_session.plugin().updateObject(zelObject, reporting.m_nErrorCode,
                                                     reporting.m_errorParams, reporting.m_details,
                                                     reporting.m_errorText);
        } catch (const CZelException& e) {
            throw CZelException(
                e.getCode(), e.getCodeText().c_str(),
                ("cannot store " + zelObjectLabel(object) + ": " + e.getMessage()).c_str(),
                e.getSourceFile().c_str(), e.getLine(),
                const_cast<veskx::CVeskxException*>(e.getNested()));
        }
        // The label is made only for a failure: it costs more than a write's checks.
        if (NX_FAILED(result))
            requireZelPluginAnswer(result, "updateObject of " + zelObjectLabel(object), reporting,
                                   EZelServiceFailure::eRefused);
    }

    std::string keptText() const {
        return m_nStored == 1
                   ? std::string("the object stored before it is kept")
                   : "the " + std::to_string(m_nStored) + " objects stored before it are kept";
    }

    CZelServiceError interrupted() const {
        return {EZelServiceFailure::eInterrupted,
                "interrupted (" + m_stopReason.value_or("stopped") + "): " +
                    (!m_options.m_bKeepGoing
                         ? std::string("nothing is stored; the database is as it was")
                         : keptText())};
    }

    // What ended the read: a read cut short by a stop is the interruption.
    CZelServiceError readFailure(const std::exception_ptr& failure) const {
        try {
            std::rethrow_exception(failure);
        } catch (const CZelObjectXmlError&) {
            if (m_stopReason)
                return interrupted();
        } catch (...) {
        }
        return zelServiceErrorOf(failure);
    }

    CZelPluginSession& m_session;
    const CZelPutOptions& m_options;
    IZelObjectObserver& m_observer;
    std::size_t m_nStored = 0;
    std::size_t m_nFailed = 0;
    // With acknowledgements in an all-or-nothing put, the objects waiting
    // for the commit.
    std::vector<std::string> m_pending;
    std::optional<std::string> m_stopReason;
};

CZelPutResult CZelObjectService::put(const CZelServiceSettings& settings,
                                     const CZelPutSource& source, const CZelPutOptions& options,
                                     IZelObjectObserver& observer) {
    const std::shared_ptr<IZelObjectDatabase> database =
        zelOpenServiceDatabase(settings, EZelDatabaseOpen::eCreate);
    // A put that fails leaves nothing: a database it made is removed when
    // nothing is stored in it, once the plugin has let it go. A database
    // that was there stays.
    CZelPutResult result;
    try {
        CZelPluginSession session(*this, settings, database);
        result = CZelPutRun(session, options, observer).run(source);
    } catch (...) {
        database->discardIfMadeEmpty();
        throw zelServiceErrorOf(std::current_exception());
    }
    if (result.m_nFailed != 0)
        database->discardIfMadeEmpty();
    return result;
}

}  // namespace nxzel::host
