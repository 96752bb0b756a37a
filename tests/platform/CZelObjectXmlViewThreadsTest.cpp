// XML views read from several threads at once: each thread gets every text whole and unmixed.
#include <gtest/gtest.h>

#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "nxzelserverhandlers/CZelFrameworkFactory.h"

namespace {

using nxzel::CZelString;
using nxzel::IZelObject;
using nxzel::IZelObjectXmlView;

// Objects whose texts differ in size and in the road they take (plain,
// escaped, base64, long), so that a buffer shared between threads, or left
// over from another call, shows in a text.
std::vector<nxatlCComPtr<IZelObject>> variedObjects() {
    std::vector<nxatlCComPtr<IZelObject>> objects;
    for (int k = 0; k < 6; ++k) {
        nxatlCComPtr<IZelObject> object =
            nxzel::CreateZelFrameworkObject(CZelString("Class" + std::to_string(k)));
        const int fields = k % 2 == 0 ? 4 : 64;
        for (int i = 0; i < fields; ++i) {
            std::string value = "value " + std::to_string(k) + "/" + std::to_string(i);
            if (k == 2)
                value += " <&> \"quoted\"\r\n";
            if (k == 3)
                value.push_back('\x01');  // base64
            for (int r = 0; k == 4 && i == 0 && r < 30000; ++r)
                value += "x&\xE2\x82\xAC";
            if (k == 5)
                value += "\xF0\x9F\x98\x80";
            object->setField(CZelString("f" + std::to_string(i)), CZelString(value));
        }
        objects.push_back(object);
    }
    return objects;
}

TEST(CZelObjectXmlViewThreadsTest, ViewsReadFromEightThreadsAtOnceGiveEachTextWhole) {
    const std::vector<nxatlCComPtr<IZelObject>> objects = variedObjects();
    std::vector<nxatlCComPtr<IZelObjectXmlView>> views;
    std::vector<std::string> expected;
    for (const nxatlCComPtr<IZelObject>& object : objects) {
        views.push_back(object->getXmlView());
        expected.push_back(views.back()->getXmlText().str());
    }

    constexpr int kThreads = 8;
    constexpr int kRounds = 20;
    std::latch start(kThreads);
    std::vector<int> mismatches(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            start.arrive_and_wait();
            for (int round = 0; round < kRounds; ++round)
                for (std::size_t k = 0; k < views.size(); ++k) {
                    // Each thread walks the views in its own order.
                    const std::size_t i = (k + static_cast<std::size_t>(t)) % views.size();
                    if (views[i]->getXmlText().str() != expected[i])
                        ++mismatches[t];
                }
        });
    for (std::thread& thread : threads)
        thread.join();
    for (int t = 0; t < kThreads; ++t) {
        SCOPED_TRACE("thread " + std::to_string(t));
        EXPECT_EQ(mismatches[t], 0);
    }
}

}  // namespace
