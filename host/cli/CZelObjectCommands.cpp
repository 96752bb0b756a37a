// zelhost put, get, delete and list: management objects through a storage plugin on the management
// database.
#include <signal.h>  // NOLINT(modernize-deprecated-headers): POSIX sigaction, not in <csignal>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <iostream>
#include <iterator>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include <nlohmann/json.hpp>

#include "CZelClassesFormat.h"
#include "CZelHostCommands.h"
#include "CZelHostSettings.h"
#include "CZelHostUsageError.h"
#include "host/CZelHostFramework.h"
#include "host/CZelHostSchema.h"
#include "host/CZelHostedModule.h"
#include "host/CZelObjectXmlReader.h"
#include "host/CZelObjectXmlWriter.h"
#include "host/CZelPluginCalls.h"
#include "host/CZelPluginRound.h"
#include "host/CZelPostgresObjectDatabase.h"
#include "host/CZelSafeText.h"
#include "nxzelclient/CZelException.h"
#include "veskx/CVeskxException.h"
#include "zelStoragePlugin/ZelStoragePluginClassIds.h"

namespace nxzel::host {

namespace {

// The management database of the invocation, opened as open says: only a
// command that stores makes it. The default file's folders are made; a path
// a person gave (--db, ZEL_DB) is used as it stands.
std::shared_ptr<IZelObjectDatabase> openDatabase(const CZelHostInvocation& invocation,
                                                 EZelDatabaseOpen open) {
    const char* env = std::getenv("ZEL_DB");
    CZelObjectDatabaseOptions options;
    options.m_open = open;
    options.m_notice = zelCommandNotice(invocation);
    options.m_makeFolders = !invocation.has("--db") && !(env && *env);
    return openZelObjectDatabase(zelDatabasePath(invocation), options);
}

const CZelModuleClass& pluginClass(const CZelHostInvocation& invocation) {
    const std::string name = invocation.option("--plugin").value_or("fastpass");
    if (name == "fastpass")
        return kZelFastPassClass;
    if (name == "subset")
        return kZelSubsetDBObjectClass;
    throw CZelHostUsageError("--plugin takes fastpass or subset, not '" + zelSafeEcho(name) + "'");
}

// The loaded module, one plugin of the chosen class attached to the host's
// framework on the database, and the way all of it is let go: the plugin
// (which holds the framework) is released, then the module is unloaded once
// it says it can be.
class CZelObjectSession {
  public:
    CZelObjectSession(const CZelHostInvocation& invocation, EZelDatabaseOpen open)
        : CZelObjectSession(invocation, openDatabase(invocation, open)) {}
    // On a database the caller opened.
    CZelObjectSession(const CZelHostInvocation& invocation,
                      std::shared_ptr<IZelObjectDatabase> database)
        : m_class(pluginClass(invocation)),
          m_pDatabase(std::move(database)),
          m_module(zelModulePath(invocation), zelCommandNotice(invocation)) {
        const std::optional<std::string> schemaFile = zelSchemaOption(invocation);
        m_pFramework = CZelHostFramework::create(
            m_pDatabase, schemaFile ? loadZelSchema(*schemaFile) : zelDefaultSchema());
        m_pFactory = m_module.classFactory(m_class.m_clsid, m_class.m_szName);
        m_instance.emplace(*m_pFactory, CZelPluginInstance::EMode::eStandalone, m_class.m_szName);
        nxatlCComPtr<IZelFramework> framework(m_pFramework.get());
        requireZelSuccess(m_instance->plugin().setZelFramework(framework),
                          std::string("setZelFramework of ") + m_class.m_szName);
    }

    IZelObjectStoragePlugin& plugin() { return m_instance->plugin(); }
    CZelHostFramework& framework() { return *m_pFramework; }
    IZelObjectDatabase& database() { return *m_pDatabase; }

    // Releases everything of the module and unloads it; throws CZelHostError
    // when the module says something of it is still in use.
    void finish() {
        m_instance.reset();
        m_pFactory.reset();
        m_pFramework.reset();
        m_module.requireUnloadable("the plugin and its factory are released");
        m_module.unload();
    }

