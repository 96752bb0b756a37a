// The examples' document of objects: read by the reader, with consistent references.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "host/CZelObjectXmlReader.h"

namespace {

using nxzel::host::CZelObjectXmlEntry;
using nxzel::host::CZelObjectXmlReader;

// These tests read the example objects file and check it as data: known classes, exact attribute
// lists and references that lead to existing objects. A first pass gathers the identifiers of each
// class and a second checks each object against them, so a reference may point forward in the
// document. The last test reads the same file from several threads, each with its own reader, and
// compares the counts.
TEST(CZelObjectXmlExamplesTest, ObjectsFileHoldsConsistentRoutersInterfacesLinksAndUsers) {
    const std::vector<CZelObjectXmlEntry> entries =
        CZelObjectXmlReader().readFile(ZEL_EXAMPLES_DIR "/objects.xml");
    std::map<std::string, int> perClass;
    std::map<std::string, std::set<std::string>> idsOf;
    for (const CZelObjectXmlEntry& e : entries) {
        ++perClass[e.object.getClassName()];
        idsOf[e.object.getClassName()].insert(e.object.getId());
    }
    EXPECT_GE(entries.size(), 200u);
    const std::map<std::string, std::vector<std::string>> attributesOf = {
        {"Router", {"name", "vendor", "model", "location", "address"}},
        {"Interface", {"router", "name", "speed", "status", "address"}},
        {"Link", {"from", "to", "bandwidth"}},
        {"User", {"login", "name", "role", "email"}},
    };
    // This has to precede the loop below, whose operator[] inserts a zero for an absent class.
    // With User missing, the size is 3 here but would be 4 after the loop. Equal sizes and counts
    // above zero together mean exactly these four classes.
    EXPECT_EQ(perClass.size(), attributesOf.size());
    for (const auto& [className, names] : attributesOf)
        EXPECT_GT(perClass[className], 0) << className;
    for (const CZelObjectXmlEntry& e : entries) {
        SCOPED_TRACE(e.object.getId());
        const auto names = attributesOf.find(e.object.getClassName());
        // Fatal, because names is dereferenced further down.
        ASSERT_NE(names, attributesOf.end());
        std::vector<std::string> present;
        for (const auto& attribute : e.object.getAttributes())
            present.push_back(attribute.first);
        // Comparing whole vectors catches a missing, an extra and a reordered attribute alike.
        EXPECT_EQ(present, names->second);
        if (e.object.getClassName() == "Interface") {
            const std::string& router = e.object.getAttribute("router");
            EXPECT_TRUE(idsOf["Router"].contains(router));
            // For example, interface eth0 of router-01 must have the identifier if-router-01-eth0.
            EXPECT_EQ(e.object.getId(), "if-" + router + "-" + e.object.getAttribute("name"));
        }
        if (e.object.getClassName() == "Link") {
            EXPECT_TRUE(idsOf["Interface"].contains(e.object.getAttribute("from")));
            EXPECT_TRUE(idsOf["Interface"].contains(e.object.getAttribute("to")));
        }
    }
}

TEST(CZelObjectXmlExamplesTest, SeparateReadersRunOnSeparateThreads) {
    // The first use of the XML library in the process may come from any of
    // them at once.
    constexpr int kThreads = 4;
    // Sized before the threads start, so each writes its own element without a lock or a
    // reallocation; the values are read only after the joins.
    std::vector<std::size_t> counts(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&counts, t] {
            counts[t] = CZelObjectXmlReader().readFile(ZEL_EXAMPLES_DIR "/objects.xml").size();
        });
    for (std::thread& thread : threads)
        thread.join();
    for (std::size_t count : counts)
        EXPECT_EQ(count, counts[0]);
    // Equal counts alone would also hold if each thread had read nothing.
    EXPECT_GT(counts[0], 0u);
}

}  // namespace
