// The object service: put, get, delete, list and count of management objects through a storage
// plugin, for every front end of the host.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <istream>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "host/CZelDatabaseConnection.h"
#include "host/CZelHostNotice.h"
#include "host/CZelHostedModule.h"
#include "host/CZelObjectCursor.h"
#include "host/CZelObjectDatabaseOptions.h"
#include "host/CZelServiceError.h"
#include "host/IZelObjectDatabase.h"

namespace nxzel::host {

// The two storage plugins of the module.
enum class EZelStoragePlugin { eFastPass, eSubset };

// The plugin a person names "fastpass" or "subset"; nothing for any other name.
std::optional<EZelStoragePlugin> zelStoragePluginNamed(std::string_view name);

// What one call works on.
struct CZelServiceSettings {
    // The management database: a file path, or a PostgreSQL URI or keyword
    // string (openZelObjectDatabase).
    std::string m_database;
    // How it is opened; m_open is chosen by each call (put creates, get and
    // list only read, delete needs an existing database).
    CZelObjectDatabaseOptions m_databaseOptions;
    // The schema file of the object classes; nothing for the built-in schema.
    std::optional<std::string> m_schemaFile;
    EZelStoragePlugin m_plugin = EZelStoragePlugin::eFastPass;
    // The caller's kept connection, which the call uses instead of opening
    // one of its own (a server worker's); not owned, used on the calling
    // thread only, and only when it is given. Null: each call opens its own.
    CZelDatabaseConnection* m_pConnection = nullptr;
};

// What a caller hears while a put or a get runs. Every function is called on
// the calling thread of the call, between two objects; none may call the
// service. The defaults hear nothing and never stop.
class IZelObjectObserver {
  public:
    virtual ~IZelObjectObserver() = default;
    // Asked before each object and while a document is read: a reason (such
    // as "Interrupt") stops the call, which fails with eInterrupted and that
    // reason in its message. Called often: it must be cheap.
    virtual std::optional<std::string> stopReason() { return std::nullopt; }
    // done objects are stored or written so far.
    virtual void progress(std::size_t done) { (void)done; }
    // The objects have all been handled (or the call is failing): called once,
    // before the acknowledgements that wait for a commit.
    virtual void ended() {}
    // An object ("Router "r1"") is stored for good: at once in a keep-going
    // put, after the commit in an all-or-nothing one. Only when the put's
    // options ask for acknowledgements.
    virtual void stored(const std::string& label) { (void)label; }
    // A keep-going put could not store one object; the put goes on.
    virtual void failed(const std::string& message) { (void)message; }
};

// A document of management objects to put: a file ("-" is standard input),
// a stream, or text in memory (an HTTP body). A stream or text must outlive
// the put.
class CZelPutSource {
  public:
    static CZelPutSource file(std::string path);
    static CZelPutSource stream(std::istream& in, std::string name);
    static CZelPutSource text(std::string_view text, std::string name);

