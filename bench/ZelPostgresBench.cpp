// The host's put then get of 100,000 objects on a PostgreSQL server of its own, beside raw libpq
// (pipelined inserts, and COPY into the empty store) and a select of the same rows with the same
// XML written and parsed; and the host's put of them into a database in use beside the same put
// into a new one.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <libpq-fe.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/CZelObjectXmlReader.h"
#include "host/CZelObjectXmlWriter.h"
#include "host/CZelPostgresObjectDatabase.h"
#include "nxzelclient/CZelException.h"
#include "support/CZelPostgresCluster.h"

#ifndef ZELHOST_PATH
#error "ZELHOST_PATH must name the built zelhost"
#endif

extern char** environ;

namespace {

// Each object carries three fields, so the floor's select must bring back 100,000 x 3 = 300,000
// rows.
constexpr int kObjects = 100000;

// The cluster and the document of the benchmarks, made once.
struct CZelBenchSetup {
    zeltest::CZelPostgresCluster m_cluster;
    std::string m_folder;
    std::string m_input;
    std::string m_output;
    // A document of a few objects: the first put into a database in use.
    std::string m_small;

    CZelBenchSetup() {
        if (!m_cluster.started())
            return;
        m_folder = m_cluster.socketFolder();
        m_input = m_folder + "/objects.xml";
        m_output = m_folder + "/out.xml";
        std::ofstream file(m_input);
        file << "<objects>\n";
        for (int n = 0; n < kObjects; ++n) {
            const std::string id = "u" + std::to_string(n);
            file << "<object class=\"User\"><meta name=\"id\">" << id
                 << "</meta><field name=\"login\">" << id << "</field><field name=\"name\">user "
                 << n << "</field><field name=\"role\">operator</field></object>\n";
        }
        file << "</objects>\n";
        m_small = m_folder + "/small.xml";
        std::ofstream small(m_small);
        small << "<objects>\n";
        for (int n = 0; n < 5; ++n)
            small << "<object class=\"Router\"><meta name=\"id\">r" << n
                  << "</meta><field name=\"name\">router " << n
                  << "</field><field name=\"site\">east</field></object>\n";
        small << "</objects>\n";
    }
};

// The static is built on the first call, so the server starts when a benchmark first needs it and
// not at program load. Later runs share the same server and input document.
CZelBenchSetup& setup() {
    static CZelBenchSetup instance;
    return instance;
}

// A fresh, laid out database for one run; "" when it cannot be had.
std::string freshDatabase(const std::string& name, std::string& error) {
    CZelBenchSetup& bench = setup();
    if (!bench.m_cluster.started()) {
        error = "no PostgreSQL server could be started: " + bench.m_cluster.failure();
        return "";
    }
    // The name goes into the SQL unquoted, so it has to be a plain identifier. Dropping first lets
    // repetitions reuse one name.
    error = bench.m_cluster.execute("postgres", "DROP DATABASE IF EXISTS " + name);
    // CREATE DATABASE cannot run inside a transaction block, and statements sent in one string
    // share one, so the drop and the create go out separately. An empty error text means success.
    if (error.empty())
        error = bench.m_cluster.execute("postgres", "CREATE DATABASE " + name);
    if (!error.empty())
        return "";
    const std::string uri = bench.m_cluster.uri(name);
    // The opened database is discarded at once; opening it is what lays out the tables that the
    // floor then fills directly.
    try {
        nxzel::host::openZelPostgresObjectDatabase(uri);
    } catch (const nxzel::CZelException& e) {
        error = e.getMessage();
        return "";
    }
    return uri;
}

// Runs zelhost with args, standard output to the file out; its exit code.
int zelhost(std::vector<std::string> args, const std::string& out) {
    // posix_spawn does not search PATH, so the first argument doubles as the file to run and has
    // to be a usable path.
    args.insert(args.begin(), ZELHOST_PATH);
    std::vector<char*> argv;
    // The pointers lead into the strings of args, which must not grow or change from here until
    // the spawn. The null after them ends the list.
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child reads nothing from standard input, and its standard output replaces whatever the
    // out file held. Standard error is not redirected, so its messages still appear beside the
    // benchmark's.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns the error number itself, and after a failure pid names no child to wait
    // for.
    if (rc != 0)
        return -1;
    int status = 0;
    // A signal can interrupt waitpid before the child has ended, so the wait is repeated until it
    // yields the child's status.
    while (waitpid(pid, &status, 0) < 0) {
    }
    // A child ended by a signal has no exit code and gives -1, as a failed spawn does; the callers
    // just test for nonzero.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A fresh, laid out database for one run of the host's path, or "" with the
// run skipped.
std::string freshDatabase(benchmark::State& state, const std::string& name) {
    std::string error;
    std::string uri = freshDatabase(name, error);
    if (uri.empty())
        state.SkipWithError(error.c_str());
    return uri;
}

// zelhost put of the document into uri through the fast-pass plugin; false
// with the run skipped when it fails.
bool putDocument(benchmark::State& state, const std::string& uri) {
    const CZelBenchSetup& bench = setup();
    if (zelhost({"put", bench.m_input, "--db", uri, "--plugin", "fastpass"},
                bench.m_folder + "/put.txt") == 0)
        return true;
    state.SkipWithError("zelhost put failed");
    return false;
}

// Opening at the end makes the read position equal to the size. A file that cannot be opened gives
// -1.
std::int64_t fileSize(const std::string& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    return static_cast<std::int64_t>(in.tellg());
}

// The host's path: zelhost put of the document (one transaction, each object
// through the fast-pass plugin), then zelhost get of every object into a
// document.
void BM_PutGetPath(benchmark::State& state) {
    CZelBenchSetup& bench = setup();
    for (auto _ : state) {
        state.PauseTiming();
        const std::string uri = freshDatabase(state, "bench_path");
        if (uri.empty())
            return;
        state.ResumeTiming();
        if (!putDocument(state, uri))
            return;
        if (zelhost({"get", "--db", uri, "--plugin", "fastpass"}, bench.m_output) != 0) {
            state.SkipWithError("zelhost get failed");
            return;
        }
        benchmark::ClobberMemory();
    }
    state.counters["bytes"] = static_cast<double>(fileSize(bench.m_output));
}

struct CResultFree {
    void operator()(PGresult* result) const { PQclear(result); }
};
using CResult = std::unique_ptr<PGresult, CResultFree>;

// PQresultStatus reports a null result as a fatal error, so running out of memory counts as
// failure here too.
bool commandOk(PGconn* conn, const char* sql) {
    CResult result(PQexec(conn, sql));
    return PQresultStatus(result.get()) == PGRES_COMMAND_OK;
}

// The most significant byte goes first, as the server's binary formats want it: 17 becomes 00 00
// 00 11 in hexadecimal.
void putBigEndian(std::string& bytes, std::uint32_t number) {
    for (int shift = 24; shift >= 0; shift -= 8)
        bytes.push_back(static_cast<char>((number >> shift) & 0xFF));
}

// A bytea[] in the server's binary form.
std::string byteaArray(const std::vector<std::string>& elements) {
    // The header is five numbers: one dimension, no nulls, element type 17 (bytea), the element
    // count, and a lower bound of 1. Each element follows as its length and its bytes. For {"id",
    // "x"} that makes 20 + (4 + 2) + (4 + 1) = 31 bytes.
    std::string bytes;
    putBigEndian(bytes, 1);
    putBigEndian(bytes, 0);
    putBigEndian(bytes, 17);
    putBigEndian(bytes, static_cast<std::uint32_t>(elements.size()));
    putBigEndian(bytes, 1);
    for (const std::string& element : elements) {
        putBigEndian(bytes, static_cast<std::uint32_t>(element.size()));
        bytes += element;
    }
    return bytes;
}

// The select of every row after the writes, written as the same document.
bool selectAndWrite(PGconn* conn, const std::string& output) {
    CResult rows(PQexecParams(conn,
                              "SELECT o.class, o.id, a.name, a.value FROM zel_object o "
                              "LEFT JOIN zel_attribute a ON a.object_id = o.id "
                              "ORDER BY o.class, o.id, a.position",
                              0, nullptr, nullptr, nullptr, nullptr, 1));
    if (PQresultStatus(rows.get()) != PGRES_TUPLES_OK || PQntuples(rows.get()) != kObjects * 3)
        return false;
    std::ofstream out(output, std::ios::binary | std::ios::trunc);
    nxzel::host::CZelObjectXmlWriter writer(out, "out.xml");
    auto bytes = [&](int row, int column) {
        return std::string(PQgetvalue(rows.get(), row, column),
                           static_cast<std::size_t>(PQgetlength(rows.get(), row, column)));
    };
    std::optional<veskx::CObj> current;
    const int count = PQntuples(rows.get());
    for (int row = 0; row < count; ++row) {
        std::string id = bytes(row, 1);
        if (!current || current->getId() != id) {
            if (current)
                writer.writeObject(*current);
            current.emplace(bytes(row, 0), std::move(id));
        }
        if (!PQgetisnull(rows.get(), row, 2))
            current->setAttribute(bytes(row, 2), bytes(row, 3));
    }
    if (current)
        writer.writeObject(*current);
    writer.finish();
    return true;
}

// A connection to a fresh database for one run of a floor, or null with the
// run skipped.
std::unique_ptr<PGconn, void (*)(PGconn*)> floorConnection(benchmark::State& state,
                                                           const char* name) {
    state.PauseTiming();
    std::string error;
    const std::string uri = freshDatabase(name, error);
    state.ResumeTiming();
    std::unique_ptr<PGconn, void (*)(PGconn*)> conn(
        uri.empty() ? nullptr : PQconnectdb(uri.c_str()), PQfinish);
    if (uri.empty())
        state.SkipWithError(error.c_str());
    else if (PQstatus(conn.get()) != CONNECTION_OK)
        state.SkipWithError(PQerrorMessage(conn.get()));
    else
        return conn;
    return {nullptr, PQfinish};
}

// Objects written between two syncs of the pipelined floor, as the path does.
constexpr int kFloorBatch = 64;

// Raw libpq, pipelined: the same document parsed by the same reader, each
// object's two rows inserted with prepared statements (binary parameters),
// the statements of every object sent in libpq's pipeline without waiting,
// a sync after every 64 objects and the replies read one batch behind, all
// in one transaction; then one select of every row, written as the same
// document. Nothing else: no plugin, no framework, no replacement of an
// earlier object.
void BM_PutGetFloor(benchmark::State& state) {
    CZelBenchSetup& bench = setup();
    for (auto _ : state) {
        auto conn = floorConnection(state, "bench_floor");
        if (!conn)
            return;
        PGconn* c = conn.get();
        const std::array<Oid, 3> objectTypes = {17, 17, 0};
        const std::array<Oid, 3> attributeTypes = {17, 1001, 1001};
        bool ok = PQresultStatus(CResult(PQprepare(c, "o",
                                                   "INSERT INTO zel_object (id, class) "
                                                   "VALUES ($1, $2)",
                                                   2, objectTypes.data()))
                                     .get()) == PGRES_COMMAND_OK;
        ok = ok &&
             PQresultStatus(
                 CResult(PQprepare(c, "a",
                                   "INSERT INTO zel_attribute (object_id, position, name, value) "
                                   "SELECT $1, (t.p - 1)::integer, t.n, t.v FROM "
                                   "unnest($2::bytea[], $3::bytea[]) WITH ORDINALITY AS t(n, v, p)",
                                   3, attributeTypes.data()))
                     .get()) == PGRES_COMMAND_OK;
        ok = ok && commandOk(c, "BEGIN") && PQenterPipelineMode(c) == 1;
        if (!ok) {
            state.SkipWithError(PQerrorMessage(c));
            return;
        }
        int unsynced = 0;
        int pendingBatches = 0;
        // Reads the replies of the oldest batch: two per object, then the sync.
        const auto readBatch = [&] {
            while (ok) {
                CResult result(PQgetResult(c));
                if (!result) {
                    continue;
                }
                const ExecStatusType status = PQresultStatus(result.get());
                if (status == PGRES_PIPELINE_SYNC)
                    break;
                ok = status == PGRES_COMMAND_OK;
            }
            --pendingBatches;
        };
        try {
            nxzel::host::CZelObjectXmlReader().readFile(
                bench.m_input, [&](nxzel::host::CZelObjectXmlEntry&& entry) {
                    if (!ok)
                        return;
                    const veskx::CObj& object = entry.object;
                    std::vector<std::string> names;
                    std::vector<std::string> values;
                    for (const auto& [name, value] : object.getAttributes()) {
                        names.push_back(name);
                        values.push_back(value);
                    }
                    const std::string nameArray = byteaArray(names);
                    const std::string valueArray = byteaArray(values);
                    const std::array<const char*, 3> objectValues = {
                        object.getId().data(), object.getClassName().data(), nullptr};
                    const std::array<int, 3> objectLengths = {
                        static_cast<int>(object.getId().size()),
                        static_cast<int>(object.getClassName().size()), 0};
                    const std::array<const char*, 3> attributeValues = {
                        object.getId().data(), nameArray.data(), valueArray.data()};
                    const std::array<int, 3> attributeLengths = {
                        static_cast<int>(object.getId().size()), static_cast<int>(nameArray.size()),
                        static_cast<int>(valueArray.size())};
                    const std::array<int, 3> binary = {1, 1, 1};
                    ok = PQsendQueryPrepared(c, "o", 2, objectValues.data(), objectLengths.data(),
                                             binary.data(), 1) == 1 &&
                         PQsendQueryPrepared(c, "a", 3, attributeValues.data(),
                                             attributeLengths.data(), binary.data(), 1) == 1;
                    if (ok && ++unsynced == kFloorBatch) {
                        ok = PQpipelineSync(c) == 1;
                        unsynced = 0;
                        if (++pendingBatches > 1)
                            readBatch();
                    }
                });
        } catch (const std::exception& e) {
            state.SkipWithError(e.what());
            return;
        }
        if (ok && unsynced > 0) {
            ok = PQpipelineSync(c) == 1;
            ++pendingBatches;
        }
        while (ok && pendingBatches > 0)
            readBatch();
        ok = ok && PQexitPipelineMode(c) == 1;
        if (!ok || !commandOk(c, "COMMIT")) {
            state.SkipWithError(PQerrorMessage(c));
            return;
        }
        if (!selectAndWrite(c, bench.m_output)) {
            state.SkipWithError("the select of the rows failed");
            return;
        }
        benchmark::ClobberMemory();
    }
    state.counters["bytes"] = static_cast<double>(fileSize(bench.m_output));
}

// A field of a row of COPY's binary form: its length, then its bytes.
void putCopyField(std::string& rows, const std::string& bytes) {
    putBigEndian(rows, static_cast<std::uint32_t>(bytes.size()));
    rows += bytes;
}

// Raw libpq into the empty store with COPY: the same document parsed by the
// same reader, the rows of both tables sent in COPY's binary form in one
// transaction (every row of zel_object, then every row of zel_attribute,
// each in chunks of about 1 MB); then the same select and document.
void BM_PutGetCopyFloor(benchmark::State& state) {
    CZelBenchSetup& bench = setup();
    for (auto _ : state) {
        auto conn = floorConnection(state, "bench_copy_floor");
        if (!conn)
            return;
        PGconn* c = conn.get();
        std::string objects("PGCOPY\n\377\r\n\0\0\0\0\0\0\0\0\0", 19);
        std::string attributes = objects;
        try {
            nxzel::host::CZelObjectXmlReader().readFile(
                bench.m_input, [&](nxzel::host::CZelObjectXmlEntry&& entry) {
                    const veskx::CObj& object = entry.object;
                    objects += std::string("\0\2", 2);
                    putCopyField(objects, object.getId());
                    putCopyField(objects, object.getClassName());
                    std::uint32_t position = 0;
                    for (const auto& [name, value] : object.getAttributes()) {
                        attributes += std::string("\0\4", 2);
                        putCopyField(attributes, object.getId());
                        putBigEndian(attributes, 4);
                        putBigEndian(attributes, position++);
                        putCopyField(attributes, name);
                        putCopyField(attributes, value);
                    }
                });
        } catch (const std::exception& e) {
            state.SkipWithError(e.what());
            return;
        }
        objects += std::string("\377\377", 2);
        attributes += std::string("\377\377", 2);
        bool ok = commandOk(c, "BEGIN");
        const auto copy = [&](const char* sql, const std::string& rows) {
            CResult started(PQexec(c, sql));
            ok = ok && PQresultStatus(started.get()) == PGRES_COPY_IN;
            constexpr std::size_t kChunk = 1 << 20;
            for (std::size_t at = 0; ok && at < rows.size(); at += kChunk)
                ok = PQputCopyData(c, rows.data() + at,
                                   static_cast<int>(std::min(kChunk, rows.size() - at))) == 1;
            ok = ok && PQputCopyEnd(c, nullptr) == 1;
            CResult done(PQgetResult(c));
            ok = ok && PQresultStatus(done.get()) == PGRES_COMMAND_OK;
            while (CResult rest{PQgetResult(c)}) {
            }
        };
        copy("COPY zel_object (id, class) FROM STDIN (FORMAT binary)", objects);
        copy("COPY zel_attribute (object_id, position, name, value) FROM STDIN (FORMAT binary)",
             attributes);
        if (!ok || !commandOk(c, "COMMIT")) {
            state.SkipWithError(PQerrorMessage(c));
            return;
        }
        if (!selectAndWrite(c, bench.m_output)) {
            state.SkipWithError("the select of the rows failed");
            return;
        }
        benchmark::ClobberMemory();
    }
    state.counters["bytes"] = static_cast<double>(fileSize(bench.m_output));
}

// The host's put of the document (as in BM_PutGetPath) into a database that
// the server analysed while it held a few objects, as a database in use since
// its first small put is (used), or into a new one (the floor): the same
// work, where no plan is made for tables smaller than they are.
void putInto(benchmark::State& state, const std::string& name, bool used) {
    CZelBenchSetup& bench = setup();
    for (auto _ : state) {
        state.PauseTiming();
        const std::string uri = freshDatabase(state, name);
        if (uri.empty())
            return;
        if (used) {
            if (zelhost({"put", bench.m_small, "--db", uri}, bench.m_folder + "/put.txt") != 0) {
                state.SkipWithError("zelhost put of the small document failed");
                return;
            }
            const std::string error = bench.m_cluster.execute(name, "ANALYZE");
            if (!error.empty()) {
                state.SkipWithError(error.c_str());
                return;
            }
        }
        state.ResumeTiming();
        if (!putDocument(state, uri))
            return;
    }
}

// One run of either takes seconds, so Google Benchmark makes one iteration
// of each; the path's work is in child processes, so its real time is the
// measure (the time column).
BENCHMARK(BM_PutGetPath)
    ->Name("put-get-100k/postgresql:path")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(3)
    ->UseRealTime();
BENCHMARK(BM_PutGetFloor)
    ->Name("put-get-100k/postgresql:floor")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(3)
    ->UseRealTime();
// The same path beside the floor that copies into the empty store.
BENCHMARK(BM_PutGetPath)
    ->Name("put-get-100k/postgresql-copy:path")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(3)
    ->UseRealTime();
BENCHMARK(BM_PutGetCopyFloor)
    ->Name("put-get-100k/postgresql-copy:floor")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(3)
    ->UseRealTime();
BENCHMARK_CAPTURE(putInto, used, std::string("bench_used_path"), true)
    ->Name("put-used-100k/postgresql:path")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(3)
    ->UseRealTime();
BENCHMARK_CAPTURE(putInto, new, std::string("bench_used_floor"), false)
    ->Name("put-used-100k/postgresql:floor")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(3)
    ->UseRealTime();

}  // namespace
