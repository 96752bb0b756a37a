// Registering, looking up and unregistering classes and interface names in a registry file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/CZelRegistryTest.h"

namespace zeltest {
namespace {

using CZelRegistryRoundTripTest = CZelRegistryTest;

// The location values as the module asks for them before each class registration.
struct CZelLocation {
    std::string inprocServer;
    std::string clsidPath;
    // Stays null if the call that fills it fails, and registration rejects a null key.
    srvHKEY rootKey = nullptr;
};

// Asking for the root key opens the default registry when none is open, so calling this is enough
// to start a test. The other two values are texts that registration takes back as arguments.
CZelLocation location() {
    CZelLocation where;
    EXPECT_EQ(srvGetNXCOMInprocServer(where.inprocServer), S_OK);
    EXPECT_EQ(srvGetNXCOMClsidRegistryPath(where.clsidPath), S_OK);
    EXPECT_EQ(srvGetNXCOMRootRegistryKey(where.rootKey), S_OK) << srvGetLastRegistryError();
    return where;
}

// Module path and class identifier are both plain text, so swapping them would still compile;
// srvRegisterCLSID takes the module path first and the identifier last.
nxRESULT registerClass(const CZelLocation& where, const tag_nxGUID& clsid,
                       const std::string& modulePath) {
    return srvRegisterCLSID(where.rootKey, where.clsidPath, where.inprocServer, modulePath,
                            guidText(clsid));
}

nxRESULT unregisterClass(const CZelLocation& where, const tag_nxGUID& clsid) {
    return srvUnregisterCLSID(where.rootKey, where.clsidPath, where.inprocServer, guidText(clsid));
}

// A failed listing is recorded but the vector is still returned, so an empty result means an empty
// registry only when the expectation held.
std::vector<srvClassRecord> classRecords() {
    std::vector<srvClassRecord> records;
    EXPECT_EQ(srvListClassRecords(records), S_OK) << srvGetLastRegistryError();
    return records;
}

std::vector<srvInterfaceRecord> interfaceRecords() {
    std::vector<srvInterfaceRecord> records;
    EXPECT_EQ(srvListInterfaceRecords(records), S_OK) << srvGetLastRegistryError();
    return records;
}

// Follows one class through its whole life while a second one stays registered, so that a removal
// touching too much would show.
TEST_F(CZelRegistryRoundTripTest, RegisteredClassIsFoundUntilUnregistered) {
    CZelLocation where = location();
    ASSERT_EQ(registerClass(where, kClassA, "/opt/zel/libA.so"), S_OK) << srvGetLastRegistryError();
    ASSERT_EQ(registerClass(where, kClassB, "/opt/zel/libB.so"), S_OK);

    std::string path;
    EXPECT_EQ(srvLookupModulePath(guidText(kClassA), path), S_OK);
    EXPECT_EQ(path, "/opt/zel/libA.so");
    // Class B comes first although it was registered second: listings are ordered by identifier
    // text, not by time of registration.
    std::vector<srvClassRecord> expected = {
        {guidText(kClassB), where.clsidPath, where.inprocServer, "/opt/zel/libB.so"},
        {guidText(kClassA), where.clsidPath, where.inprocServer, "/opt/zel/libA.so"}};
    EXPECT_EQ(classRecords(), expected);

    EXPECT_EQ(unregisterClass(where, kClassA), S_OK);
    EXPECT_EQ(unregisterClass(where, kClassA), S_FALSE) << "absent record: success, S_FALSE";
    // Filled with a marker because a failed lookup must leave the caller's string alone, neither
    // clearing it nor leaving the old path in it.
    path = "untouched";
    EXPECT_EQ(srvLookupModulePath(guidText(kClassA), path), SRV_E_NOT_REGISTERED);
    EXPECT_EQ(path, "untouched");
    EXPECT_NE(srvGetLastRegistryError().find(guidText(kClassA)), std::string::npos)
        << srvGetLastRegistryError();
    // expected[0] is class B, the one record that must survive removing A.
    EXPECT_EQ(classRecords(), (std::vector<srvClassRecord>{expected[0]}));
}

TEST_F(CZelRegistryRoundTripTest, InterfaceNameIsRecordedReplacedAndRemoved) {
    ASSERT_EQ(srvRegisterIIDName(kInterface, "IOld"), S_OK) << srvGetLastRegistryError();
    ASSERT_EQ(srvRegisterIIDName(kInterface, "IZelObjectStoragePlugin"), S_OK);
    // Comparing the whole list also catches a replacement that left the old name behind as a
    // second record.
    EXPECT_EQ(interfaceRecords(),
              (std::vector<srvInterfaceRecord>{{guidText(kInterface), "IZelObjectStoragePlugin"}}));

    EXPECT_EQ(srvUnregisterIIDName(kInterface), S_OK);
    EXPECT_EQ(srvUnregisterIIDName(kInterface), S_FALSE);
    EXPECT_TRUE(interfaceRecords().empty());
}

TEST_F(CZelRegistryRoundTripTest, RegisteringAgainReplacesTheModulePath) {
    CZelLocation where = location();
    ASSERT_EQ(registerClass(where, kClassA, "/old/libA.so"), S_OK);
    ASSERT_EQ(registerClass(where, kClassA, "/new/libA.so"), S_OK);
    std::vector<srvClassRecord> records = classRecords();
    // Fatal, because records[0] below would be out of range on an empty list.
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].modulePath, "/new/libA.so");
}

