// The registry's shortcut for records in the written form: it holds only while the tables are
// known to hold no identifier text in another form, and a write of another spelling ends it.
#include <gtest/gtest.h>

#include <cctype>
#include <memory>
#include <string>
#include <vector>

#include "support/CZelRegistryTest.h"
#include "support/ZelRegistrySql.h"

namespace zeltest {
namespace {

// A backend used directly, as a program that stores identifier texts of its own may use it:
// it receives texts in any spelling.
class CZelRegistryWrittenFormTest : public CZelRegistryTest {
  protected:
    void SetUp() override {
        std::string error;
        ASSERT_EQ(srvOpenSqliteRegistry(m_file, m_backend, error), S_OK) << error;
    }

    void putClass(const std::string& clsidText, const std::string& modulePath) {
        std::string error;
        EXPECT_EQ(m_backend->putClass({clsidText, "CLSID", "InprocServer", modulePath}, error),
                  S_OK)
            << error;
    }
    void putInterface(const std::string& iidText, const std::string& name) {
        std::string error;
        EXPECT_EQ(m_backend->putInterface({iidText, name}, error), S_OK) << error;
    }
    void begin() {
        std::string error;
        ASSERT_EQ(m_backend->beginTransaction(error), S_OK) << error;
    }
    void commit() {
        std::string error;
        ASSERT_EQ(m_backend->commitTransaction(error), S_OK) << error;
    }

    // Every class record as (identifier text, module path), in the backend's order.
    std::vector<std::pair<std::string, std::string>> classes() {
        std::vector<srvClassRecord> records;
        std::string error;
        EXPECT_EQ(m_backend->listClasses(records, error), S_OK) << error;
        std::vector<std::pair<std::string, std::string>> found;
        for (const srvClassRecord& record : records)
            found.emplace_back(record.clsidText, record.modulePath);
        return found;
    }
    std::vector<std::pair<std::string, std::string>> interfaces() {
        std::vector<srvInterfaceRecord> records;
        std::string error;
        EXPECT_EQ(m_backend->listInterfaces(records, error), S_OK) << error;
        std::vector<std::pair<std::string, std::string>> found;
        for (const srvInterfaceRecord& record : records)
            found.emplace_back(record.iidText, record.name);
        return found;
    }

    const std::string m_file = m_scratch.file("registry.db");
    std::shared_ptr<IsrvRegistryBackend> m_backend;
};

std::string lowerCase(std::string text) {
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The backend has proven the tables to hold written forms only, then stores a record in another
// spelling itself. The data version that the proof was taken at says nothing about that write
// (inside a transaction it has not even changed), so the next write of the same identifier in the
// written form must still replace the other spelling.
TEST_F(CZelRegistryWrittenFormTest, WriteOfAnotherSpellingEndsTheShortcut) {
    const struct {
        const char* name;
        bool inTransaction;
        bool interfaceRecord;
    } rows[] = {
        {"class records, each write on its own", false, false},
        {"class records, inside one transaction", true, false},
        {"interface records, each write on its own", false, true},
        {"interface records, inside one transaction", true, true},
    };
    const std::string written = guidText(kClassA);
    const std::string other = lowerCase(written);
    const std::string proven = guidText(kClassB);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        executeOnFile(m_file, "DELETE FROM class_record; DELETE FROM interface_record;");
        std::string error;
        ASSERT_EQ(srvOpenSqliteRegistry(m_file, m_backend, error), S_OK) << error;
        auto put = [&](const std::string& text, const std::string& value) {
            if (row.interfaceRecord)
                putInterface(text, value);
            else
                putClass(text, value);
        };
        // Two written-form writes: the first proves the tables, the second takes the shortcut.
        put(proven, "/proven.so");
        put(proven, "/proven.so");
        if (row.inTransaction)
            begin();
        put(other, "/other-spelling.so");
        put(written, "/written.so");
        if (row.inTransaction)
            commit();
        const std::vector<std::pair<std::string, std::string>> expected = {
            {proven, "/proven.so"}, {written, "/written.so"}};
        EXPECT_EQ(row.interfaceRecord ? interfaces() : classes(), expected)
            << "the record stored in another spelling is replaced";
        // And the file agrees, for any other reader.
        EXPECT_EQ(queryFile(m_file, row.interfaceRecord ? "SELECT count(*) FROM interface_record"
                                                        : "SELECT count(*) FROM class_record"),
                  std::vector<std::string>{"2"});
    }
}

// The written form has upper-case hex digits; a text with any lower-case one of the six is
// another spelling, each letter on its own.
TEST_F(CZelRegistryWrittenFormTest, EveryLowerCaseHexDigitIsAnotherSpelling) {
    const std::string proven = guidText(kClassB);
    for (const char letter : std::string("abcdef")) {
        SCOPED_TRACE(std::string("hex digit ") + letter);
        executeOnFile(m_file, "DELETE FROM class_record; DELETE FROM interface_record;");
        std::string error;
        ASSERT_EQ(srvOpenSqliteRegistry(m_file, m_backend, error), S_OK) << error;
        const std::string prefix = "{00000000-0000-0000-0000-00000000000";
        const std::string other = prefix + letter + "}";
        const std::string written =
            prefix + static_cast<char>(std::toupper(static_cast<unsigned char>(letter))) + "}";
        putClass(proven, "/proven.so");
        putClass(proven, "/proven.so");
        putClass(other, "/other-spelling.so");
        putClass(written, "/written.so");
        const std::vector<std::pair<std::string, std::string>> expected = {{written, "/written.so"},
                                                                           {proven, "/proven.so"}};
        EXPECT_EQ(classes(), expected);

        putInterface(proven, "IProven");
        putInterface(proven, "IProven");
        putInterface(other, "IOtherSpelling");
        putInterface(written, "IWritten");
        const std::vector<std::pair<std::string, std::string>> expectedNames = {
            {written, "IWritten"}, {proven, "IProven"}};
        EXPECT_EQ(interfaces(), expectedNames);
    }
}

}  // namespace
}  // namespace zeltest