  private:
    friend class CZelPutRun;
    struct CZelFile {
        std::string m_path;
    };
    struct CZelStream {
        std::istream* m_pIn;
        std::string m_name;
    };
    struct CZelText {
        std::string_view m_text;
        std::string m_name;
    };
    explicit CZelPutSource(std::variant<CZelFile, CZelStream, CZelText> source)
        : m_source(std::move(source)) {}
    std::variant<CZelFile, CZelStream, CZelText> m_source;
};

struct CZelPutOptions {
    // Off: the document is one transaction, stored whole or not at all. On:
    // each object that the plugin stores is kept, each it refuses is told to
    // failed(), and a failure of the database ends the put with what was
    // stored before it kept.
    bool m_bKeepGoing = false;
    // Whether stored() hears each object.
    bool m_bAcknowledge = false;
    // No object may replace one stored under its identifier. All-or-nothing: such a
    // document is refused whole (eConflict, naming the first such
    // identifier) and nothing is stored. Keep-going: each such object is a
    // failure of its own, told to failed(), and the others are stored.
    bool m_bNoReplace = false;
    // Everything is done as a real put does it, through the plugin and
    // inside one transaction, and that transaction is rolled back at the
    // end: nothing is stored, and the result tells what would have been. A
    // database file that does not exist is not made, nor an empty one laid
    // out: the put runs on an empty scratch database of its own, removed at
    // the end. stored() is never
    // called.
    bool m_bDryRun = false;
};

struct CZelPutResult {
    std::size_t m_nStored = 0;
    std::size_t m_nFailed = 0;  // keep-going only
    // Of m_nStored, the objects that replaced one stored under their
    // identifier, as the database counted its writes: in a keep-going put,
    // only of the writes that were kept.
    std::size_t m_nReplaced = 0;
    // The database this put made holds nothing and was removed again.
    bool m_bDatabaseRemoved = false;
};

// The form a get writes its objects in.
enum class EZelObjectFormat {
    // One document of objects (CZelObjectXmlWriter), each object the XML
    // view text of the object the plugin read, as the view gives it.
    eXml,
    // A JSON array of objects (CZelObjectJsonWriter): "[]" for none.
    eJson,
    // The TSV form (host/CZelObjectTsv.h): its header line, then each
    // object's lines.
    eTsv,
};

// The format a person names "xml", "json" or "tsv"; nothing for any other name.
std::optional<EZelObjectFormat> zelObjectFormatNamed(std::string_view name);

// Which objects a get writes.
struct CZelGetRequest {
    // These, each once, in the order of their first appearance; none: every
    // object (of m_className), in class order, unless m_bNamedOnly.
    std::vector<std::string> m_ids;
    // Only objects of this class: a named identifier of another class is
    // not found.
    std::optional<std::string> m_className;
    EZelObjectFormat m_eFormat = EZelObjectFormat::eXml;
    // The objects are those of m_ids even when it is empty (a list of
    // identifiers that named none): then no object is written.
    bool m_bNamedOnly = false;
};

// A listing of the stored objects' summaries, read one at a time from the
// database it holds open. Move-only; one thread at a time.
class CZelSummaryListing {
  public:
    CZelSummaryListing(std::shared_ptr<IZelObjectDatabase> database,
                       std::unique_ptr<IZelSummaryCursor> cursor)
        : m_pDatabase(std::move(database)), m_pCursor(std::move(cursor)) {}
    // The next summary, or nothing at the end. Throws CZelServiceError.
    std::optional<CZelObjectSummary> next();
    // The database's location, as it may be shown.
    const std::string& location() const { return m_pDatabase->location(); }

