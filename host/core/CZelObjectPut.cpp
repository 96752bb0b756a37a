// The put run: a document's objects stored through the plugin, all or nothing or keep-going.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "CZelPluginSession.h"
#include "host/CZelFrameworkObjects.h"
#include "host/CZelObjectService.h"
#include "host/CZelObjectXmlReader.h"
#include "host/CZelPluginCalls.h"
#include "host/CZelPostgresLocation.h"
#include "host/CZelSafeText.h"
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
        const CZelWriteCounts before = database.writeCounts();
        if (oneTransaction())
            zelServiceCall([&] { beginDocument(database); });
        try {
            read(source);
            if (oneTransaction())
                finish(database, before);
            else
                m_nReplaced = replacedSince(database, before);
        } catch (...) {
            CZelServiceError failure = readFailure(std::current_exception());
            if (database.inTransaction())
                database.rollback();
            m_observer.ended();
            if (!m_options.m_bKeepGoing || failure.kind() == EZelServiceFailure::eInterrupted)
                throw failure;
            throw stoppedPartWay(failure, database);
        }
        m_observer.ended();
        for (const std::string& label : m_pending)
            m_observer.stored(label);
        return {m_nStored, m_nFailed, m_nReplaced};
    }

  private:
    // Begins the document's one transaction. All or nothing: no write needs
    // to be undoable alone, nor confirmed before the next is sent. A
    // keep-going dry run needs each failed write undone alone, the rest
    // pending.
    void beginDocument(IZelObjectDatabase& database) const {
        if (m_options.m_bKeepGoing)
            database.begin();
        else
            database.beginAllOrNothing();
    }

    // A failure that stops a keep-going put part-way, saying what it kept.
    // The kept count is what is known to be stored: an object whose write
    // lost the server on the way may or may not be, and is counted apart.
    CZelServiceError stoppedPartWay(const CZelServiceError& failure,
                                    const IZelObjectDatabase& database) const {
        const bool unknown = !m_options.m_bDryRun && database.lastWriteOutcomeUnknown();
        return {failure.kind(),
                std::string(failure.what()) + "; " + keptText() +
                    (unknown ? ", and 1 may or may not be stored" : ""),
                failure.cause()};
    }

    // Whether the whole document is one transaction: an all-or-nothing put,
    // and every dry run (rolled back at the end).
    bool oneTransaction() const { return !m_options.m_bKeepGoing || m_options.m_bDryRun; }
    // Whether each object is a transaction of its own, so that one that
    // would replace a stored object can be undone alone before its commit.
    bool eachInTransaction() const {
        return m_options.m_bKeepGoing && m_options.m_bNoReplace && !m_options.m_bDryRun;
    }

    static std::size_t replacedSince(const IZelObjectDatabase& database,
                                     const CZelWriteCounts& before) {
        return static_cast<std::size_t>(database.writeCounts().m_nReplaced - before.m_nReplaced);
    }

    // Ends the document's one transaction: refuses a document that replaced
    // a stored object when replacing is not allowed, rolls a dry run back,
    // commits a real put. The replaced count is the engine's.
    void finish(IZelObjectDatabase& database, const CZelWriteCounts& before) {
        const CZelWriteCounts pending = database.transactionWriteCounts();
        if (m_options.m_bNoReplace && !m_options.m_bKeepGoing && pending.m_nReplaced != 0) {
            database.rollback();
            throw storedAlready(database);
        }
        if (m_options.m_bDryRun) {
            m_nReplaced = static_cast<std::size_t>(pending.m_nReplaced) - m_nRefusedReplacements;
            database.rollback();
            return;
        }
        // A stop asked after the last object still undoes the document.
        if (stopped())
            throw interrupted();
        database.commit();
        m_nReplaced = replacedSince(database, before);
    }

    // The refusal of an all-or-nothing document that would replace a stored
    // object, naming the first of its identifiers that is stored (looked up
    // after the rollback, so it is what is committed).
    CZelServiceError storedAlready(IZelObjectDatabase& database) const {
        for (const std::string& id : m_ids) {
            if (const std::optional<veskx::CObj> stored = database.findObject(id)) {
                return {EZelServiceFailure::eConflict,
                        "the object " + zelObjectLabel(*stored) +
                            " is stored already and replacing is not allowed: nothing is stored; "
                            "the database is as it was"};
            }
        }
        return {EZelServiceFailure::eConflict,
                "an object of the document is stored already and replacing is not allowed: "
                "nothing is stored; the database is as it was"};
    }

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
            if (m_options.m_bNoReplace && !m_options.m_bKeepGoing)
                noteIdentifier(object);
            if (eachInTransaction())
                storeAlone(object);
            else if (m_options.m_bKeepGoing && m_options.m_bNoReplace && m_options.m_bDryRun)
                storeTryingReplace(object);
            else
                storeObject(object);
            ++m_nStored;
            if (m_options.m_bAcknowledge && !m_options.m_bDryRun) {
                if (m_options.m_bKeepGoing)
                    m_observer.stored(zelObjectLabel(object));
                else
                    m_pending.push_back(zelObjectLabel(object));
            }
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

    // Keeps the identifiers of an all-or-nothing put that may not replace,
    // to name the stored one. (The reader refuses a document that names an
    // identifier twice.)
    void noteIdentifier(const veskx::CObj& object) { m_ids.push_back(object.getId()); }

    static CZelServiceError replacementRefused(const veskx::CObj& object) {
        return {EZelServiceFailure::eConflict,
                "cannot store " + zelObjectLabel(object) +
                    ": an object is stored under its identifier and replacing is not allowed"};
    }

    // A keep-going put that may not replace: the object is written in a
    // transaction of its own, committed only when it replaced nothing.
    void storeAlone(const veskx::CObj& object) {
        IZelObjectDatabase& database = m_session.database();
        database.begin();
        try {
            storeObject(object);
            if (database.transactionWriteCounts().m_nReplaced != 0)
                throw replacementRefused(object);
            database.commit();
        } catch (...) {
            if (database.inTransaction())
                database.rollback();
            throw;
        }
    }

    // A keep-going dry run that may not replace: an object that replaced one
    // is a failure; its write stays in the transaction that is rolled back
    // at the end, as a real run would find the stored object there too.
    void storeTryingReplace(const veskx::CObj& object) {
        IZelObjectDatabase& database = m_session.database();
        const std::uint64_t before = database.transactionWriteCounts().m_nReplaced;
        storeObject(object);
        if (database.transactionWriteCounts().m_nReplaced != before) {
            ++m_nRefusedReplacements;
            throw replacementRefused(object);
        }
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
        if (m_options.m_bDryRun)
            return "nothing is stored: it was a dry run";
        if (m_nStored == 0)
            return "no object was stored before it";
        return m_nStored == 1
                   ? std::string("the object stored before it is kept")
                   : "the " + std::to_string(m_nStored) + " objects stored before it are kept";
    }

    CZelServiceError interrupted() const {
        return {EZelServiceFailure::eInterrupted,
                "interrupted (" + m_stopReason.value_or("stopped") + "): " +
                    (!m_options.m_bKeepGoing || m_options.m_bDryRun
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
    std::size_t m_nReplaced = 0;
    // Writes of a dry run that replaced an object and were failed for it.
    std::size_t m_nRefusedReplacements = 0;
    // An all-or-nothing put that may not replace: the document's
    // identifiers, in order.
    std::vector<std::string> m_ids;
    // With acknowledgements in an all-or-nothing put, the objects waiting
    // for the commit.
    std::vector<std::string> m_pending;
    std::optional<std::string> m_stopReason;
};

namespace {

// An empty database in a folder of its own under $TMPDIR (else /tmp), for a
// dry run on a database that does not exist; the folder and all in it are
// removed on destruction, which must come after the database is closed.
class CZelScratchDatabase {
  public:
    CZelScratchDatabase() {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/zel-dry-run-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) {
            throw CZelServiceError(EZelServiceFailure::eStoreFailure,
                                   "cannot make a scratch folder for the dry run from \"" +
                                       zelSafeEcho(pattern) +
                                       "\": " + std::generic_category().message(errno));
        }
        m_folder = pattern;
    }
    ~CZelScratchDatabase() {
        std::error_code ignored;
        std::filesystem::remove_all(m_folder, ignored);
    }
    CZelScratchDatabase(const CZelScratchDatabase&) = delete;
    CZelScratchDatabase& operator=(const CZelScratchDatabase&) = delete;

    std::string path() const { return m_folder + "/objects.db"; }

  private:
    std::string m_folder;
};

// Whether location names an SQLite file that a put would make or lay out:
// one that is not there, or an empty one.
bool fileToMake(const std::string& location) {
    if (isZelPostgresLocation(location))
        return false;
    struct stat info {};
    if (::stat(location.c_str(), &info) != 0)
        return errno == ENOENT;
    return S_ISREG(info.st_mode) && info.st_size == 0;
}

}  // namespace

CZelPutResult CZelObjectService::put(const CZelServiceSettings& settings,
                                     const CZelPutSource& source, const CZelPutOptions& options,
                                     IZelObjectObserver& observer) {
    if (options.m_bDryRun) {
        // Nothing is made: an existing database is opened as it is, and a
        // missing or empty file is stood in for by an empty scratch one.
        std::optional<CZelScratchDatabase> scratch;
        std::shared_ptr<IZelObjectDatabase> database;
        bool holdsNothing = fileToMake(settings.m_database);
        if (!holdsNothing) {
            try {
                database = zelOpenServiceDatabase(settings, EZelDatabaseOpen::eExisting);
            } catch (const CZelServiceError& e) {
                // A server's database that a put would lay out.
                if (e.kind() != EZelServiceFailure::eNotFound ||
                    !isZelPostgresLocation(settings.m_database))
                    throw;
                holdsNothing = true;
            }
        }
        if (holdsNothing) {
            scratch.emplace();
            CZelServiceSettings scratchSettings = settings;
            scratchSettings.m_database = scratch->path();
            scratchSettings.m_databaseOptions.m_makeFolders = false;
            scratchSettings.m_pConnection = nullptr;  // the scratch file is this call's alone
            database = zelOpenServiceDatabase(scratchSettings, EZelDatabaseOpen::eCreate);
        }
        return zelServiceCall([&] {
            CZelPluginSession session(*this, settings, database);
            return CZelPutRun(session, options, observer).run(source);
        });
    }
    const std::shared_ptr<IZelObjectDatabase> database =
        zelOpenServiceDatabase(settings, EZelDatabaseOpen::eCreate);
    // A put that fails or stores nothing leaves nothing: a database it made
    // is removed when nothing is stored in it, once the plugin has let it
    // go. A database that was there stays.
    CZelPutResult result;
    try {
        CZelPluginSession session(*this, settings, database);
        result = CZelPutRun(session, options, observer).run(source);
    } catch (...) {
        database->discardIfMadeEmpty();
        throw zelServiceErrorOf(std::current_exception());
    }
    if (result.m_nFailed != 0 || result.m_nStored == 0)
        result.m_bDatabaseRemoved = database->discardIfMadeEmpty();
    return result;
}

}  // namespace nxzel::host
