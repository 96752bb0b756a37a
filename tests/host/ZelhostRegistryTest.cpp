// zelhost register, unregister, classes and create run as a program against scratch registries.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "nxsrvis/srvRegistry.h"
#include "support/CZelhostTest.h"
#include "support/ZelFileBytes.h"
#include "support/ZelModuleIds.h"

namespace zeltest {
namespace {

using ::testing::AllOf;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

// The registry file's class records, read in this process.
std::vector<srvClassRecord> classRecordsIn(const std::string& file) {
    // The registry calls below take no handle, so the open registry is state of this process and
    // the calls must come in the order open, list, reset. The checks are EXPECT_ because ASSERT_
    // cannot be used in a function that returns a value: after a failed call the function still
    // resets and returns whatever records it has.
    std::vector<srvClassRecord> records;
    EXPECT_EQ(srvOpenRegistry(file), S_OK) << srvGetLastRegistryError();
    EXPECT_EQ(srvListClassRecords(records), S_OK) << srvGetLastRegistryError();
    // Without the reset, the registry of one file would stay open in this process while the test
    // goes on to another file or starts zelhost again.
    srvResetRegistry();
    return records;
}

// Writes one class record into the registry file directly, as another
// program might have left it.
void writeClassRecord(const std::string& file, const std::string& clsid,
                      const std::string& modulePath) {
    // ASSERT_ returns from this helper only. A failed write is recorded as a failure of the test,
    // but the calling test body goes on.
    srvHKEY key = nullptr;
    ASSERT_EQ(srvOpenRegistry(file), S_OK) << srvGetLastRegistryError();
    ASSERT_EQ(srvGetNXCOMRootRegistryKey(key), S_OK);
    // The path is stored as given, which lets a test record what zelhost register would not: a
    // relative path, or a library that is not a component module.
    ASSERT_EQ(srvRegisterCLSID(key, SRV_CLSID_REGISTRY_PATH, SRV_INPROC_SERVER, modulePath, clsid),
              S_OK)
        << srvGetLastRegistryError();
    srvResetRegistry();
}

// The printed table row of one class: its identifier, its name and its module.
::testing::Matcher<std::vector<std::string>> hasClassRow(const std::string& clsid,
                                                         const std::string& name,
                                                         const std::string& module) {
    // One and the same line must meet all three conditions. The two spaces on both sides of the
    // name make it a whole column, so a longer name that merely contains it does not match. The
    // module must end the line: a row that ends in "  [file missing]" matches only when the caller
    // passes that text as part of the module.
    return Contains(AllOf(StartsWith("  " + clsid + "  "), HasSubstr("  " + name + "  "),
                          ::testing::EndsWith("  " + module)));
}

// Registers through the zelhost program rather than through the registry library, so the tests
// start from the state that a real run of the command leaves.
class CZelhostRegistryTest : public CZelhostTest {
  protected:
    // As in any void helper, ASSERT_ ends only this function. When registering fails, the calling
    // test still runs on, and its later failures follow from this one.
    void registerModule(const std::vector<std::string>& extra = {}) {
        std::vector<std::string> args = {"register", ZEL_MODULE_PATH};
        args.insert(args.end(), extra.begin(), extra.end());
        const CZelProcessResult run = zelhost(args);
        ASSERT_EQ(run.m_nExitCode, 0) << run.m_stderr;
    }
};

// Both rows go through the same steps, once with the registry taken from the environment and once
// with --registry: register, read the records in this process, then list them with the program.
TEST_F(CZelhostRegistryTest, RegisterRecordsBothClassesWithTheAbsoluteModulePath) {
    // A relative path with a "." in it, as a person might type it.
    const std::filesystem::path relative =
        std::filesystem::path(".") / std::filesystem::relative(ZEL_MODULE_PATH);
    // The expected path is worked out by text alone. With /b/t as the working directory and the
    // module at /b/lib/m.so, the relative path is ./../lib/m.so, the joined one
    // /b/t/./../lib/m.so, and the normal form /b/lib/m.so. This relies on zelhost running in the
    // working directory of the test.
    const std::string absolute = (std::filesystem::current_path() / relative).lexically_normal();
    const std::string other = m_scratch.file("other.db");
    const struct {
        const char* name;
        std::vector<std::string> registryOption;
        std::string file;
    } rows[] = {
        {"default registry from ZEL_REGISTRY", {}, defaultRegistry()},
        {"--registry", {"--registry", other}, other},
    };
    // The row for the default registry has to come first, because the check after the loop counts
    // the records that it left there.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<std::string> args = {"register", relative.string()};
        args.insert(args.end(), row.registryOption.begin(), row.registryOption.end());
        const CZelProcessResult registered = zelhost(args);
        ASSERT_EQ(registered.m_nExitCode, 0) << registered.m_stderr;
        EXPECT_THAT(registered.m_stdout,
                    StartsWith("registered " + absolute + " in the registry " + row.file));

        // ElementsAre fixes number and order as well as content: exactly these two records, the
        // subset class first. A third record or a path left relative fails here.
        EXPECT_THAT(classRecordsIn(row.file),
                    ElementsAre(srvClassRecord{kSubsetDB, "CLSID", "InprocServer", absolute},
                                srvClassRecord{kFastPass, "CLSID", "InprocServer", absolute}));

        // The listing gets the same registry option as the registration, so the second row reads
        // other.db and not the default registry.
        std::vector<std::string> listArgs = {"classes"};
        listArgs.insert(listArgs.end(), row.registryOption.begin(), row.registryOption.end());
        const CZelProcessResult listed = zelhost(listArgs);
        ASSERT_EQ(listed.m_nExitCode, 0) << listed.m_stderr;
        // Split into lines, the output can be compared a whole line at a time: the registry line
        // must hold the path and nothing after it.
        const std::vector<std::string> lines = linesOf(listed.m_stdout);
        EXPECT_THAT(lines, Contains("registry " + row.file));
        EXPECT_THAT(lines, hasClassRow(kFastPass, "CZelFastPass", absolute));
        EXPECT_THAT(lines, hasClassRow(kSubsetDB, "CZelSubsetDBObject", absolute));
        EXPECT_THAT(lines, Contains("  " + kPluginInterface + "  IZelObjectStoragePlugin"));
    }
    // The first row put two records here, and there must still be two after the second row has
    // written to other.db.
    EXPECT_EQ(classRecordsIn(defaultRegistry()).size(), 2u)
        << "--registry leaves the default registry alone";
}

// Three runs build on each other: the first removes the records, the listing shows that none are
// left, and the repeated unregister finds nothing to do.
TEST_F(CZelhostRegistryTest, UnregisterRemovesWhatRegisterRecorded) {
    registerModule();

    const CZelProcessResult unregistered = zelhost({"unregister", ZEL_MODULE_PATH});
    ASSERT_EQ(unregistered.m_nExitCode, 0) << unregistered.m_stderr;
    // Unregister prints what it removed in the same row layout that classes uses, so the same
    // matcher serves for both.
    const std::vector<std::string> removed = linesOf(unregistered.m_stdout);
    EXPECT_THAT(removed, hasClassRow(kFastPass, "CZelFastPass", ZEL_MODULE_PATH));
    EXPECT_THAT(removed, hasClassRow(kSubsetDB, "CZelSubsetDBObject", ZEL_MODULE_PATH));
    EXPECT_THAT(removed, Contains("  " + kPluginInterface + "  IZelObjectStoragePlugin"));

    // The registry file still exists but holds no classes, which is a success with a "none
    // registered" text. A registry file that does not exist is an error instead, as the test of
    // failing registry commands expects.
    const CZelProcessResult listed = zelhost({"classes"});
    ASSERT_EQ(listed.m_nExitCode, 0) << listed.m_stderr;
    EXPECT_THAT(linesOf(listed.m_stdout), AllOf(Contains("classes: none registered"),
                                                Contains("interface names: none registered")));

    // Unregistering twice is no error: the second run exits with 0 and only says that there was
    // nothing to remove.
    const CZelProcessResult again = zelhost({"unregister", ZEL_MODULE_PATH});
    EXPECT_EQ(again.m_nExitCode, 0) << again.m_stderr;
    EXPECT_THAT(again.m_stdout, HasSubstr("nothing of the module was registered there"));
}

// The module's unregistration walk removes its classes whatever file they are
// recorded under, so unregistering another copy of the module would remove
// the registration of the one in use.
TEST_F(CZelhostRegistryTest, UnregisterOfAnotherFileThanTheRegisteredOneNeedsForce) {
    // The copy has the same content but is a different file, while the symbolic link is another
    // name of the registered file. The rows tell the two apart: the copy is refused without
    // --force, the link is accepted.
    const std::string copy = m_scratch.file("copy/libzelStoragePlugin.so");
    std::filesystem::create_directories(m_scratch.file("copy"));
    std::filesystem::copy_file(ZEL_MODULE_PATH, copy);
    const std::string link = m_scratch.file("link.so");
    std::filesystem::create_symlink(ZEL_MODULE_PATH, link);
    const struct {
        const char* name;
        std::vector<std::string> args;
        int exitCode;
        std::vector<std::string> named;  // on standard error when refused, else standard output
        std::size_t recordsLeft;
    } rows[] = {
        {"another copy is refused, naming the registered file",
         {"unregister", copy},
         1,
         {"zelhost unregister: error: ", "registered from " + std::string(ZEL_MODULE_PATH),
          "not from " + copy, "nothing was removed", "--force"},
         2},
        {"another copy with --force",
         {"unregister", copy, "--force"},
         0,
         {"unregistered " + copy, "removed classes:"},
         0},
        {"another name of the registered file",
         {"unregister", link},
         0,
         {"unregistered " + link, "removed classes:"},
         0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row starts from a registered module, whatever the row before left behind. The
        // refused row leaves two records, and registering again over them must not add more; the
        // --force row leaves none.
        registerModule();
        const CZelProcessResult run = zelhost(row.args);
        EXPECT_EQ(run.m_nExitCode, row.exitCode) << run.m_stdout << run.m_stderr;
        for (const std::string& text : row.named)
            EXPECT_THAT(row.exitCode == 0 ? run.m_stdout : run.m_stderr, HasSubstr(text));
        // Counting the records in the file itself shows what really happened to them, apart from
        // what the command printed: 2 after the refusal, 0 after a removal.
        EXPECT_EQ(classRecordsIn(defaultRegistry()).size(), row.recordsLeft);
    }
}

TEST_F(CZelhostRegistryTest, ClassThatIsNotRegisteredSaysHowToRegisterIt) {
    // Registering and then unregistering leaves a registry file without the class. With no file at
    // all, create would fail because the registry does not exist, and the advice for a missing
    // class would not be reached.
    registerModule();
    ASSERT_EQ(zelhost({"unregister", ZEL_MODULE_PATH}).m_nExitCode, 0);
    const CZelProcessResult run = zelhost({"create", kFastPass});
    EXPECT_EQ(run.m_nExitCode, 1) << run.m_stdout;
    EXPECT_THAT(run.m_stderr, AllOf(HasSubstr("not registered"), HasSubstr("zelhost register")));
}

TEST_F(CZelhostRegistryTest, CreateMakesAPluginFromItsClassIdAndRunsOneRound) {
    registerModule();
    // The identifiers are spelt out here, one with upper-case and one with lower-case hexadecimal
    // digits, so create has to accept both spellings.
    const struct {
        const char* clsid;
        const char* name;
    } rows[] = {
        {"{8568AEE8-B84B-42AA-8B98-57ECDB2DA133}", "CZelFastPass"},
        {"{4f8c78c5-99c6-4b0c-9116-d9396b84c2b2}", "CZelSubsetDBObject"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Trace level 3 makes the plugin write the "[ZEL:3]" lines checked below. They go to
        // standard error, so the exact comparison of standard output is not disturbed.
        const CZelProcessResult run = zelhost({"create", row.clsid, "--trace", "3"});
        ASSERT_EQ(run.m_nExitCode, 0) << run.m_stdout << run.m_stderr;
        // The ten lines must be the whole output, in this order. The order is the life of a
        // plugin: load the module, get the factory, create the object, store, read and delete one
        // object, release, and only then ask whether the module can be unloaded and unload it.
        // ZEL_MODULE_PATH joins the neighbouring text at compile time, so it has to be a string
        // literal.
        EXPECT_THAT(linesOf(run.m_stdout),
                    ElementsAre(HasSubstr(std::string("(") + row.name +
                                          ") is registered with the module " ZEL_MODULE_PATH),
                                "loaded " ZEL_MODULE_PATH, "nxDllGetClassObject -> S_OK",
                                "CreateInstance(no outer object, IZelObjectStoragePlugin) -> S_OK",
                                StartsWith("setZelFramework("),
                                "updateObject Router edge-1 -> S_OK; the store holds 1 object",
                                AllOf(StartsWith("getObject Router edge-1 -> S_OK: <object"),
                                      HasSubstr("edge-1.lab")),
                                "deleteObject Router edge-1 -> S_OK; the store is empty",
                                "released the plugin and its factory; nxDllCanUnloadNow -> S_OK",
                                "unloaded the module"));
        // The name appears twice because a constructor is called like its class, as in "[ZEL:3]
        // CZelFastPass::CZelFastPass-->c'tor".
        EXPECT_THAT(run.m_stderr,
                    HasSubstr(std::string("[ZEL:3] ") + row.name + "::" + row.name + "-->c'tor"));
        EXPECT_THAT(run.m_stderr,
                    HasSubstr(std::string("[ZEL:3] ") + row.name + "::getObject-->Enter"));
    }
}

TEST_F(CZelhostRegistryTest, CreateFailuresNameWhatFailed) {
    registerModule();
    // A module that was registered and has gone since.
    const std::string gone = m_scratch.file("gone/libzelStoragePlugin.so");
    // The copy must exist while it is registered, since register refuses a missing file. It is
    // deleted only afterwards, which leaves a record that points to nothing.
    std::filesystem::create_directories(m_scratch.file("gone"));
    std::filesystem::copy_file(ZEL_MODULE_PATH, gone);
    const std::string goneRegistry = m_scratch.file("gone.db");
    {
        const CZelProcessResult run = zelhost({"register", gone, "--registry", goneRegistry});
        ASSERT_EQ(run.m_nExitCode, 0) << run.m_stderr;
    }
    std::filesystem::remove(gone);
    // Listing does not fail over a missing module file: the row is still printed, with a mark
    // after the path. The mark is passed as part of the module because the matcher wants it at the
    // end of the line.
    const CZelProcessResult listed = zelhost({"classes", "--registry", goneRegistry});
    EXPECT_THAT(linesOf(listed.m_stdout),
                hasClassRow(kFastPass, "CZelFastPass", gone + "  [file missing]"));

    // One registry holds three records, each wrong in its own way: a library without the module's
    // entry points, a relative path, and a class that the real module does not know. They have
    // different class identifiers, so one file serves three rows.
    const std::string odd = m_scratch.file("odd.db");
    const std::string unknownToModule = "{00000000-0000-0000-0000-0000000000AA}";
    writeClassRecord(odd, kFastPass, ZEL_OTHER_LIBRARY_PATH);
    writeClassRecord(odd, kSubsetDB, "libzelStoragePlugin.so");
    writeClassRecord(odd, unknownToModule, ZEL_MODULE_PATH);
    const std::string notRegistry = m_scratch.file("not-a-registry.db");
    writeFile(notRegistry, "these bytes are not a registry");

    const struct {
        const char* name;
        std::vector<std::string> args;
        std::vector<std::string> named;
    } rows[] = {
        {"unknown class id",
         {"create", "{00000000-0000-0000-0000-000000000001}"},
         {"{00000000-0000-0000-0000-000000000001}", "not registered", defaultRegistry()}},
        {"registered module file no longer exists",
         {"create", kFastPass, "--registry", goneRegistry},
         {kFastPass, gone, "No such file or directory", goneRegistry}},
        {"registered file is not a component module",
         {"create", kFastPass, "--registry", odd},
         {kFastPass, ZEL_OTHER_LIBRARY_PATH, "nxDllGetClassObject", "undefined symbol"}},
        {"registered path is relative",
         {"create", kSubsetDB, "--registry", odd},
         {kSubsetDB, "'libzelStoragePlugin.so'", "not absolute"}},
        {"registered module does not have the class",
         {"create", unknownToModule, "--registry", odd},
         {unknownToModule, "nxDllGetClassObject", "CLASS_E_CLASSNOTAVAILABLE"}},
        {"registry file is not a registry",
         {"create", kFastPass, "--registry", notRegistry},
         {notRegistry, "not a registry"}},
        {"registry file does not exist",
         {"create", kFastPass, "--registry", m_scratch.file("missing.db")},
         {m_scratch.file("missing.db"), "does not exist"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const CZelProcessResult run = zelhost(row.args);
        EXPECT_EQ(run.m_nExitCode, 1) << run.m_stdout;
        // The error must be the very first thing on standard error, with no other output before
        // it.
        EXPECT_THAT(run.m_stderr, StartsWith("zelhost create: error: "));
        for (const std::string& text : row.named)
            EXPECT_THAT(run.m_stderr, HasSubstr(text));
        // No row may get as far as a class object. The row with the class unknown to the module
        // comes closest: the module is loaded and asked, and answers CLASS_E_CLASSNOTAVAILABLE.
        EXPECT_THAT(run.m_stdout, Not(HasSubstr("nxDllGetClassObject -> S_OK")));
    }
    // Checked after all rows, so that opening the file as a registry is shown to have neither
    // overwritten nor emptied it.
    EXPECT_EQ(readFile(notRegistry), "these bytes are not a registry");
    EXPECT_FALSE(std::filesystem::exists(m_scratch.file("missing.db")))
        << "a command that only reads leaves no empty registry behind";
}

TEST_F(CZelhostRegistryTest, RegistryCommandFailuresExitWithOneAndKeepTheRegistry) {
    const std::string notRegistry = m_scratch.file("not-a-registry.db");
    writeFile(notRegistry, "these bytes are not a registry");
    const std::string missingModule = m_scratch.file("missing/libzelStoragePlugin.so");
    // The folder is never made, so no registry file can be created in it.
    const std::string unopenable = m_scratch.file("no-such-folder/registry.db");
    // The last row expects that the default registry does not exist, although the first two rows
    // tried to register into it. It therefore also checks that a failed register leaves no
    // registry file, and it has to stay after them.
    const struct {
        const char* name;
        std::vector<std::string> args;
        // Changes to the environment for this row alone. Only the row with the unopenable registry
        // sets ZEL_REGISTRY; the others leave it empty and keep the fixture's default.
        CZelEnvironmentChanges environment;
        std::vector<std::string> named;
    } rows[] = {
        {"register a missing module file",
         {"register", missingModule},
         {},
         {"zelhost register: error: ", missingModule, "No such file or directory"}},
        {"register a library that is not a component module",
         {"register", ZEL_OTHER_LIBRARY_PATH},
         {},
         {"zelhost register: error: ", ZEL_OTHER_LIBRARY_PATH, "nxDllRegisterServer"}},
        {"register into a file that is not a registry",
         {"register", ZEL_MODULE_PATH, "--registry", notRegistry},
         {},
         {"zelhost register: error: ", notRegistry, "not a registry"}},
        {"register into a registry that cannot be created",
         {"register", ZEL_MODULE_PATH},
         {{"ZEL_REGISTRY", unopenable}},
         {"zelhost register: error: ", unopenable}},
        {"unregister from a file that is not a registry",
         {"unregister", ZEL_MODULE_PATH, "--registry", notRegistry},
         {},
         {"zelhost unregister: error: ", notRegistry, "not a registry"}},
        {"classes of a file that is not a registry",
         {"classes", "--registry", notRegistry},
         {},
         {"zelhost classes: error: ", notRegistry, "not a registry"}},
        {"classes before anything was registered",
         {"classes"},
         {},
         {"zelhost classes: error: ", defaultRegistry(), "does not exist"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const CZelProcessResult run = zelhost(row.args, row.environment);
        EXPECT_EQ(run.m_nExitCode, 1) << run.m_stdout;
        for (const std::string& text : row.named)
            EXPECT_THAT(run.m_stderr, HasSubstr(text));
    }
    EXPECT_EQ(readFile(notRegistry), "these bytes are not a registry");
}

TEST_F(CZelhostRegistryTest, CommandLineMistakesAreNamedAndExitWithTwo) {
    // Some rows differ from valid input in one detail. The last group of
    // "{8568AEE8-B84B-42AA-8B98-57ECDB2DA13}" has 11 digits instead of 12. The row with
    // /nonexistent/lib.so expects the complaint about --registry, so the options must be checked
    // before the module file is opened.
    const struct {
        std::vector<std::string> args;
        const char* message;
    } rows[] = {
        {{"register"}, "zelhost register: name the module file MODULE"},
        {{"register", ""}, "zelhost register: MODULE is empty"},
        {{"register", ZEL_MODULE_PATH, "second"}, "unexpected argument 'second'"},
        {{"register", "/nonexistent/lib.so", "--registry", ""},
         "option --registry needs a file path"},
        {{"register", ZEL_MODULE_PATH, "--registry"}, "option --registry needs a value"},
        {{"unregister"}, "zelhost unregister: name the module file MODULE"},
        {{"unregister", ZEL_MODULE_PATH, "--quiet=yes"}, "option --quiet takes no value"},
        {{"classes", "extra"}, "unexpected argument 'extra'"},
        {{"classes", "--format", "xml"}, "option --format takes text, tsv or json, not 'xml'"},
        {{"create"}, "zelhost create: name the class identifier CLSID"},
        {{"create", "CZelFastPass"}, "'CZelFastPass' is not a class identifier"},
        {{"create", "{8568AEE8-B84B-42AA-8B98-57ECDB2DA13}"}, "is not a class identifier"},
        {{"create", kFastPass, "--trace", "x"}, "--trace needs a whole number from 0 to 9"},
        {{"version", "a.so", "b.so"}, "zelhost version: unexpected argument 'b.so'"},
        {{"version", ZEL_MODULE_PATH, "--format", "json"}, "unknown option '--format'"},
        {{"help", "classes", "more"}, "unexpected argument 'more'"},
    };
    for (const auto& row : rows)
        expectCommandLineMistake(row.args, row.message);
    // Several rows name a real module or class and no usable registry option, so a command that
    // opened its registry before checking its arguments could leave the default file behind.
    EXPECT_FALSE(std::filesystem::exists(defaultRegistry())) << "no mistake opens a registry";
}

TEST_F(CZelhostRegistryTest, HelpShowsTheRegistryCommands) {
    const CZelProcessResult run = zelhost({"help"});
    ASSERT_EQ(run.m_nExitCode, 0);
    // The line break and two spaces before each name make sure that it begins a line of the
    // command list and is not just a word in some sentence.
    EXPECT_THAT(run.m_stdout, AllOf(HasSubstr("\n  register "), HasSubstr("\n  unregister "),
                                    HasSubstr("\n  classes "), HasSubstr("\n  create "),
                                    HasSubstr("\n  version "), HasSubstr("--registry PATH"),
                                    HasSubstr("$ZEL_REGISTRY")));
    struct CZelUsage {
        const char* m_szCommand;
        const char* m_szUsage;
    };
    // These are only the beginnings of the help texts, so a usage line may go on with further
    // options without failing the test.
    const CZelUsage usages[] = {
        {"register", "usage: zelhost register MODULE [--registry PATH]"},
        {"unregister", "usage: zelhost unregister MODULE [--registry PATH]"},
        {"classes", "usage: zelhost classes [--registry PATH]"},
        {"create", "usage: zelhost create CLSID [--module PATH] [--db PATH] [--registry PATH]"},
        {"version", "usage: zelhost version [MODULE]"},
    };
    for (const CZelUsage& usage : usages) {
        SCOPED_TRACE(usage.m_szCommand);
        const CZelProcessResult help = zelhost({"help", usage.m_szCommand});
        ASSERT_EQ(help.m_nExitCode, 0);
        // "--trace N" is in none of the beginnings above, and "--registry PATH" is not in the one
        // for version, so the help of each command has to name these options further on.
        EXPECT_THAT(help.m_stdout, AllOf(StartsWith(usage.m_szUsage), HasSubstr("--registry PATH"),
                                         HasSubstr("--trace N")));
    }
}

}  // namespace
}  // namespace zeltest