  private:
    const CZelModuleClass& m_class;
    std::shared_ptr<IZelObjectDatabase> m_pDatabase;
    CZelHostedModule m_module;
    nxatlCComPtr<CZelHostFramework> m_pFramework;
    nxatlCComPtr<nxIClassFactory> m_pFactory;
    std::optional<CZelPluginInstance> m_instance;
};

std::string label(const veskx::CObj& object) {
    return zelSafeEcho(object.getClassName()) + " \"" + zelSafeEcho(object.getId()) + "\"";
}

// Writes one object through the plugin's updateObject; throws CZelHostError
// naming the object and carrying the plugin's reporting arguments or the
// framework's error.
void storeObject(CZelObjectSession& session, const veskx::CObj& object) {
    nxatlCComPtr<IZelObject> zelObject;
    try {
        zelObject = session.framework().createObject(CZelString(object.getClassName()));
    } catch (const CZelException& e) {
        throw CZelHostError("cannot store " + label(object) + ": " + e.getFullDataAsString());
    }
    zelObject->setMetaInfo("id", CZelString(object.getId()));
    for (const auto& [name, value] : object.getAttributes())
        zelObject->setField(CZelString(name), CZelString(value));
    CZelPluginReporting reporting;
    nxRESULT result = 0;
    try {
        result = session.plugin().updateObject(zelObject, reporting.m_nErrorCode,
                                               reporting.m_errorParams, reporting.m_details,
                                               reporting.m_errorText);
    } catch (const CZelException& e) {
        // The store's own failure, told with the object it was writing; it
        // stays a failure of the store, which ends a --keep-going put too.
        throw CZelException(e.getCode(), e.getCodeText().c_str(),
                            ("cannot store " + label(object) + ": " + e.getMessage()).c_str(),
                            e.getSourceFile().c_str(), e.getLine(),
                            const_cast<veskx::CVeskxException*>(e.getNested()));
    }
    // The label is made only for a failure: it costs more than a write's checks.
    if (NX_FAILED(result))
        requirePluginSuccess(result, "updateObject of " + label(object), reporting);
}

// A progress line on standard error that updates in place, only when
// standard error is a terminal and past the first thousand objects.
class CZelProgress {
  public:
    explicit CZelProgress(const char* verb) : m_szVerb(verb), m_bTerminal(isatty(STDERR_FILENO)) {}
    ~CZelProgress() {
        // The line is cleared, so that the result line stands alone.
        if (m_bShown)
            std::cerr << "\r\x1b[K" << std::flush;
    }
    void step() {
        ++m_nDone;
        if (m_bTerminal && m_nDone > 1000 && m_nDone % 500 == 0) {
            std::cerr << "\r" << m_szVerb << ' ' << m_nDone << " objects" << std::flush;
            m_bShown = true;
        }
    }

  private:
    const char* m_szVerb;
    bool m_bTerminal;
    bool m_bShown = false;
    std::size_t m_nDone = 0;
};

volatile std::sig_atomic_t g_nInterrupt = 0;

extern "C" void noteZelInterrupt(int signal) {
    if (g_nInterrupt != 0) {
        // A second one ends the process at once; what was not committed is
        // not stored.
        std::signal(signal, SIG_DFL);
        std::raise(signal);
        return;
    }
    g_nInterrupt = signal;
}

// While it lives, SIGINT and SIGTERM are noted instead of ending the process,
// so that a long put can stop between two objects, roll back and say what
// it stored; a second signal ends the process as usual. The actions in force
// before are put back on destruction. Main thread only.
class CZelInterruptWatch {
  public:
    CZelInterruptWatch() {
        g_nInterrupt = 0;
        struct sigaction action {};
        action.sa_handler = &noteZelInterrupt;
        sigemptyset(&action.sa_mask);
        for (std::size_t i = 0; i < std::size(kSignals); ++i)
            ::sigaction(kSignals[i], &action, &m_previous[i]);
    }
    ~CZelInterruptWatch() {
        for (std::size_t i = 0; i < std::size(kSignals); ++i)
            ::sigaction(kSignals[i], &m_previous[i], nullptr);
    }
    CZelInterruptWatch(const CZelInterruptWatch&) = delete;
    CZelInterruptWatch& operator=(const CZelInterruptWatch&) = delete;