TEST_F(CZelRegistryRoundTripTest, RecordsSurviveClosingAndReopeningTheFile) {
    CZelLocation where = location();
    ASSERT_EQ(registerClass(where, kClassA, "/opt/zel/libA.so"), S_OK);
    ASSERT_EQ(srvRegisterIIDName(kInterface, "IZelObjectStoragePlugin"), S_OK);
    // Drops the open registry so that the results below can come only from the file.
    srvResetRegistry();

    // default.db is the file the fixture's default registry uses, the same one location() opened,
    // now named explicitly.
    ASSERT_EQ(srvOpenRegistry(m_scratch.file("default.db")), S_OK) << srvGetLastRegistryError();
    std::string path;
    EXPECT_EQ(srvLookupModulePath(guidText(kClassA), path), S_OK);
    EXPECT_EQ(path, "/opt/zel/libA.so");
    EXPECT_EQ(interfaceRecords().size(), 1u);
}

TEST_F(CZelRegistryRoundTripTest, IdentifierTextsAreKeptInOneFormWhateverTheirCase) {
    CZelLocation where = location();
    // The same identifier in lower case. It must lead to the same record as guidText's form in the
    // lookup, the listing and the removal below.
    std::string lower = guidText(kClassA);
    std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
    ASSERT_EQ(
        srvRegisterCLSID(where.rootKey, where.clsidPath, where.inprocServer, "/libA.so", lower),
        S_OK);

    std::string path;
    EXPECT_EQ(srvLookupModulePath(guidText(kClassA), path), S_OK);
    EXPECT_EQ(path, "/libA.so");
    ASSERT_EQ(classRecords().size(), 1u);
    // The listing gives the one standard form, not the spelling that was passed in.
    EXPECT_EQ(classRecords()[0].clsidText, guidText(kClassA));
    EXPECT_EQ(
        srvUnregisterCLSID(where.rootKey, where.clsidPath, where.inprocServer, guidText(kClassA)),
        S_OK);
}

