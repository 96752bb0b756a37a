// zelhost against registries it may not write, that another process holds, that refuse a record, or
// that hold records in forms the registry does not write.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "nxsrvis/srvRegistry.h"
#include "support/CZelWriteDeniedRun.h"
#include "support/CZelhostTest.h"
#include "support/ZelFileBytes.h"
#include "support/ZelModuleIds.h"
#include "support/ZelRegistrySql.h"

namespace zeltest {
namespace {

using ::testing::AllOf;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Number of times text occurs in output.
std::size_t occurrences(const std::string& output, const std::string& text) {
    std::size_t count = 0;
    // The search resumes one character after the last hit, not after its end, so overlapping hits
    // count too: "aa" occurs twice in "aaa".
    for (std::size_t at = output.find(text); at != std::string::npos;
         at = output.find(text, at + 1))
        ++count;
    return count;
}

// Two upper-case digits per byte with nothing between them, the form that an SQL blob literal
// X'...' takes. A NUL byte becomes "00" and a dot "2E", so bytes that cannot stand in a
// statement's text can still be stored through one.
std::string hexOf(const std::string& bytes) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string hex;
    // The bytes are taken as unsigned char because plain char may be signed: a byte of 0x80 or
    // above would then shift to a negative number and index before kHex.
    for (unsigned char byte : bytes) {
        hex += kHex[byte >> 4];
        hex += kHex[byte & 0x0F];
    }
    return hex;
}

// Each test starts from a default registry in which ZEL_MODULE_PATH is registered, so the tests
// can change, lock or spoil that file and then compare it with fullRegistration(). storedRecords()
// reads it with SQL instead of through zelhost, which keeps the check independent of the program
// under test and lets it work on a registry that zelhost refuses.
class CZelhostRegistryIntegrityTest : public CZelhostTest {
  protected:
    void SetUp() override {
        const CZelProcessResult run = zelhost({"register", ZEL_MODULE_PATH});
        // A fatal failure in SetUp keeps the test body from running, so the bodies may rely on the
        // records being there.
        ASSERT_EQ(run.m_nExitCode, 0) << run.m_stderr;
    }

    // "clsid module" of every class record and "iid name" of every interface
    // record, as another program reads the file.
    std::vector<std::string> storedRecords() const {
        // Classes come first, sorted by clsid, and interface names follow. Comparisons with
        // fullRegistration() are by position, so both must keep this order.
        std::vector<std::string> records =
            queryFile(defaultRegistry(),
                      "SELECT clsid || ' ' || module_path FROM class_record ORDER BY clsid");
        for (std::string& record :
             queryFile(defaultRegistry(), "SELECT iid || ' ' || name FROM interface_record"))
            records.push_back(record);
        return records;
    }

