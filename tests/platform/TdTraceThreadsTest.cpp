// Trace lines written from many threads at once.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tavo/TdTrace.h"

namespace {

// Eight threads each trace 100 long lines, and the collected output is then parsed to show that no
// line was broken up by another. The fixture installs an empty sink for each test and puts the
// previous one back afterwards. One test captures what the default sink wrote to stderr, the other
// what a custom sink gathered; both share the same writer and checker.
constexpr int kThreads = 8;
constexpr int kLinesPerThread = 100;

// Longer than the kernel's atomic pipe write, so a line written in pieces
// would show.
std::string payloadOf(int thread) {
    // Thread 0 repeats 'a' and thread 7 repeats 'h', so a foreign piece inside a line shows up as
    // a wrong letter.
    return std::string(6000, static_cast<char>('a' + thread));
}

void writeLinesFromThreads() {
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t] {
            const std::string payload = payloadOf(t);
            for (int i = 0; i < kLinesPerThread; ++i)
                tderrorFunc("T", 1, 0, "%d %s", t, payload.c_str());
        });
    for (std::thread& thread : threads)
        thread.join();
}

// Every line must be one whole line of one thread; returns lines per thread.
std::map<int, int> wholeLinesPerThread(const std::string& output, const std::string& prefix) {
    std::map<int, int> counts;
    std::istringstream in(output);
    std::string line;
    while (std::getline(in, line)) {
        EXPECT_EQ(line.compare(0, prefix.size(), prefix), 0) << line.substr(0, 40);
        if (line.size() <= prefix.size())
            continue;
        // Reads a single digit, which holds only while kThreads is at most 10: '3' - '0' gives 3.
        int t = line[prefix.size()] - '0';
        EXPECT_EQ(line, prefix + std::to_string(t) + " " + payloadOf(t)) << "interleaved line";
        ++counts[t];
    }
    return counts;
}

class TdTraceThreadsTest : public testing::Test {
  protected:
    void SetUp() override { m_savedSink = TdSetTraceSink(TdTraceSink()); }
    void TearDown() override { TdSetTraceSink(m_savedSink); }

  private:
    TdTraceSink m_savedSink;
};

TEST_F(TdTraceThreadsTest, DefaultSinkNeverInterleavesLines) {
    testing::internal::CaptureStderr();
    writeLinesFromThreads();
    const std::string output = testing::internal::GetCapturedStderr();
    std::map<int, int> counts = wholeLinesPerThread(output, "[T:1] ");
    ASSERT_EQ(counts.size(), static_cast<std::size_t>(kThreads));
    for (const auto& [thread, lines] : counts)
        EXPECT_EQ(lines, kLinesPerThread) << thread;
}

TEST_F(TdTraceThreadsTest, CustomSinkIsCalledForOneLineAtATime) {
    std::string all;  // deliberately unguarded: the trace functions serialise the calls
    TdSetTraceSink([&all](const char*, int, const char* text) {
        // Copying byte by byte and yielding at offsets 0, 1000 and so on up to 6000 gives another
        // thread the chance to cut in if two calls could overlap.
        for (const char* p = text; *p; ++p) {
            all += *p;
            if ((p - text) % 1000 == 0)
                std::this_thread::yield();
        }
        all += '\n';
    });
    writeLinesFromThreads();
    // The sink refers to the local string, so it has to be replaced before that string goes out of
    // scope; TearDown would run too late.
    TdSetTraceSink(TdTraceSink());
    std::map<int, int> counts = wholeLinesPerThread(all, "");
    ASSERT_EQ(counts.size(), static_cast<std::size_t>(kThreads));
    for (const auto& [thread, lines] : counts)
        EXPECT_EQ(lines, kLinesPerThread) << thread;
}

}  // namespace