// Texts that break naive quoting or length assumptions, each read back from
// the file after the registry has been closed.
TEST_F(CZelRegistryRoundTripTest, TextsAreStoredAndReadBackExactly) {
    struct CZelCase {
        const char* name;
        std::string text;
    };
    // Each text is used both as a module path and as an interface name, so both tables are
    // covered. NUL is absent because registration refuses it.
    const std::vector<CZelCase> cases = {
        {"double and single quotes", R"(/opt/"zel"/it's/lib.so)"},
        {"statement injection", "/x'); DELETE FROM class_record; --"},
        {"semicolons", "/opt/zel;rm -rf;/lib.so"},
        {"spaces and tabs", "/Program Files/zel plugin/\tlib .so "},
        {"utf-8 text", "/opt/z\xC3\xA9l/\xE6\x8F\x92\xE4\xBB\xB6/lib.so"},
        {"bytes that are not utf-8", "/opt/\xFF\xFE\x80\xC0/lib.so"},
        {"backslashes and percent signs", "C:\\zel\\%s%n\\lib.dll"},
        {"line feeds", "/opt/zel\n/lib.so\r\n"},
        {"4 KiB", "/" + std::string(4095, 'p')},
        {"64 KiB of every byte but NUL",
         [] {
             std::string text;
             // Each pass adds the 255 byte values from 1 to 255. After 257 passes the text has
             // 65,535 bytes, one short of the limit, so a 258th pass runs and the final length is
             // 65,790.
             while (text.size() < 65536) {
                 for (int c = 1; c < 256; ++c)
                     text.push_back(static_cast<char>(c));
             }
             return text;
         }()},
    };
    for (const CZelCase& row : cases) {
        SCOPED_TRACE(row.name);
        CZelLocation where = location();
        // Every row registers the same class and interface in the same file, replacing the
        // previous row's texts, which is why exactly one record of each kind is expected below.
        ASSERT_EQ(registerClass(where, kClassA, row.text), S_OK) << srvGetLastRegistryError();
        ASSERT_EQ(srvRegisterIIDName(kInterface, row.text), S_OK) << srvGetLastRegistryError();
        // With nothing open, the lookup below opens the default file again and reads the text from
        // disk.
        srvResetRegistry();

        std::string path;
        EXPECT_EQ(srvLookupModulePath(guidText(kClassA), path), S_OK);
        EXPECT_EQ(path, row.text);
        std::vector<srvClassRecord> classes = classRecords();
        ASSERT_EQ(classes.size(), 1u);
        EXPECT_EQ(classes[0].modulePath, row.text);
        std::vector<srvInterfaceRecord> interfaces = interfaceRecords();
        ASSERT_EQ(interfaces.size(), 1u);
        EXPECT_EQ(interfaces[0].name, row.text);
    }
}

TEST_F(CZelRegistryRoundTripTest, MalformedArgumentsAreRejectedAndStoreNothing) {
    CZelLocation where = location();
    const std::string clsid = guidText(kClassA);
    int notAKey = 0;
    // A non-null pointer that no registry handed out: the key has to be recognised, not merely
    // tested for null.
    srvHKEY foreignKey = reinterpret_cast<srvHKEY>(&notAKey);
    struct CZelCase {
        const char* name;
        // The call is held back until the loop runs it, so its result and message can be examined
        // before another call changes them.
        std::function<nxRESULT()> call;
    };
    const std::vector<CZelCase> cases = {
        {"null root key",
         [&] {
             return srvRegisterCLSID(nullptr, where.clsidPath, where.inprocServer, "/l", clsid);
         }},
        {"root key not handed out",
         [&] {
             return srvRegisterCLSID(foreignKey, where.clsidPath, where.inprocServer, "/l", clsid);
         }},
        {"empty class path",
         [&] { return srvRegisterCLSID(where.rootKey, "", where.inprocServer, "/l", clsid); }},
        {"empty server entry",
         [&] { return srvRegisterCLSID(where.rootKey, where.clsidPath, "", "/l", clsid); }},
        {"empty module path",
         [&] {
             return srvRegisterCLSID(where.rootKey, where.clsidPath, where.inprocServer, "", clsid);
         }},
        {"NUL inside the module path",
         [&] {
             // The explicit length of 8 keeps the NUL and the three characters after it; built
             // from the literal alone, the string would stop at "/lib". The interface name row
             // does the same with a length of 3.
             return srvRegisterCLSID(where.rootKey, where.clsidPath, where.inprocServer,
                                     std::string("/lib\0.so", 8), clsid);
         }},
        {"class text without braces",
         [&] {
             // The full text has 38 characters including its braces, so taking 36 from position 1
             // leaves a correct identifier that lacks only the braces.
             return srvRegisterCLSID(where.rootKey, where.clsidPath, where.inprocServer, "/l",
                                     clsid.substr(1, 36));
         }},
        {"class text that is a path",
         [&] {
             return srvRegisterCLSID(where.rootKey, where.clsidPath, where.inprocServer, "/l",
                                     "../../etc/passwd");
         }},
        {"unregister with null key",
         [&] { return srvUnregisterCLSID(nullptr, where.clsidPath, where.inprocServer, clsid); }},
        {"unregister with empty class text",
         [&] {
             return srvUnregisterCLSID(where.rootKey, where.clsidPath, where.inprocServer, "");
         }},
        {"empty interface name", [&] { return srvRegisterIIDName(kInterface, ""); }},
        {"NUL inside the interface name",
         [&] { return srvRegisterIIDName(kInterface, std::string("I\0x", 3)); }},
        {"lookup of a text that is not an identifier",
         [&] {
             // The output goes to a local string because only the result code matters in this row.
             std::string path;
             return srvLookupModulePath("{not-an-identifier}", path);
         }},
    };
    for (const CZelCase& row : cases) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.call(), E_INVALIDARG);
        // Must come before the listing, because a successful call clears the message, as the next
        // lines confirm.
        EXPECT_FALSE(srvGetLastRegistryError().empty());
        EXPECT_TRUE(classRecords().empty());
        EXPECT_TRUE(srvGetLastRegistryError().empty()) << "a call that succeeds clears the message";
        // The rows share one registry, so a record stored wrongly by one of them would also fail
        // those after it.
        EXPECT_TRUE(interfaceRecords().empty());
    }
}

