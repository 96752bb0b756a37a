// zelhost put then get of 100,000 objects on a fresh SQLite database, beside raw SQLite inserts
// and selects of the same rows in one transaction plus writing and parsing the same XML.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "ZelBenchCheck.h"
#include "ZelBenchObjectDatabase.h"
#include "ZelBenchSqlite.h"
#include "host/CZelObjectXmlError.h"
#include "host/CZelObjectXmlReader.h"
#include "host/CZelObjectXmlWriter.h"
#include "support/CZelScratchFolder.h"
#include "veskx/CObj.h"

// posix_spawn takes the child's environment as an argument; passing this array gives zelhost the
// same environment as the benchmark.
extern char** environ;

namespace {

using namespace nxzel;
using namespace nxzel::bench;

// Both benchmarks compare the number of objects read back from their last output with this count.
constexpr int kObjects = 100000;

// The document put: routers with their four usual attributes.
bool writeInput(benchmark::State& state, const std::filesystem::path& path) {
    std::ofstream file(path, std::ios::binary);
    try {
        host::CZelObjectXmlWriter writer(file, path.string());
        for (int i = 0; i < kObjects; ++i) {
            const std::string n = std::to_string(i);
            veskx::CObj object("Router", "router-" + n);
            object.setAttribute("name", "core-" + n);
            object.setAttribute("vendor", "acme");
            // Models repeat after 97 objects, racks after 40 and rows after 7, so object 100 gets
            // model r-3 and location "rack 20 & row <2>". The characters &, < and > have to be
            // escaped in XML, so both sides pay for escaping and unescaping.
            object.setAttribute("model", "r-" + std::to_string(i % 97));
            object.setAttribute("location", "rack " + std::to_string(i % 40) + " & row <" +
                                                std::to_string(i % 7) + ">");
            writer.writeObject(object);
        }
        writer.finish();
    } catch (const host::CZelObjectXmlError& e) {
        state.SkipWithError(("writing the input document: " + std::string(e.what())).c_str());
        return false;
    }
    return zelRequire(state, static_cast<bool>(file), "writing the input document");
}

// Runs the program with args to its end, standard output to outFile and
// standard error to errFile; its exit code, or -1.
int run(const std::string& program, const std::vector<std::string>& args,
        const std::string& outFile, const std::string& errFile) {
    // The array borrows the strings of program and args, which outlive the spawn. posix_spawn
    // wants pointers to non-const char but leaves the text alone, hence the casts.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    // The null pointer marks the end of the arguments.
    argv.push_back(nullptr);
    // These actions are carried out in the child before the program starts, so the benchmark's own
    // streams stay as they are.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outFile.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errFile.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    // Destroyed before the result is looked at, so that a failed spawn releases the actions too.
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return -1;
    int status = 0;
    // Waiting also reaps the child. A child ended by a signal has no exit code and gives -1, which
    // no real exit code (0 to 255) can equal, so a caller's test against 0 catches it.
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

// A file that cannot be opened gives an empty string, so an error message built from it merely
// lacks its last part.
std::string fileText(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// The write-ahead log and the other side files belong to the database and must go with it, or the
// next pass would not start fresh. Errors are dropped because the files do not exist before the
// first pass.
void removeDatabase(const std::filesystem::path& path) {
    std::error_code ignored;
    for (const char* suffix : {"", "-wal", "-shm", "-journal"})
        std::filesystem::remove(path.string() + suffix, ignored);
}

// Each pass starts zelhost twice, so process start and the loading of its module are part of the
// measured time. Both runs share the output files, which are truncated on each start; after the
// loop, out therefore holds what the last get wrote.
void putGetPath(benchmark::State& state) {
    zeltest::CZelScratchFolder folder;
    const std::filesystem::path input = folder.path() / "objects.xml";
    const std::filesystem::path db = folder.path() / "objects.db";
    const std::string out = (folder.path() / "out.xml").string();
    const std::string err = (folder.path() / "err.txt").string();
    if (!writeInput(state, input))
        return;
    const std::vector<std::string> common = {"--db", db.string(), "--module",
                                             ZEL_BENCH_MODULE_PATH};
    std::vector<std::string> put = {"put", input.string()};
    put.insert(put.end(), common.begin(), common.end());
    std::vector<std::string> get = {"get"};
    get.insert(get.end(), common.begin(), common.end());
    for (auto _ : state) {
        // Deleting the previous database is kept out of the measured time.
        state.PauseTiming();
        removeDatabase(db);
        state.ResumeTiming();
        if (run(ZEL_BENCH_ZELHOST_PATH, put, out, err) != 0) {
            state.SkipWithError(("zelhost put failed: " + fileText(err)).c_str());
            break;
        }
        if (run(ZEL_BENCH_ZELHOST_PATH, get, out, err) != 0) {
            state.SkipWithError(("zelhost get failed: " + fileText(err)).c_str());
            break;
        }
    }
    try {
        std::vector<host::CZelObjectXmlEntry> read = host::CZelObjectXmlReader().readFile(out);
        zelRequire(state, read.size() == kObjects, "reading back every object");
    } catch (const host::CZelObjectXmlError& e) {
        state.SkipWithError(("zelhost get's output: " + std::string(e.what())).c_str());
    }
}

// One pass of the floor: the document parsed into rows inserted in one
// transaction, then every row selected and the document written.
bool floorPass(benchmark::State& state, const std::filesystem::path& input,
               const std::filesystem::path& dbPath, const std::filesystem::path& output) {
    // Declared before the statements, so that they are finalised before the connection closes.
    // Returning early with the transaction still open makes that closing roll it back.
    CZelBenchDatabase db;
    if (!openZelBenchObjectDatabase(state, db, dbPath.string()))
        return false;
    // The select's LEFT JOIN keeps an object without attributes as one row with a null name. Its
    // ORDER BY puts the rows of an object next to each other, in attribute order, which the
    // grouping loop below relies on.
    CZelBenchStatement insertObject, insertAttribute, select;
    if (!insertObject.prepare(state, db, "INSERT INTO zel_object (id, class) VALUES (?1, ?2)") ||
        !insertAttribute.prepare(state, db,
                                 "INSERT INTO zel_attribute (object_id, position, name, value) "
                                 "VALUES (?1, ?2, ?3, ?4)") ||
        !select.prepare(state, db,
                        "SELECT o.class, o.id, a.name, a.value FROM zel_object o "
                        "LEFT JOIN zel_attribute a ON a.object_id = o.id "
                        "ORDER BY o.class, o.id, a.position") ||
        !db.execute(state, "BEGIN IMMEDIATE"))
        return false;
    // The callback returns nothing and so cannot stop the reader. Once ok is false, the && chains
    // skip every later bind and insert, and the failure is reported after the document has been
    // read.
    bool ok = true;
    host::CZelObjectXmlReader().readFile(input.string(), [&](host::CZelObjectXmlEntry&& entry) {
        const veskx::CObj& object = entry.object;
        // Text is bound without a copy, so it must live until run() is done. Binding and running
        // in one expression keeps even a temporary alive that long.
        ok = ok && insertObject.bind(1, object.getId()) &&
             insertObject.bind(2, object.getClassName()) && insertObject.run();
        // Positions restart at 0 for each object, so the four attributes of a router get 0 to 3.
        std::int64_t position = 0;
        for (const auto& [name, value] : object.getAttributes())
            ok = ok && insertAttribute.bind(1, object.getId()) &&
                 insertAttribute.bind(2, position++) && insertAttribute.bind(3, name) &&
                 insertAttribute.bind(4, value) && insertAttribute.run();
    });
    if (!ok || !db.execute(state, "COMMIT")) {
        state.SkipWithError(("a floor insert failed: " + db.message()).c_str());
        return false;
    }
    std::ostringstream document;
    host::CZelObjectXmlWriter writer(document, "the floor's output");
    // SQLite's text pointer lasts only until the next step or reset, so each column is copied into
    // a string.
    auto column = [&](int index) {
        return std::string(reinterpret_cast<const char*>(sqlite3_column_text(select.get(), index)),
                           static_cast<std::size_t>(sqlite3_column_bytes(select.get(), index)));
    };
    std::optional<veskx::CObj> current;
    int rc;
    while ((rc = select.step()) == SQLITE_ROW) {
        std::string id = column(1);
        // A new id means that the previous object is complete. The four rows of router-0 thus
        // gather in one object, which is written when the first row of the next id arrives.
        if (!current || current->getId() != id) {
            if (current)
                writer.writeObject(*current);
            current.emplace(column(0), std::move(id));
        }
        if (sqlite3_column_type(select.get(), 2) != SQLITE_NULL)
            current->setAttribute(column(2), column(3));
    }
    // No later row follows the last object to trigger its writing. With an empty table there is
    // nothing to write.
    if (current)
        writer.writeObject(*current);
    writer.finish();
    // The loop ends on an error as well as at the end of the rows, so rc must be checked;
    // otherwise a document cut short would count as a result.
    if (rc != SQLITE_DONE || !select.reset()) {
        state.SkipWithError(("the floor's select failed: " + db.message()).c_str());
        return false;
    }
    std::ofstream file(output, std::ios::binary);
    file << document.str();
    return zelRequire(state, static_cast<bool>(file), "writing the floor's output");
}

// The whole floor runs inside this process. Reader and writer errors thrown by floorPass are
// caught here, around the loop.
void putGetFloor(benchmark::State& state) {
    zeltest::CZelScratchFolder folder;
    const std::filesystem::path input = folder.path() / "objects.xml";
    const std::filesystem::path db = folder.path() / "floor.db";
    const std::filesystem::path out = folder.path() / "out.xml";
    if (!writeInput(state, input))
        return;
    try {
        for (auto _ : state) {
            state.PauseTiming();
            removeDatabase(db);
            state.ResumeTiming();
            if (!floorPass(state, input, db, out))
                break;
        }
        std::vector<host::CZelObjectXmlEntry> read =
            host::CZelObjectXmlReader().readFile(out.string());
        zelRequire(state, read.size() == kObjects, "reading back every object");
    } catch (const host::CZelObjectXmlError& e) {
        state.SkipWithError(("the floor's XML failed: " + std::string(e.what())).c_str());
    }
}

// Every repetition calls the function again, with a new folder and input, and times a single pass.
// Real time is used because zelhost's work happens in child processes, whose processor time is not
// the benchmark's.
BENCHMARK(putGetPath)
    ->Name("put-get-100k/sqlite:path")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(3)
    ->UseRealTime();
BENCHMARK(putGetFloor)
    ->Name("put-get-100k/sqlite:floor")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(3)
    ->UseRealTime();

}  // namespace
