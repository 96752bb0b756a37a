// The object service's reads on the built module and a scratch SQLite file: get in each form, one
// object and its field through the plugin, the database's description, and a database that is
// not there.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/CZelObjectDatabaseOpen.h"
#include "host/CZelObjectJson.h"
#include "host/CZelObjectService.h"
#include "host/CZelObjectTsv.h"
#include "host/CZelObjectXmlReader.h"
#include "host/CZelTextForms.h"
#include "support/CZelObjectServiceFixture.h"
#include "support/ZelServiceFailures.h"

namespace zeltest {
namespace {

using namespace nxzel::host;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Pair;

// Two routers, one with a value that is not UTF-8 and holds a tab and an
// escape sequence, and a user without attributes.
constexpr const char* kSeed =
    "<objects>\n"
    "<object class=\"Router\"><meta name=\"id\">r1</meta><field name=\"name\">core-1</field>"
    "<field name=\"note\" encoding=\"base64\">YQliG1sybf8=</field></object>\n"
    "<object class=\"User\"><meta name=\"id\">u1</meta></object>\n"
    "<object class=\"Router\"><meta name=\"id\">r2</meta><field name=\"name\">core-2</field>"
    "</object>\n"
    "</objects>\n";

class CQuietObserver : public IZelObjectObserver {};

// The objects of a JSON array that get wrote.
std::vector<veskx::CObj> fromJson(const std::string& text) {
    std::vector<veskx::CObj> objects;
    for (const nlohmann::json& element : nlohmann::json::parse(text))
        objects.push_back(zelParseObjectJson(element.dump(), "get"));
    return objects;
}

// The objects of TSV lines that get wrote after the header line.
std::vector<veskx::CObj> fromTsv(const std::string& text) {
    std::vector<veskx::CObj> objects;
    std::istringstream in(text);
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line + "\n", kZelObjectTsvHeader);
    while (std::getline(in, line)) {
        std::vector<std::string> fields;
        std::size_t start = 0;
        for (std::size_t tab = line.find('\t'); tab != std::string::npos;
             start = tab + 1, tab = line.find('\t', start))
            fields.push_back(*zelTsvFieldText(line.substr(start, tab - start)));
        fields.push_back(*zelTsvFieldText(line.substr(start)));
        EXPECT_EQ(fields.size(), 4U) << line;
        if (objects.empty() || objects.back().getId() != fields[0])
            objects.emplace_back(fields[1], fields[0]);
        if (!fields[2].empty())
            objects.back().setAttribute(fields[2], fields[3]);
    }
    return objects;
}

class CZelObjectServiceReadsTest : public CZelObjectServiceFixture {
  protected:
    void SetUp() override {
        CQuietObserver quiet;
        m_service.put(settings(), CZelPutSource::text(kSeed, "seed"), {}, quiet);
    }