// Opening another registry ends the life of keys from the one before. Such a key must not fall
// through to the registry now open, nor to the file it came from.
TEST_F(CZelRegistryRoundTripTest, KeyOfAClosedRegistryIsRefusedAndWritesNowhere) {
    srvHKEY oldKey = openRootKey();
    ASSERT_EQ(srvOpenRegistry(m_scratch.file("other.db")), S_OK) << srvGetLastRegistryError();

    // A key that was once valid gets its own code, SRV_E_KEY_CLOSED, while a pointer never handed
    // out gets E_INVALIDARG.
    EXPECT_EQ(srvRegisterCLSID(oldKey, SRV_CLSID_REGISTRY_PATH, SRV_INPROC_SERVER, "/l",
                               guidText(kClassA)),
              SRV_E_KEY_CLOSED);
    EXPECT_FALSE(srvGetLastRegistryError().empty());
    EXPECT_EQ(
        srvUnregisterCLSID(oldKey, SRV_CLSID_REGISTRY_PATH, SRV_INPROC_SERVER, guidText(kClassA)),
        SRV_E_KEY_CLOSED);
    EXPECT_TRUE(classRecords().empty());

    srvHKEY newKey = openRootKey();
    // If the new registry reused the old key's value, the stale key would pass as valid and write
    // into the wrong file.
    EXPECT_NE(newKey, oldKey);
    EXPECT_EQ(srvRegisterCLSID(newKey, SRV_CLSID_REGISTRY_PATH, SRV_INPROC_SERVER, "/l",
                               guidText(kClassA)),
              S_OK);
    // The first file has to be opened again to see that the refused calls did not reach it;
    // other.db was already listed as empty above.
    srvResetRegistry();
    ASSERT_EQ(srvOpenRegistry(m_scratch.file("default.db")), S_OK);
    EXPECT_TRUE(classRecords().empty()) << "the first registry received nothing";
}

