// Benchmark of the Access reader: loading the two large source databases into SQLite.
// Needs the shared fixtures: set KAVEN_FIXTURES_DIR, or run from the project folder (../shared/fixtures).
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "access/access_reader.h"
#include "core/errors.h"

namespace {

// Times two jobs on whole Access files: loading one into a SQLite database, and reading its card
// numbers back in sorted order from a copy that is loaded once. Each benchmark first turns a
// fixture name into a path. An empty path makes it report an error and return before anything is
// measured.
std::string fixturePath(const std::string& name) {
    namespace fs = std::filesystem;
    // A variable that is set and not empty wins outright: the joined path is returned without a
    // look at the relative folders.
    if (const char* dir = std::getenv("KAVEN_FIXTURES_DIR"); dir && *dir) return (fs::path(dir) / name).string();
    for (const char* candidate : {"../shared/fixtures", "shared/fixtures", "../../shared/fixtures"}) {
        if (fs::exists(fs::path(candidate) / name)) return (fs::path(candidate) / name).string();
    }
    return {};
}

void loadFile(benchmark::State& state, const std::string& name) {
    const std::string path = fixturePath(name);
    if (path.empty()) {
        state.SkipWithError("fixture not found (set KAVEN_FIXTURES_DIR)");
        return;
    }
    for (auto _ : state) {
        // The database object lives for one iteration, so every pass pays for a complete load.
        kaven::data::SqliteDb db = kaven::data::loadAccessFile(path, "");
        benchmark::DoNotOptimize(db.handle());
    }
}

void BM_LoadOrnix4Large(benchmark::State& state) { loadFile(state, "ornix4_large.mdb"); }
void BM_LoadPelmor40Large(benchmark::State& state) { loadFile(state, "pelmor40_large.mdb"); }

// Sorting 25,000 card numbers under the ACCESS collation (what the converters' ORDER BY costs).
void BM_OrderByUnderAccessCollation(benchmark::State& state) {
    const std::string path = fixturePath("ornix4_large.mdb");
    if (path.empty()) {
        state.SkipWithError("fixture not found (set KAVEN_FIXTURES_DIR)");
        return;
    }
    // Loaded before the loop, so the load stays out of the measured time.
    kaven::data::SqliteDb db = kaven::data::loadAccessFile(path, "");
    for (auto _ : state) {
        sqlite3_stmt* statement = nullptr;
        // Prepared anew in each iteration, so compiling the SQL is timed along with the sort.
        // CardID settles the order of rows with equal card numbers.
        sqlite3_prepare_v2(db.handle(), "SELECT CardNo FROM CardData ORDER BY CardNo, CardID", -1, &statement, nullptr);
        int rows = 0;
        while (sqlite3_step(statement) == SQLITE_ROW)
            ++rows;
        sqlite3_finalize(statement);
        benchmark::DoNotOptimize(rows);
    }
}

}  // namespace

BENCHMARK(BM_LoadOrnix4Large)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadPelmor40Large)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OrderByUnderAccessCollation)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