    // The signal noted, or 0.
    int noted() const noexcept { return g_nInterrupt; }

  private:
    static constexpr int kSignals[] = {SIGINT, SIGTERM};
    struct sigaction m_previous[std::size(kSignals)]{};
};

// The identifiers of the command line, each once, in the order of their
// first appearance: an object named twice is read or deleted once.
std::vector<std::string> distinctIdentifiers(const std::vector<std::string>& ids) {
    std::vector<std::string> distinct;
    std::unordered_set<std::string_view> seen;
    for (const std::string& id : ids) {
        if (seen.insert(id).second)
            distinct.push_back(id);
    }
    return distinct;
}

}  // namespace

std::shared_ptr<IZelObjectDatabase> zelOpenObjectDatabase(const CZelHostInvocation& invocation) {
    return openDatabase(invocation, EZelDatabaseOpen::eExisting);
}

namespace {

int putObjects(const CZelHostInvocation& invocation, std::shared_ptr<IZelObjectDatabase> database,
               std::ostream& out) {
    const std::string& path = invocation.arguments().front();
    const bool keepGoing = invocation.has("--keep-going");
    const CZelInterruptWatch interrupt;
    const bool verbose = invocation.has("--verbose");
    CZelObjectSession session(invocation, std::move(database));
    CZelObjectXmlReader reader;
    std::size_t stored = 0;
    std::vector<std::string> failures;
    // With --verbose, each object is named once it is stored for good: at
    // once when every object is its own write, else after the commit.
    std::vector<std::string> pending;
    const auto acknowledge = [](const std::string& what) {
        // One write, so that a process killed part-way leaves whole lines.
        std::cerr << zelMessagePrefix("put") + "stored " + what + "\n" << std::flush;
    };
    {
        CZelProgress progress("stored");
        // The file is stored whole or not at all: no write needs to be
        // undoable alone, nor confirmed before the next is sent.
        if (!keepGoing)
            session.database().beginAllOrNothing();
        try {
            const auto interrupted = [&] {
                return CZelHostError(
                    std::string("interrupted (") + strsignal(interrupt.noted()) + "): " +
                    (!keepGoing ? std::string("nothing is stored; the database is as it was")
                     : stored == 1
                         ? std::string("the object stored before it is kept")
                         : "the " + std::to_string(stored) + " objects stored before it are kept"));
            };
            try {
                reader.readFile(
                    path,
                    [&](CZelObjectXmlEntry&& entry) {
                        if (interrupt.noted() != 0)
                            throw interrupted();
                        try {
                            storeObject(session, entry.object);
                            ++stored;
                            if (verbose && keepGoing)
                                acknowledge(label(entry.object));
                            else if (verbose)
                                pending.push_back(label(entry.object));
                        } catch (const CZelHostError& e) {
                            if (!keepGoing)
                                throw;
                            failures.emplace_back(e.what());
                        }
                        progress.step();
                    },
                    [&] { return interrupt.noted() != 0; });
            } catch (const CZelObjectXmlError&) {
                // A read cut short by the signal is told as the interruption.
                if (interrupt.noted() != 0)
                    throw interrupted();
                throw;
            }
        } catch (...) {
            if (session.database().inTransaction())
                session.database().rollback();
            if (!keepGoing || interrupt.noted() != 0)
                throw;
            // A failure that stops a --keep-going put part-way: it says what
            // it kept, and the objects that failed before it are reported.
            for (const std::string& failure : failures)
                std::cerr << zelMessagePrefix("put") << "error: " << zelSafeMessage(failure)
                          << '\n';
            std::string message;
            try {
                throw;
            } catch (const CZelHostError& e) {
                message = e.what();
            } catch (const CZelException& e) {
                message = e.getFullDataAsString();
            }
            // The kept count is what is known to be stored: an object whose
            // write lost the server on the way may or may not be, and is
            // counted apart.
            const bool unknown = session.database().lastWriteOutcomeUnknown();
            throw CZelHostError(message + "; " +
                                (stored == 1 ? std::string("the object stored before it is kept")
                                             : "the " + std::to_string(stored) +
                                                   " objects stored before it are kept") +
                                (unknown ? ", and 1 may or may not be stored" : ""));
        }
        if (!keepGoing)
            session.database().commit();
    }
    for (const std::string& what : pending)
        acknowledge(what);
    session.finish();
    for (const std::string& failure : failures)
        std::cerr << zelMessagePrefix("put") << "error: " << zelSafeMessage(failure) << '\n';
    out << "stored " << stored << (stored == 1 ? " object" : " objects");
    if (!failures.empty())
        out << ", " << failures.size() << " failed";
    out << '\n';
    return failures.empty() ? kZelHostExitOk : kZelHostExitFailure;
}

}  // namespace

int runZelPutCommand(const CZelHostInvocation& invocation, std::ostream& out) {
    applyZelTraceLevel(invocation, 0);
    const std::shared_ptr<IZelObjectDatabase> database =
        openDatabase(invocation, EZelDatabaseOpen::eCreate);
    // A put that fails leaves nothing: a database file it made in this run
    // is removed when nothing is stored in it, once the plugin and the
    // module have let it go. A database that was there stays.
    int exitCode = kZelHostExitFailure;
    try {
        exitCode = putObjects(invocation, database, out);
    } catch (...) {
        database->discardIfMadeEmpty();
        throw;
    }
    if (exitCode != kZelHostExitOk)
        database->discardIfMadeEmpty();
    return exitCode;
}

int runZelGetCommand(const CZelHostInvocation& invocation, std::ostream& out) {
    applyZelTraceLevel(invocation, 0);
    const std::optional<std::string> className = invocation.option("--class");
    CZelObjectSession session(invocation, EZelDatabaseOpen::eReadOnly);
    IZelObjectDatabase& database = session.database();
    const std::vector<std::string> ids = distinctIdentifiers(invocation.arguments());
    // Every identifier named is known to be stored before the first object
    // is written, so that such a get prints nothing.
    const auto requireStored = [&](const std::string& id) -> veskx::CObj {
        std::optional<veskx::CObj> found = database.findObject(id);
        if (!found || (className && found->getClassName() != *className)) {
            throw CZelHostError("no object \"" + zelSafeEcho(id) + "\"" +
                                (className ? " of class " + zelSafeEcho(*className) : "") +
                                " is stored in \"" + zelSafeEcho(database.location()) + "\"");
        }
        return std::move(*found);
    };
    for (const std::string& id : ids)
        requireStored(id);
    // Each object is written as soon as it is read, so that only one is held.
    // The document starts with the first object that the plugin gives, so that
    // a get whose first read fails prints nothing; one that fails later has
    // written the objects before it, without the closing tag that would make
    // the document whole.
    std::optional<CZelObjectXmlWriter> writer;
    const auto write = [&](const veskx::CObj& stored) {
        CZelVirtualObjectInfo info(CZelString(stored.getClassName()), CZelString(stored.getId()));
        CZelVirtualObjectInfo* pInfo = &info;
        nxatlCComPtr<IZelObject> read;
        CZelPluginReporting reporting;
        const nxRESULT result = session.plugin().getObject(
            stored, pInfo, read, reporting.m_nErrorCode, reporting.m_errorParams,
            reporting.m_details, reporting.m_errorText);
        if (NX_FAILED(result))
            requirePluginSuccess(result, "getObject of " + label(stored), reporting);
        if (!read)
            throw CZelHostError("getObject of " + label(stored) + " gave no object");
        const CZelString text = read->getXmlView()->getXmlText();
        if (!writer)
            writer.emplace(out, "standard output");
        writer->writeXmlText(text.str());
    };
    try {
        CZelProgress progress("read");
        if (ids.empty()) {
            CZelObjectQuery query;
            query.m_className = className;
            query.m_order = EZelObjectOrder::eByClass;
            const std::unique_ptr<IZelObjectCursor> cursor = database.openObjectCursor(query);
            while (const std::optional<veskx::CObj> stored = cursor->next()) {
                write(*stored);
                progress.step();
            }
        } else {
            for (const std::string& id : ids) {
                write(requireStored(id));
                progress.step();
            }
        }
        if (!writer)
            writer.emplace(out, "standard output");
        writer->finish();
    } catch (const CZelObjectXmlError&) {
        // Output that did not reach standard output is told by the front
        // door, as for every command.
        if (!out)
            return kZelHostExitFailure;
        throw;
    }
    session.finish();
    return kZelHostExitOk;
}

int runZelDeleteCommand(const CZelHostInvocation& invocation, std::ostream& out) {
    applyZelTraceLevel(invocation, 0);
    const std::optional<std::string> className = invocation.option("--class");
    CZelObjectSession session(invocation, EZelDatabaseOpen::eExisting);
    IZelObjectDatabase& database = session.database();
    const std::vector<std::string> ids = distinctIdentifiers(invocation.arguments());
    database.begin();
    try {
        for (const std::string& id : ids) {
            std::optional<veskx::CObj> found = database.findObject(id);
            if (found && className && found->getClassName() != *className)
                found.reset();
            // An object that is not stored (or not of --class) goes to the
            // plugin all the same, so that its refusal is reported with the
            // plugin's own codes.
            const veskx::CObj stored = found ? *found : veskx::CObj(className.value_or(""), id);
            CZelPluginReporting reporting;
            const nxRESULT result = session.plugin().deleteObject(
                stored, reporting.m_nErrorCode, reporting.m_errorParams, reporting.m_details,
                reporting.m_errorText);
            requirePluginSuccess(result, "deleteObject of \"" + zelSafeEcho(id) + "\"", reporting);
            if (!found)
                throw CZelHostError("deleteObject of \"" + zelSafeEcho(id) +
                                    "\", which is not stored, reported success");
        }
        database.commit();
    } catch (...) {
        if (database.inTransaction())
            database.rollback();
        throw;
    }
    session.finish();
    const std::size_t count = ids.size();
    out << "deleted " << count << (count == 1 ? " object" : " objects") << '\n';
    return kZelHostExitOk;
}

int runZelListCommand(const CZelHostInvocation& invocation, std::ostream& out) {
    const std::string format = invocation.option("--format").value_or("text");
    if (format != "text" && format != "tsv" && format != "json")
        throw CZelHostUsageError("--format takes text, tsv or json, not '" + zelSafeEcho(format) +
                                 "'");
    const std::shared_ptr<IZelObjectDatabase> database =
        openDatabase(invocation, EZelDatabaseOpen::eReadOnly);
    CZelObjectQuery query;
    query.m_className = invocation.option("--class");
    query.m_order = EZelObjectOrder::eByClass;
    const std::unique_ptr<IZelSummaryCursor> cursor = database->openSummaryCursor(query);
    // Each line is written as soon as it is read; a stream that failed ends
    // the listing, and the front door tells it.
    std::size_t count = 0;
    if (format == "json") {
        out << "[";
        const char* separator = "\n";
        while (out) {
            const std::optional<CZelObjectSummary> object = cursor->next();
            if (!object)
                break;
            ++count;
            nlohmann::ordered_json row;
            row["id"] = object->m_id;
            row["class"] = object->m_className;
            row["attributes"] = object->m_nAttributes;
            out << separator << "  " << zelJsonLine(row);
            separator = ",\n";
        }
        out << (count == 0 ? "]\n" : "\n]\n");
    } else if (format == "tsv") {
        out << "id\tclass\tattributes\n";
        while (out) {
            const std::optional<CZelObjectSummary> object = cursor->next();
            if (!object)
                break;
            out << zelTsvField(object->m_id) << '\t' << zelTsvField(object->m_className) << '\t'
                << object->m_nAttributes << '\n';
        }
    } else {
        while (out) {
            const std::optional<CZelObjectSummary> object = cursor->next();
            if (!object)
                break;
            ++count;
            out << zelSafeText(object->m_id) << "  " << zelSafeText(object->m_className) << "  "
                << object->m_nAttributes
                << (object->m_nAttributes == 1 ? " attribute" : " attributes") << '\n';
        }
        out << count << (count == 1 ? " object" : " objects") << " in "
            << zelSafeText(database->location()) << '\n';
    }
    return kZelHostExitOk;
}

}  // namespace nxzel::host