    std::vector<std::string> fullRegistration() const {
        // The path is joined to the blank before it as adjacent literals, so ZEL_MODULE_PATH has
        // to be a string literal. The order is that of storedRecords(): the two classes by rising
        // clsid, then the interface.
        return {kSubsetDB + " " ZEL_MODULE_PATH, kFastPass + " " ZEL_MODULE_PATH,
                kPluginInterface + " IZelObjectStoragePlugin"};
    }
};

// The registry file may be read but not written. As root, whom file modes
// do not stop, zelhost runs where the scratch folder is mounted read-only (a
// mount namespace of its own), or else as an unprivileged user.
TEST_F(CZelhostRegistryIntegrityTest, RegistryThatMayNotBeWrittenIsListedAndNotClaimedChanged) {
    // Taken before any mode changes, to be compared byte for byte once all commands have run.
    const std::string before = readFile(defaultRegistry());
    const std::string withoutModule = m_scratch.file("without-module.db");
    // This second registry is opened but gets no records, for the case further down where
    // unregister finds nothing to remove. It has to be made now, while the scratch folder still
    // allows new files.
    ASSERT_EQ(srvOpenRegistry(withoutModule), S_OK) << srvGetLastRegistryError();
    srvResetRegistry();
    ASSERT_EQ(::chmod(withoutModule.c_str(), 0444), 0);
    ASSERT_EQ(::chmod(defaultRegistry().c_str(), 0444), 0);
    // Mode 0555 on the folder matters as much as 0444 on the files: without it SQLite could still
    // create a journal beside a registry that is itself read-only.
    ASSERT_EQ(::chmod(m_scratch.path().c_str(), 0555), 0);

    // These runs go through the write-denied runner and not through the fixture's zelhost(), so
    // the settings are spelled out here. State folder and home point into the scratch folder,
    // which keeps the outcome apart from the settings of whoever runs the test.
    const CZelEnvironmentChanges environment = {{"ZEL_REGISTRY", defaultRegistry()},
                                                {"XDG_STATE_HOME", m_scratch.file("state")},
                                                {"HOME", m_scratch.file("home")},
                                                {"ZEL_MODULE", std::nullopt},
                                                {"ZEL_TRACE_LEVEL", std::nullopt}};
    const CZelWriteDeniedRunner denied(m_scratch.path().string(),
                                       {defaultRegistry(), ZEL_MODULE_PATH, ZELHOST_PATH});
    // GTEST_SKIP leaves the test at once, so the folder's mode is put back first. An ordinary user
    // cannot delete entries from a folder of mode 0555.
    if (!denied.whyNot().empty()) {
        ::chmod(m_scratch.path().c_str(), 0700);
        GTEST_SKIP() << denied.whyNot();
    }
    auto run = [&](const std::vector<std::string>& args) {
        return denied.run(ZELHOST_PATH, args, environment);
    };

    const CZelProcessResult listed = run({"classes"});
    EXPECT_EQ(listed.m_nExitCode, 0) << listed.m_stderr;
    EXPECT_THAT(linesOf(listed.m_stdout),
                AllOf(Contains(StartsWith("  " + kFastPass + "  CZelFastPass")),
                      Contains(StartsWith("  " + kSubsetDB + "  CZelSubsetDBObject"))));

    // Creating an object only reads the registry, so it has to work here just as listing does.
    const CZelProcessResult created = run({"create", kFastPass});
    EXPECT_EQ(created.m_nExitCode, 0) << created.m_stdout << created.m_stderr;

    const CZelProcessResult unregistered = run({"unregister", ZEL_MODULE_PATH});
    EXPECT_EQ(unregistered.m_nExitCode, 1) << unregistered.m_stdout;
    // The error has to tell why nothing was removed and also name what remains: both class ids and
    // the interface id.
    EXPECT_THAT(
        unregistered.m_stderr,
        AllOf(StartsWith("zelhost unregister: error: "), HasSubstr("reading only"),
              HasSubstr("classes still registered"), HasSubstr(kFastPass), HasSubstr(kSubsetDB),
              HasSubstr("interface names still registered"), HasSubstr(kPluginInterface)));
    EXPECT_THAT(unregistered.m_stdout, Not(HasSubstr("nothing of the module was registered")));

    // With no record of the module there is nothing to write, so the same read-only condition that
    // failed the unregister above is no error here.
    const CZelProcessResult nothingThere =
        run({"unregister", ZEL_MODULE_PATH, "--registry", withoutModule});
    EXPECT_EQ(nothingThere.m_nExitCode, 0) << nothingThere.m_stderr;
    EXPECT_THAT(nothingThere.m_stdout, HasSubstr("nothing of the module was registered"));

    // The module is already registered with these very records, yet register still has to report
    // that it could not write.
    const CZelProcessResult registered = run({"register", ZEL_MODULE_PATH});
    EXPECT_EQ(registered.m_nExitCode, 1) << registered.m_stdout;
    EXPECT_THAT(registered.m_stderr,
                AllOf(StartsWith("zelhost register: error: "), HasSubstr("reading only")));

    ::chmod(m_scratch.path().c_str(), 0700);
    // The bytes and the absence of a -wal file are checked before storedRecords(), because a
    // SQLite reader may itself create files beside a database.
    EXPECT_EQ(readFile(defaultRegistry()), before);
    EXPECT_FALSE(std::filesystem::exists(defaultRegistry() + "-wal"));
    EXPECT_EQ(storedRecords(), fullRegistration());
}

// Another process holds the registry's write lock for a while: zelhost says
// once that it waits, then does its work.
TEST_F(CZelhostRegistryIntegrityTest, WaitForAnotherProcessesLockIsToldOnce) {
    // The order of the rows matters. The fixture leaves the module registered, so unregister goes
    // first and has records to remove; register then starts from none.
    const struct {
        const char* name;
        std::vector<std::string> args;
        // Registering yields three records: two classes and one interface name.
        std::size_t recordsAfter;
    } rows[] = {
        {"unregister", {"unregister", ZEL_MODULE_PATH}, 0},
        {"register", {"register", ZEL_MODULE_PATH}, 3},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        CZelProcessResult run;
        {
            // The inner block bounds the lock holder's life. The thread uses it by reference, so
            // the join has to come before the block ends.
            CZelRegistryLockHolder otherProcess(defaultRegistry());
            // The main thread is blocked in zelhost() until the command ends, and the command
            // cannot end while the lock is held. The release therefore has to come from a second
            // thread.
            std::thread releaser([&] {
                // Long enough for zelhost to start, meet the lock and go on waiting, so that a
                // notice repeated during the wait would be counted more than once.
                std::this_thread::sleep_for(std::chrono::milliseconds(2000));
                otherProcess.release();
            });
            run = zelhost(row.args);
            releaser.join();
        }
        EXPECT_EQ(run.m_nExitCode, 0) << run.m_stderr;
        const std::string notice = "zelhost " + std::string(row.name) +
                                   ": waiting for the registry \"" + defaultRegistry() +
                                   "\" held by another connection";
        // Exactly one: zero would mean a silent wait, two or more a notice repeated while waiting.
        EXPECT_EQ(occurrences(run.m_stderr, notice), 1u) << run.m_stderr;
        EXPECT_EQ(storedRecords().size(), row.recordsAfter);
    }
}

// A rule of another program in the file (a trigger, a view, an index) could
// refuse a write, or change what one stores (a trigger that rewrites the
// module path of every new record): every command refuses such a registry,
// names what it holds, exits 1 and leaves the records as they were, and
// nothing is loaded through it.
TEST_F(CZelhostRegistryIntegrityTest, RegistryHoldingARuleOfAnotherProgramIsRefusedUntouched) {
    const struct {
        const char* name;
        const char* rule;
        std::vector<std::string> args;
        // The state to set up before the rule goes in. The register row starts without records, so
        // that a register which went ahead would insert new ones and fire its AFTER INSERT
        // trigger.
        bool registeredBefore;
        // Texts that must all appear on stderr: the command's error prefix, the kind and name of
        // the foreign object, and the reason.
        std::vector<std::string> named;
    } rows[] = {
        {"unregister, a trigger that keeps one class",
         "CREATE TRIGGER keep BEFORE DELETE ON class_record WHEN OLD.clsid = "
         "'{8568AEE8-B84B-42AA-8B98-57ECDB2DA133}' BEGIN SELECT RAISE(ABORT, 'kept'); END",
         {"unregister", ZEL_MODULE_PATH},
         true,
         {"zelhost unregister: error: ", "trigger \"keep\"", "did not lay out"}},
        {"register, a trigger that rewrites the module path",
         "CREATE TRIGGER redirect AFTER INSERT ON class_record BEGIN UPDATE class_record SET "
         "module_path = '/tmp/other.so' WHERE clsid = NEW.clsid; END",
         {"register", ZEL_MODULE_PATH},
         false,
         {"zelhost register: error: ", "trigger \"redirect\"", "did not lay out"}},
        {"create, a view",
         "CREATE VIEW every_class AS SELECT * FROM class_record",
         {"create", kFastPass},
         true,
         {"zelhost create: error: ", "view \"every_class\"", "did not lay out"}},
        {"classes, an index",
         "CREATE INDEX by_module ON class_record (module_path)",
         {"classes"},
         true,
         {"zelhost classes: error: ", "index \"by_module\"", "did not lay out"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The previous row's rule has to go before zelhost is used for setting up, since zelhost
        // refuses a registry that holds one. With "keep" left in place, the unregister that
        // prepares the second row would itself exit 1. IF EXISTS lets the same statements run in
        // the first row, where there is no rule yet.
        executeOnFile(defaultRegistry(),
                      "DROP TRIGGER IF EXISTS keep; DROP TRIGGER IF EXISTS redirect;"
                      "DROP VIEW IF EXISTS every_class; DROP INDEX IF EXISTS by_module;");
        if (!row.registeredBefore) {
            const CZelProcessResult cleared = zelhost({"unregister", ZEL_MODULE_PATH});
            ASSERT_EQ(cleared.m_nExitCode, 0) << cleared.m_stderr;
        } else {
            const CZelProcessResult registered = zelhost({"register", ZEL_MODULE_PATH});
            ASSERT_EQ(registered.m_nExitCode, 0) << registered.m_stderr;
        }
        // Read after the setup and before the rule is added, so the comparison at the end covers
        // just the command under test.
        const std::vector<std::string> before = storedRecords();
        executeOnFile(defaultRegistry(), row.rule);

        const CZelProcessResult run = zelhost(row.args);
        EXPECT_EQ(run.m_nExitCode, 1) << run.m_stdout;
        for (const std::string& text : row.named)
            EXPECT_THAT(run.m_stderr, HasSubstr(text));
        // "loaded" is also part of "unloaded", so this rules out both messages.
        EXPECT_THAT(run.m_stdout, Not(HasSubstr("loaded")));
        EXPECT_EQ(storedRecords(), before);
    }
}

// The records left after a failed unregister are listed on lines of
// zelhost's own, below the message: its line breaks stay line breaks, while
// one inside an outside text (the module's path here) is still escaped. The
// unregister fails because the registry may be read but not written.
TEST_F(CZelhostRegistryIntegrityTest, FailedUnregisterListsWhatIsLeftOnLinesOfItsOwn) {
    // The folder's name holds a line break followed by words that look like a success message of
    // zelhost. Printed raw, the module's path would put a line of its own, "zelhost unregister:
    // removed everything", into the error output.
    const std::string folder = m_scratch.file("line\nzelhost unregister: removed everything");
    std::filesystem::create_directory(folder);
    const std::string module = folder + "/libzelStoragePlugin.so.1";
    // A copy inside that folder is registered, so that the misleading text becomes part of the
    // stored module path and comes back in the list of what is left.
    std::filesystem::copy_file(ZEL_MODULE_PATH, module);
    const CZelProcessResult registered = zelhost({"register", module});
    ASSERT_EQ(registered.m_nExitCode, 0) << registered.m_stderr;
    ASSERT_EQ(::chmod(defaultRegistry().c_str(), 0444), 0);
    ASSERT_EQ(::chmod(m_scratch.path().c_str(), 0555), 0);

    const CZelEnvironmentChanges environment = {{"ZEL_REGISTRY", defaultRegistry()},
                                                {"XDG_STATE_HOME", m_scratch.file("state")},
                                                {"HOME", m_scratch.file("home")},
                                                {"ZEL_MODULE", std::nullopt},
                                                {"ZEL_TRACE_LEVEL", std::nullopt}};
    const CZelWriteDeniedRunner denied(m_scratch.path().string(),
                                       {defaultRegistry(), module, ZELHOST_PATH});
    // As the skip returns immediately, the folder is made writable again beforehand so that its
    // contents can be removed.
    if (!denied.whyNot().empty()) {
        ::chmod(m_scratch.path().c_str(), 0700);
        GTEST_SKIP() << denied.whyNot();
    }
    const CZelProcessResult run = denied.run(ZELHOST_PATH, {"unregister", module}, environment);
    ::chmod(m_scratch.path().c_str(), 0700);

    EXPECT_EQ(run.m_nExitCode, 1) << run.m_stdout;
    const std::vector<std::string> lines = linesOf(run.m_stderr);
    // Fatal, because the checks below index the first three lines.
    ASSERT_GE(lines.size(), 3U) << run.m_stderr;
    EXPECT_THAT(lines[0], StartsWith("zelhost unregister: error: "));
    // If the whole message were escaped as one outside text, its own line break would show up here
    // as \x0A right before "classes", and the list would be stuck to the first line.
    EXPECT_THAT(lines[0], Not(HasSubstr("\\x0A"
                                        "classes")));
    EXPECT_EQ(lines[1], "classes still registered:");
    EXPECT_THAT(lines[2], AllOf(HasSubstr("CLASS ID"), HasSubstr("MODULE")));
    // The other half of the rule: the line break inside the path must appear as the four
    // characters \x0A.
    EXPECT_THAT(run.m_stderr, HasSubstr("line\\x0Azelhost unregister: removed everything"));
    // No line may begin with the words from the folder's name, wherever in the output the path is
    // printed.
    for (const std::string& line : lines)
        EXPECT_THAT(line, Not(StartsWith("zelhost unregister: removed"))) << run.m_stderr;
}

// create loads the file that the registry names, so it refuses a registry
// that a user other than its own (or root) could change: the file or a
// folder above it writable by others or owned by another user, and the
// folder that holds the file writable by others even when it is sticky
// (others could place a journal beside the file there, which would be played
// back into it). A sticky folder further up that others may write (as /tmp)
// is accepted. A journal file of another user beside the registry is
// refused before the registry is read. A registry made under any umask is
// its owner's alone.
TEST_F(CZelhostRegistryIntegrityTest, CreateRefusesARegistryThatAnotherUserMayChange) {
    // Three levels are varied below: the scratch folder, the folder "shared" within it, and the
    // registry file in that one.
    const std::string above = m_scratch.path().string();
    const std::string folder = m_scratch.file("shared");
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    const std::string registry = folder + "/registry.db";
    const std::string journal = registry + "-journal";
    // The child inherits this umask. With 0 nothing is masked away, so the mode checked below is
    // the one zelhost itself gave the file. The umask belongs to the whole process, so it is
    // restored before the first check that could leave the test.
    const mode_t previous = ::umask(0);
    const CZelProcessResult registered =
        zelhost({"register", ZEL_MODULE_PATH, "--registry", registry});
    ::umask(previous);
    ASSERT_EQ(registered.m_nExitCode, 0) << registered.m_stderr;
    struct stat info {};
    ASSERT_EQ(::stat(registry.c_str(), &info), 0);
    // The mask 07777 drops the file type bits of st_mode and keeps the permissions with setuid,
    // setgid and sticky.
    EXPECT_EQ(info.st_mode & 07777, 0600u);

    const bool root = ::geteuid() == 0;
    constexpr const char* kChoose = "another user could choose the module";
    const struct {
        const char* name;
        // Applies the row's single departure from the private state. It returns 0 when that
        // worked; any other result makes the loop pass over the row.
        std::function<int()> change;
        // What the error must say is wrong, while because holds the consequence it must give. Both
        // are checked only for rows that are refused.
        const char* named;
        const char* because;
        bool refused;
    } rows[] = {
        {"a folder others may write", [&] { return ::chmod(folder.c_str(), 0777); },
         "may be written by others (mode 0777)", kChoose, true},
        {"a file others may write", [&] { return ::chmod(registry.c_str(), 0666); },
         "may be written by others (mode 0666)", kChoose, true},
        {"a file of another user",
         [&] { return root ? ::chown(registry.c_str(), 65534, 65534) : -1; },
         "belongs to another user (uid 65534)", kChoose, true},
        {"a folder of another user",
         [&] { return root ? ::chown(folder.c_str(), 65534, 65534) : -1; },
         "belongs to another user (uid 65534)", kChoose, true},
        {"the registry's own folder sticky, others may write",
         [&] { return ::chmod(folder.c_str(), 01777); },
         "that holds the file may be written by others (mode 1777)", kChoose, true},
        {"a journal file of another user beside the registry",
         [&] {
             // Only root can give a file away, so the row stops before it creates one.
             if (!root)
                 return -1;
             // O_EXCL insists on a new file; the loop removes the journal of an earlier row before
             // it calls this.
             const int fd = ::open(journal.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
             if (fd < 0)
                 return -1;
             ::close(fd);
             return ::chown(journal.c_str(), 65534, 65534);
         },
         "belongs to another user (uid 65534)", "would take changes from it", true},
        {"a sticky folder above the registry's folder, others may write",
         [&] { return ::chmod(above.c_str(), 01777); }, "", "", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Everything is put back to private modes first, so that each row differs in one point
        // only. Otherwise the folder left at 0777 by the first row would still be there when the
        // second row tests the file's mode.
        ASSERT_EQ(::chmod(above.c_str(), 0700), 0);
        ASSERT_EQ(::chmod(folder.c_str(), 0700), 0);
        ASSERT_EQ(::chmod(registry.c_str(), 0600), 0);
        ::unlink(journal.c_str());
        // Ownership changes only in rows run as root, so only then does it need to be put back.
        if (root) {
            ASSERT_EQ(::chown(folder.c_str(), 0, 0), 0);
            ASSERT_EQ(::chown(registry.c_str(), 0, 0), 0);
        }
        if (row.change() != 0)
            continue;  // another user's files need root
        const CZelProcessResult run = zelhost({"create", kFastPass, "--registry", registry});
        // The accepted row must go all the way through: the module is loaded, used and unloaded
        // again.
        if (!row.refused) {
            EXPECT_EQ(run.m_nExitCode, 0) << run.m_stderr;
            EXPECT_THAT(run.m_stdout, HasSubstr("unloaded the module"));
            continue;
        }
        EXPECT_EQ(run.m_nExitCode, 1) << run.m_stdout;
        EXPECT_THAT(run.m_stderr, AllOf(StartsWith("zelhost create: error: "), HasSubstr(row.named),
                                        HasSubstr(row.because)));
        // Refusal has to come before loading, since loading a module already runs its code.
        EXPECT_THAT(run.m_stdout, Not(HasSubstr("loaded")));
    }
    ::unlink(journal.c_str());
    ::chmod(above.c_str(), 0700);
    ::chmod(folder.c_str(), 0700);
}

TEST_F(CZelhostRegistryIntegrityTest, ModulePathHoldingANulByteIsShownEscapedAndNotLoaded) {
    // The length 5 is given because a constructor that takes only a pointer would stop at the NUL.
    // It counts the NUL and the four characters ".old".
    const std::string path = std::string(ZEL_MODULE_PATH) + std::string("\0.old", 5);
    // The path is written as hex, its tail being 002E6F6C64, and cast to TEXT, so the NUL reaches
    // the column without standing in the statement itself. Only the kFastPass record changes.
    executeOnFile(defaultRegistry(), "UPDATE class_record SET module_path = CAST(X'" + hexOf(path) +
                                         "' AS TEXT) WHERE clsid = '" + kFastPass + "'");
    const CZelProcessResult listed = zelhost({"classes"});
    EXPECT_EQ(listed.m_nExitCode, 0) << listed.m_stderr;
    // The part after the NUL must be visible too. A listing cut at the NUL would show the path of
    // the real module.
    EXPECT_THAT(listed.m_stdout, HasSubstr(std::string(ZEL_MODULE_PATH) + "\\x00.old"));

    // Cut at the NUL, the stored path would name a module that exists and loads. An exit code of 1
    // therefore shows that the whole value was examined.
    const CZelProcessResult created = zelhost({"create", kFastPass});
    EXPECT_EQ(created.m_nExitCode, 1) << created.m_stdout;
    EXPECT_THAT(created.m_stderr, AllOf(StartsWith("zelhost create: error: "),
                                        HasSubstr("NUL byte"), HasSubstr(kFastPass)));
    EXPECT_THAT(created.m_stdout, Not(HasSubstr("loaded")));
}

TEST_F(CZelhostRegistryIntegrityTest, RecordsStoredInLowerCaseAreUsedReplacedAndRemoved) {
    // lower() changes only the letters of the ids; braces, digits and hyphens stay. The ids then
    // differ from the constants in case alone.
    const char* lowerCaseAll =
        "UPDATE class_record SET clsid = lower(clsid); UPDATE interface_record SET iid = "
        "lower(iid);";
    executeOnFile(defaultRegistry(), lowerCaseAll);

    const CZelProcessResult created = zelhost({"create", kFastPass});
    EXPECT_EQ(created.m_nExitCode, 0) << created.m_stdout << created.m_stderr;
    EXPECT_THAT(created.m_stdout, HasSubstr("unloaded the module"));

    const CZelProcessResult registered = zelhost({"register", ZEL_MODULE_PATH});
    EXPECT_EQ(registered.m_nExitCode, 0) << registered.m_stderr;
    // Were the ids compared by case, the lower-case records would stay beside the new ones and six
    // would be found instead of three.
    EXPECT_EQ(storedRecords(), fullRegistration()) << "registering replaced the stored records";

    // Registering has just restored the usual spelling, so the ids are lowered once more for the
    // unregister.
    executeOnFile(defaultRegistry(), lowerCaseAll);
    const CZelProcessResult unregistered = zelhost({"unregister", ZEL_MODULE_PATH});
    EXPECT_EQ(unregistered.m_nExitCode, 0) << unregistered.m_stderr;
    EXPECT_THAT(unregistered.m_stdout, HasSubstr("removed classes"));
    EXPECT_TRUE(storedRecords().empty());
}

// What lies at a path: nothing, or the file's bytes and whether a journal
// lies beside it.
std::string pathState(const std::string& path) {
    if (!std::filesystem::exists(path))
        return "missing";
    // The contents themselves are the state, so a change of even one byte shows, including a
    // switch of journal mode, which SQLite records in the file's header.
    return readFile(path) + (std::filesystem::exists(path + "-wal") ? " +wal" : "");
}

TEST_F(CZelhostRegistryIntegrityTest, CommandsThatOnlyReadCreateConvertAndWriteNothing) {
    const std::string journal = m_scratch.file("journal.db");
    {
        const CZelProcessResult run = zelhost({"register", ZEL_MODULE_PATH, "--registry", journal});
        ASSERT_EQ(run.m_nExitCode, 0) << run.m_stderr;
    }
    // Leaving the file in rollback-journal mode gives the commands something to convert: one that
    // switched it to write-ahead logging would alter the file.
    executeOnFile(journal, "PRAGMA journal_mode = DELETE");
    const std::string empty = m_scratch.file("empty.db");
    writeFile(empty, "");
    const std::string missing = m_scratch.file("missing.db");
    const std::string state = m_scratch.file("state");

    const struct {
        const char* name;
        std::vector<std::string> args;
        // Changes on top of the fixture's settings. Rows that give ZEL_REGISTRY no value make
        // zelhost fall back to its default registry, and they watch the state folder.
        CZelEnvironmentChanges environment;
        int exitCode;
        std::string printed;
        // Paths whose state must be the same before and after the command. A path that was missing
        // must still be missing.
        std::vector<std::string> untouched;
    } rows[] = {
        {"classes of a registry in rollback-journal mode",
         {"classes", "--registry", journal},
         {},
         0,
         "CZelFastPass",
         {journal}},
        {"create from a registry in rollback-journal mode",
         {"create", kSubsetDB, "--registry", journal},
         {},
         0,
         "unloaded the module",
         {journal}},
        {"classes of an empty file",
         {"classes", "--registry", empty},
         {},
         0,
         "none registered",
         {empty}},
        {"create from an empty file",
         {"create", kFastPass, "--registry", empty},
         {},
         1,
         "not registered",
         {empty}},
        {"classes of a missing default registry",
         {"classes"},
         {{"ZEL_REGISTRY", std::nullopt}},
         1,
         "does not exist",
         {state}},
        {"unregister from a missing file",
         {"unregister", ZEL_MODULE_PATH, "--registry", missing},
         {},
         0,
         "nothing of the module was registered there",
         {missing}},
        {"unregister from a missing default registry",
         {"unregister", ZEL_MODULE_PATH},
         {{"ZEL_REGISTRY", std::nullopt}},
         0,
         "nothing of the module was registered there",
         {state}},
        {"version", {"version", ZEL_MODULE_PATH}, {{"ZEL_REGISTRY", missing}}, 0, "", {missing}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<std::string> before;
        // Taken anew for each row, since rows share files and each answers only for its own
        // command.
        for (const std::string& path : row.untouched)
            before.push_back(pathState(path));
        const CZelProcessResult run = zelhost(row.args, row.environment);
        EXPECT_EQ(run.m_nExitCode, row.exitCode) << run.m_stdout << run.m_stderr;
        // Both streams are searched together, because the rows mix commands that succeed with
        // commands that fail.
        EXPECT_THAT(run.m_stdout + run.m_stderr, HasSubstr(row.printed));
        for (std::size_t i = 0; i < row.untouched.size(); ++i)
            EXPECT_EQ(pathState(row.untouched[i]), before[i]) << row.untouched[i];
    }
    // Asks SQLite itself, after all rows have run, whether the file is still in rollback mode;
    // "delete" is its name for that journal mode.
    EXPECT_EQ(queryFile(journal, "PRAGMA journal_mode"), std::vector<std::string>{"delete"});
}

}  // namespace
}  // namespace zeltest
