// zelhost get of 1,000,000 objects from SQLite, in each of its forms: peak resident memory of the
// process and the time from its start to the first byte of the output, both goals of their own.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "ZelBenchCheck.h"
#include "ZelBenchObjectDatabase.h"
#include "ZelBenchSqlite.h"
#include "support/CZelScratchFolder.h"

// Runs zelhost get as a child process on a database of a million objects and reports its peak
// memory, time to first output byte and output size. The registered benchmarks differ only in
// format and share exportRuns, which obtains the store, starts one child per iteration and turns
// the last result into counters. The store is built by the first benchmark that needs it and
// reused by the others. The environment declared here is handed on to the child.
extern char** environ;

namespace {

using namespace nxzel;
using namespace nxzel::bench;

constexpr int kObjects = 1000000;

// The store of the program's runs, made once: kObjects routers with four
// attributes of the sizes a router has, written by SQL (a few seconds)
// into a file that the host's own store laid out.
const std::string* exportStore(benchmark::State& state) {
    // Static, so the folder object outlives this call and later benchmarks can use the file.
    static std::unique_ptr<zeltest::CZelScratchFolder> folder;
    static std::string path;
    // path is set only after the fill has committed, so a failed attempt leaves it empty and the
    // next call starts again in a new folder.
    if (!path.empty())
        return &path;
    folder = std::make_unique<zeltest::CZelScratchFolder>();
    const std::string file = (folder->path() / "objects.db").string();
    CZelBenchDatabase db;
    if (!openZelBenchObjectDatabase(state, db, file))
        return nullptr;
    // The recursion counts from 0 to 999999, and the join gives each object four attribute rows.
    // substr(o.id, 8) skips the seven characters of "router-", so router-0000042 gets the name
    // core-0000042. The location holds & and < >, which XML output has to escape.
    const std::string fill =
        "BEGIN;"
        "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < " +
        std::to_string(kObjects - 1) +
        ") INSERT INTO zel_object SELECT printf('router-%07d', i), 'Router' FROM n;"
        "INSERT INTO zel_attribute SELECT o.id, p.position, p.name, p.value || substr(o.id, 8) "
        "FROM zel_object o, (SELECT 0 AS position, 'name' AS name, 'core-' AS value "
        "UNION ALL SELECT 1, 'vendor', 'acme networks ' UNION ALL SELECT 2, 'model', 'r-' "
        "UNION ALL SELECT 3, 'location', 'rack 12 & row <4> ') p;"
        "COMMIT";
    if (!db.execute(state, fill.c_str()))
        return nullptr;
    path = file;
    return &path;
}

// One run of zelhost get: its standard output read through a pipe as it
// comes.
struct CZelExportRun {
    // Stays false on every early return; set only once the child has been waited for.
    bool m_bOk = false;
    double m_firstByteMs = 0;
    std::uint64_t m_nBytes = 0;
    long m_nPeakKiB = 0;
};

// format: get's --format, or "" for its default.
CZelExportRun exportOnce(const std::string& store, const std::string& format) {
    CZelExportRun result;
    int pipeEnds[2];
    // Close-on-exec keeps both original ends out of the child; the copy made on its standard
    // output does not carry the flag.
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0)
        return result;
    std::vector<std::string> words = {ZEL_BENCH_ZELHOST_PATH, "get", "--db", store, "--module",
                                      ZEL_BENCH_MODULE_PATH};
    if (!format.empty())
        words.insert(words.end(), {"--format", format});
    // Points into the strings of words, which must therefore stay unchanged until the spawn.
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // Taken before the spawn, so process creation and program loading count towards the first
    // byte.
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = -1;
    // Returns an error number instead of setting errno, and takes argv[0] as a path without
    // searching PATH.
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeEnds[1]);
    if (rc != 0) {
        ::close(pipeEnds[0]);
        return result;
    }
    std::vector<char> buffer(1 << 16);
    // Reads until end of file, which can only arrive because the parent has closed its own write
    // end. The bytes are counted and dropped.
    for (;;) {
        const ssize_t got = ::read(pipeEnds[0], buffer.data(), buffer.size());
        if (got <= 0)
            break;
        // True only for the first read that delivers data, as the count is raised afterwards.
        if (result.m_nBytes == 0)
            result.m_firstByteMs =
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                    .count();
        result.m_nBytes += static_cast<std::uint64_t>(got);
    }
    ::close(pipeEnds[0]);
    int status = 0;
    struct rusage usage {};
    // Reports the usage of this child alone; RUSAGE_CHILDREN would give the largest of all
    // children so far and mix the formats.
    if (::wait4(pid, &status, 0, &usage) != pid)
        return result;
    result.m_nPeakKiB = usage.ru_maxrss;
    // A child ended by a signal counts as failed, as does a nonzero exit code.
    result.m_bOk = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return result;
}

void exportRuns(benchmark::State& state, const std::string& format) {
    // Called before the timed loop, so building the store is not measured. On null the benchmark
    // has already been marked as skipped.
    const std::string* store = exportStore(state);
    if (!store)
        return;
    CZelExportRun run;
    for (auto _ : state) {
        run = exportOnce(*store, format);
        if (!run.m_bOk) {
            state.SkipWithError("zelhost get failed");
            return;
        }
    }
    // ru_maxrss is in KiB on Linux, so 51200 shows as 50; document_mb below divides by a million
    // bytes instead.
    state.counters["peak_rss_mb"] = static_cast<double>(run.m_nPeakKiB) / 1024.0;
    state.counters["first_byte_ms"] = run.m_firstByteMs;
    state.counters["document_mb"] = static_cast<double>(run.m_nBytes) / 1e6;
    state.counters["objects"] = kObjects;
}

// Each repetition is one child process. Real time is used because the work happens in the child,
// outside this process's own CPU time. The empty format leaves out --format.
BENCHMARK_CAPTURE(exportRuns, xml, std::string())
    ->Name("get-export-1m/sqlite:path")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(3)
    ->UseRealTime();
BENCHMARK_CAPTURE(exportRuns, json, std::string("json"))
    ->Name("get-export-1m/sqlite-json:path")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(3)
    ->UseRealTime();
BENCHMARK_CAPTURE(exportRuns, tsv, std::string("tsv"))
    ->Name("get-export-1m/sqlite-tsv:path")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(3)
    ->UseRealTime();

}  // namespace