TEST_F(CZelRegistryRoundTripTest, RelativePathsThatLookLikeSpecialNamesAreOrdinaryFiles) {
    // Relative names are taken against the current folder, so the test runs
    // in the scratch folder.
    struct CZelFolderGuard {
        // The current folder belongs to the whole process, so it is saved here and put back by the
        // destructor, even when a fatal assertion leaves the test early.
        std::filesystem::path m_before = std::filesystem::current_path();
        ~CZelFolderGuard() { std::filesystem::current_path(m_before); }
    } folderGuard;
    // Has to follow the guard, which would otherwise save the scratch folder as the place to
    // return to.
    std::filesystem::current_path(m_scratch.path());
    // SQLite can read these as something other than plain file names: ":memory:" is a database
    // without a file, and a "file:" prefix can mark a URI whose mode=memory also avoids the disk.
    // Records would then vanish on closing.
    const char* const names[] = {":memory:", "file:plain.db", "file:reg.db?mode=memory"};
    for (const char* name : names) {
        SCOPED_TRACE(name);
        ASSERT_EQ(srvOpenRegistry(name), S_OK) << srvGetLastRegistryError();
        std::string where;
        EXPECT_EQ(srvGetRegistryLocation(where), S_OK);
        // The location is reported exactly as it was given, not turned into a full path.
        EXPECT_EQ(where, name);
        EXPECT_EQ(srvRegisterIIDName(kInterface, name), S_OK) << srvGetLastRegistryError();
        srvResetRegistry();

        EXPECT_TRUE(std::filesystem::is_regular_file(m_scratch.file(name)))
            << "the records went to the file of that name";
        // Opened through the scratch path, the name no longer begins with the special text, so
        // finding the record here proves it reached the ordinary file.
        ASSERT_EQ(srvOpenRegistry(m_scratch.file(name)), S_OK) << srvGetLastRegistryError();
        EXPECT_EQ(interfaceRecords(),
                  (std::vector<srvInterfaceRecord>{{guidText(kInterface), name}}));
        srvResetRegistry();
    }
}

TEST_F(CZelRegistryRoundTripTest, DefaultRegistryFileFollowsTheEnvironment) {
    const std::string home = m_scratch.file("home");
    const std::string state = m_scratch.file("xdg-state");
    struct CZelCase {
        const char* name;
        // An optional separates a variable that is not set (nullopt) from one set to an empty
        // text; the second row needs that difference.
        std::optional<std::string> registry;
        std::optional<std::string> stateHome;
        std::string expected;
    };
    // Rows run from the strongest source to the weakest. With the registry variable empty, for
    // example, the state folder decides and gives xdg-state/zel/registry.db; a relative state
    // folder is passed over in favour of the home folder.
    const std::vector<CZelCase> cases = {
        {"registry variable wins", m_scratch.file("named.db"), state, m_scratch.file("named.db")},
        {"empty registry variable is ignored", "", state, state + "/zel/registry.db"},
        {"state folder variable", std::nullopt, state, state + "/zel/registry.db"},
        {"relative state folder is ignored", std::nullopt, "relative/state",
         home + "/.local/state/zel/registry.db"},
        {"home folder by default", std::nullopt, std::nullopt,
         home + "/.local/state/zel/registry.db"},
    };
    // Lives outside the loop because every row uses the same home, a folder inside the scratch
    // area.
    CZelEnvironmentGuard homeVariable("HOME", home);
    for (const CZelCase& row : cases) {
        SCOPED_TRACE(row.name);
        CZelEnvironmentGuard registryVariable("ZEL_REGISTRY", row.registry);
        CZelEnvironmentGuard stateVariable("XDG_STATE_HOME", row.stateHome);
        // Nothing may be open from an earlier call, so that the registration below picks its file
        // from this row's variables.
        srvResetRegistry();

        std::string path;
        EXPECT_EQ(srvGetDefaultRegistryPath(path), S_OK);
        EXPECT_EQ(path, row.expected);
        // This first use opens the default file, creating the folders above it where they do not
        // exist yet.
        ASSERT_EQ(srvRegisterIIDName(kInterface, "IZelObjectStoragePlugin"), S_OK)
            << srvGetLastRegistryError();
        std::string where;
        EXPECT_EQ(srvGetRegistryLocation(where), S_OK);
        EXPECT_EQ(where, row.expected);
        EXPECT_TRUE(std::filesystem::is_regular_file(row.expected));
        srvResetRegistry();
    }
    struct stat info {};
    // This folder was created by the rows that resolve to the state folder. The mask 0777 removes
    // the file type bits, leaving permissions to compare with 0700: full access for the owner,
    // none for group or others.
    ASSERT_EQ(::stat((state + "/zel").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u) << "the state folder is private to the user";
}

}  // namespace
}  // namespace zeltest