    // The stored objects in class order, read through a connection of the
    // test's own.
    std::vector<veskx::CObj> stored() const {
        CZelObjectDatabaseOptions options;
        options.m_open = EZelDatabaseOpen::eReadOnly;
        return openZelObjectDatabase(m_path, options)->readObjects();
    }
};

// The JSON and TSV forms carry every object byte for byte, through either
// plugin, and each reader of the form takes them back.
TEST_F(CZelObjectServiceReadsTest, GetWritesEachFormThatItsReaderTakesBack) {
    const std::vector<veskx::CObj> expected = stored();
    ASSERT_EQ(expected.size(), 3U);
    ASSERT_EQ(expected[0].getAttribute("note"), "a\tb\x1b[2m\xff");
    for (const EZelStoragePlugin plugin :
         {EZelStoragePlugin::eFastPass, EZelStoragePlugin::eSubset}) {
        for (const EZelObjectFormat format : {EZelObjectFormat::eJson, EZelObjectFormat::eTsv}) {
            SCOPED_TRACE(std::string(plugin == EZelStoragePlugin::eSubset ? "subset" : "fastpass") +
                         (format == EZelObjectFormat::eJson ? ", json" : ", tsv"));
            CZelGetRequest request;
            request.m_eFormat = format;
            std::ostringstream out;
            CQuietObserver observer;
            m_service.get(settings(plugin), request, out, "out", observer);
            EXPECT_EQ(out.str().find('\x1b'), std::string::npos) << "a raw escape byte";
            EXPECT_EQ(format == EZelObjectFormat::eJson ? fromJson(out.str()) : fromTsv(out.str()),
                      expected);

            // Identifiers named keep their order, each once.
            request.m_ids = {"u1", "r1", "u1"};
            std::ostringstream named;
            m_service.get(settings(plugin), request, named, "out", observer);
            const std::vector<veskx::CObj> back =
                format == EZelObjectFormat::eJson ? fromJson(named.str()) : fromTsv(named.str());
            EXPECT_EQ(back, (std::vector<veskx::CObj>{expected[2], expected[0]}));
        }
    }
}

// A list of identifiers that names none writes an empty form, not every
// object; one that names an object not stored writes nothing at all.
TEST_F(CZelObjectServiceReadsTest, GetOfNoNamedObjectWritesAnEmptyFormAndOfAMissingOneNothing) {
    const struct {
        EZelObjectFormat m_eFormat;
        std::string m_empty;
    } rows[] = {
        {EZelObjectFormat::eXml,
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<objects>\n</objects>\n"},
        {EZelObjectFormat::eJson, "[]\n"},
        {EZelObjectFormat::eTsv, std::string(kZelObjectTsvHeader)},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.m_empty);
        CZelGetRequest request;
        request.m_eFormat = row.m_eFormat;
        request.m_bNamedOnly = true;
        std::ostringstream out;
        CQuietObserver observer;
        m_service.get(settings(), request, out, "out", observer);
        EXPECT_EQ(out.str(), row.m_empty);

        request.m_ids = {"r1", "gone"};
        std::ostringstream none;
        std::string message;
        EXPECT_EQ(zelServiceFailureOf(
                      [&] { m_service.get(settings(), request, none, "out", observer); }, &message),
                  EZelServiceFailure::eNotFound);
        EXPECT_EQ(none.str(), "");

        // A stream that refuses the form is the output's failure.
        request.m_ids = {"r1"};
        std::ostringstream broken;
        broken.setstate(std::ios_base::badbit);
        EXPECT_EQ(
            zelServiceFailureOf(
                [&] { m_service.get(settings(), request, broken, "out", observer); }, &message),
            EZelServiceFailure::eOutputFailure);
    }
}

TEST_F(CZelObjectServiceReadsTest, GetObjectGivesWhatThePluginReadAndItsFieldsByName) {
    const std::vector<veskx::CObj> expected = stored();
    for (const EZelStoragePlugin plugin :
         {EZelStoragePlugin::eFastPass, EZelStoragePlugin::eSubset}) {
        const veskx::CObj r1 = m_service.getObject(settings(plugin), "r1", std::nullopt);
        EXPECT_EQ(r1, expected[0]);
        EXPECT_EQ(zelObjectField(r1, "note"), "a\tb\x1b[2m\xff");
        EXPECT_EQ(m_service.getObject(settings(plugin), "u1", std::string("User")), expected[2]);
    }
    const veskx::CObj r1 = m_service.getObject(settings(), "r1", std::nullopt);
    std::string message;
    const struct {
        const char* m_szName;
        std::function<void()> m_call;
        const char* m_szMessage;
    } rows[] = {
        {"a field the object lacks", [&] { (void)zelObjectField(r1, "vendor"); },
         "the object Router \"r1\" has no field \"vendor\""},
        {"an object not stored",
         [&] { (void)m_service.getObject(settings(), "gone", std::nullopt); },
         "no object \"gone\""},
        {"an object of another class",
         [&] { (void)m_service.getObject(settings(), "r1", std::string("User")); },
         "no object \"r1\" of class User"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.m_szName);
        EXPECT_EQ(zelServiceFailureOf(row.m_call, &message), EZelServiceFailure::eNotFound);
        EXPECT_THAT(message, HasSubstr(row.m_szMessage));
    }
}

TEST_F(CZelObjectServiceReadsTest, DescribeTellsTheEngineLayoutAndObjectsPerClass) {
    const CZelDatabaseDescription description = m_service.describe(settings());
    EXPECT_EQ(description.m_engine, "sqlite");
    EXPECT_GT(description.m_nLayoutVersion, 0);
    EXPECT_EQ(description.m_nObjects, 3U);
    EXPECT_THAT(description.m_objectsPerClass, ElementsAre(Pair("Router", 2U), Pair("User", 1U)));
}

// Every read of a database that is not there is eNotFound, and none makes a
// file; a file that is not a database is a store failure.
TEST_F(CZelObjectServiceReadsTest, ReadsOfADatabaseThatIsNotThereAreNotFoundAndMakeNothing) {
    CZelServiceSettings missing = settings();
    missing.m_database = m_scratch.file("missing.db");
    CZelServiceSettings notADatabase = settings();
    notADatabase.m_database = m_scratch.file("text.db");
    std::ofstream(notADatabase.m_database) << "this is no database, but a text of some length";
    CQuietObserver observer;
    std::ostringstream out;
    const std::vector<std::pair<const char*, std::function<void(const CZelServiceSettings&)>>>
        calls = {
            {"describe", [&](const CZelServiceSettings& s) { m_service.describe(s); }},
            {"count", [&](const CZelServiceSettings& s) { m_service.count(s, {}); }},
            {"list page", [&](const CZelServiceSettings& s) { m_service.listPage(s, {}); }},
            {"get",
             [&](const CZelServiceSettings& s) { m_service.get(s, {}, out, "out", observer); }},
            {"get object",
             [&](const CZelServiceSettings& s) { m_service.getObject(s, "r1", std::nullopt); }},
        };
    for (const auto& [name, call] : calls) {
        SCOPED_TRACE(name);
        std::string message;
        EXPECT_EQ(zelServiceFailureOf([&] { call(missing); }, &message),
                  EZelServiceFailure::eNotFound);
        EXPECT_THAT(message, HasSubstr("does not exist"));
        EXPECT_FALSE(std::filesystem::exists(missing.m_database));
        EXPECT_EQ(zelServiceFailureOf([&] { call(notADatabase); }, &message),
                  EZelServiceFailure::eStoreFailure);
    }
    EXPECT_EQ(out.str(), "");
}

}  // namespace
}  // namespace zeltest