  private:
    std::shared_ptr<IZelObjectDatabase> m_pDatabase;  // outlives the cursor
    std::unique_ptr<IZelSummaryCursor> m_pCursor;
};

// What happened to the service's module, as a server counts it.
enum class EZelModuleEvent {
    eLoaded,      // a generation was loaded (text: the module file)
    eLoadFailed,  // a load failed (text: why); the generation before serves on
    eUnloaded,    // a generation was unloaded (text: the module file)
    eKeptLoaded,  // a retired generation stays loaded for now (text: why)
};

// Where a load finds the module file: asked anew at every load, so that a
// reload follows what changed. Throws CZelServiceError or CZelHostError
// when it cannot tell.
using CZelModuleLocator = std::function<std::string()>;

// Hears the module's events with the generation's number (1 for the first
// load). Called under the service's module lock, on the thread that caused
// the event: it must be quick and must not call the service.
using CZelModuleEvents = std::function<void(EZelModuleEvent, std::uint64_t, const std::string&)>;

struct CZelModuleGeneration;

// The object service. It owns the module and its two class factories, once
// for all calls; each call opens its own database connection (or leases the
// caller's kept one, CZelServiceSettings::m_pConnection), framework and
// plugin, and lets them go before it returns. A server makes one service and
// calls it from many threads at once; a command line may make one per run
// and unload() it at the end. The service keeps no other state between
// calls, and nothing process-wide.
//
// The module comes in generations. The first is loaded at the first call
// that needs a plugin (or by loadModule); reloadModule loads the module
// again and makes the new generation current. Each call holds the
// generation it started on until it ends, so a call in flight finishes on
// its module. A generation that is no longer current is unloaded once its
// last call has ended and its factories are released, when the module's
// nxDllCanUnloadNow answers S_OK; while it answers otherwise the generation
// is kept and asked again when its next call ends, at the next reload and
// at unload(). Two generations loaded from one file share the loader's one
// mapping of it: the module's answer then counts the newer one's objects
// too, so an older one is let go without asking once nothing of it is held,
// and the code stays mapped for the newer one.
//
// Failures: every call throws CZelServiceError only, with the message a
// person is shown and its kind. A call that fails leaves the database as the
// call promises (an all-or-nothing put and a delete: as it was).
//
// Threads: put, get, getObject, remove, list, listPage, count, describe,
// loadModule, reloadModule, isModuleLoaded and moduleStatistics may run on
// any threads at once; setModuleEvents, unload() and the destructor only
// when no call runs.
class CZelObjectService {
  public:
    // modulePath is the module file, used as it stands (a path with a '/');
    // notice hears the module's notices (a module kept loaded).
    explicit CZelObjectService(std::string modulePath, CZelHostNotice notice = {});
    // As above, the module file found by locate at every load.
    CZelObjectService(CZelModuleLocator locate, CZelHostNotice notice);
    ~CZelObjectService();
    CZelObjectService(const CZelObjectService&) = delete;
    CZelObjectService& operator=(const CZelObjectService&) = delete;

    // Stores the document's objects through the plugin's updateObject,
    // replacing an object stored under the same identifier. The database is
    // created when missing; a database this put made is removed again when
    // the put fails or stores nothing it keeps. A document that cannot be
    // read or parsed (eBadInput) stores nothing in an all-or-nothing put,
    // and, in a keep-going put, keeps the objects before the fault, as the
    // message says. A dry run (options.m_bDryRun) stores nothing.
    CZelPutResult put(const CZelServiceSettings& settings, const CZelPutSource& source,
                      const CZelPutOptions& options, IZelObjectObserver& observer);

    // Writes the objects of request, each read through the plugin's
    // getObject, to out in the request's format (outName names out in
    // messages), holding one object at a time. The JSON and TSV forms give
    // the object the plugin read: its class (its meta information "class",
    // else its class name), its identifier (its meta information "id", else
    // the stored one) and its fields in their order. Every named identifier
    // is looked up before anything is written, so a get that names an
    // object that is not stored (eNotFound) writes nothing. A failure after
    // the first object leaves the document without its closing tag. A
    // stream that fails is eOutputFailure. The database is only read.
    void get(const CZelServiceSettings& settings, const CZelGetRequest& request, std::ostream& out,
             const std::string& outName, IZelObjectObserver& observer);

    // The one object stored under id (of className only, when given), read
    // through the plugin's getObject, as the JSON and TSV forms of get give
    // it. eNotFound when it is not stored. The database is only read.
    veskx::CObj getObject(const CZelServiceSettings& settings, const std::string& id,
                          const std::optional<std::string>& className);

    // Deletes the objects (each once; of className only, when given) through
    // the plugin's deleteObject, in one transaction: when one cannot be
    // deleted (eNotFound for one that is not stored, eRefused for the
    // plugin's refusal), none is. Returns how many were deleted.
    std::size_t remove(const CZelServiceSettings& settings, const std::vector<std::string>& ids,
                       const std::optional<std::string>& className);

    // The summaries of query's objects, read as the caller takes them (a
    // database opened for reading; no module). listPage gives one page
    // whole: hold it to a limit (query.m_nLimit) that fits in memory.
    CZelSummaryListing list(const CZelServiceSettings& settings, const CZelObjectQuery& query);
    std::vector<CZelObjectSummary> listPage(const CZelServiceSettings& settings,
                                            const CZelObjectQuery& query);
    // How many objects query's cursor would give (class, where conditions,
    // position and limit honoured), counted by the database without reading
    // them.
    std::uint64_t count(const CZelServiceSettings& settings, const CZelObjectQuery& query);
    // What the database holds (engine, layout version, objects per class),
    // read without making or changing anything: a database that is not
    // there (no file; on a server, a database without the management
    // tables) is eNotFound.
    CZelDatabaseDescription describe(const CZelServiceSettings& settings);

    // Loads the module when no generation is current (eModuleFailure naming
    // the file and why it cannot be loaded); else does nothing.
    void loadModule();
    // Loads the module again, from the file the locator names now, and makes
    // that generation current for the calls that start from here on; the
    // one before is retired (see the class). A load that fails throws
    // eModuleFailure naming why, and the current generation serves on.
    // Returns the new generation's number. Reloads take turns.
    std::uint64_t reloadModule();
    // Whether a generation is current.
    bool isModuleLoaded() const;

    struct CZelModuleStatistics {
        std::uint64_t m_nCurrent = 0;  // the current generation's number; 0: none
        std::size_t m_nAlive = 0;      // generations loaded, the current one included
        std::uint64_t m_nLoads = 0;    // generations loaded so far
        std::uint64_t m_nLoadFailures = 0;
        std::uint64_t m_nUnloads = 0;  // generations unloaded so far
    };
    CZelModuleStatistics moduleStatistics() const;
    // Who hears the module's events; set before the first call.
    void setModuleEvents(CZelModuleEvents events) { m_events = std::move(events); }

    // Releases the class factories, asks the module whether it may be
    // unloaded and unloads it (eModuleFailure when it says something of it
    // is still in use). Retired generations are let go first, as the class
    // says; one still in use stays loaded until the process ends. A later
    // call loads the module again.
    void unload();

  private:
    friend class CZelPluginSession;
    friend class CZelGenerationLease;
    // The generation current now (loaded first when there is none) with its
    // factory of plugin, held by the caller until it calls leaveGeneration.
    std::pair<std::shared_ptr<CZelModuleGeneration>, nxIClassFactory*> enterGeneration(
        EZelStoragePlugin plugin);
    // A call of generation ended.
    void leaveGeneration(const std::shared_ptr<CZelModuleGeneration>& generation) noexcept;
    // Loads a generation (eModuleFailure), not yet current; takes m_lock.
    std::shared_ptr<CZelModuleGeneration> loadGeneration();
    // Throws eModuleFailure when path is not there, or names a file that
    // replaced the one a live generation loaded under that name.
    void requireFreshFile(const std::string& path) const;
    // Under m_lock: unloads the retired generations that may go.
    void retireIdle() noexcept;
    void tell(EZelModuleEvent event, std::uint64_t generation, const std::string& text) const;

    const CZelModuleLocator m_locate;
    const CZelHostNotice m_notice;
    CZelModuleEvents m_events;
    std::mutex m_reloadTurns;   // one reload at a time, outside m_lock while loading
    mutable std::mutex m_lock;  // guards the members below
    std::shared_ptr<CZelModuleGeneration> m_pCurrent;
    std::vector<std::shared_ptr<CZelModuleGeneration>> m_retired;
    CZelModuleStatistics m_statistics;
};

// The value of object's attribute name; eNotFound, naming the object and the
// attribute, when it has none of that name.
const std::string& zelObjectField(const veskx::CObj& object, std::string_view name);

// The database's location as it may be shown: a file path as it stands, a
// server's location without its password (zelPostgresLocationText).
std::string zelDatabaseLocationText(const std::string& location);

// The distinct identifiers of ids, in the order of their first appearance.
std::vector<std::string> zelDistinctIdentifiers(const std::vector<std::string>& ids);

}  // namespace nxzel::host
