// Destination throughput: dataset appends through the ODBC writer with chunked transactions versus
// a commit after every row, and reading a 25,000-row table into memory. Needs the private PostgreSQL server
// (scripts/pg start) and its superuser password in KAVEN_DB_PASSWORD; makes and drops its own database.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "data/connection.h"
#include "data/odbc.h"
#include "data/query.h"

namespace {

using namespace kaven::data;

std::string odbcString(const std::string& database) {
    const char* password = std::getenv("KAVEN_DB_PASSWORD");
    return "Driver={PostgreSQL Unicode};Server=127.0.0.1;Port=5432;Database=" + database +
           ";UID=postgres;PWD=" + odbc::bracedValue(password ? password : "quillmot") +
           ";Protocol=7.4;BoolsAsChar=1;UseServerSidePrepare=0;SSLmode=disable;CommLog=0;Debug=0";
}

// A database of the benchmark's own, dropped when the program ends.
class BenchDatabase {
public:
    BenchDatabase() : name_("kaven_bench_" + std::to_string(getpid())) {
        admin_.attach(openOdbcBackend(odbcString("postgres"), 5, false, false));
        admin_.backend().execute("CREATE DATABASE " + name_, {});
        Connection setup;
        setup.attach(openOdbcBackend(odbcString(name_), 5, false, false));
        setup.backend().execute(
            "CREATE TABLE users (id serial PRIMARY KEY, gid integer, empno varchar(20), "
            "name varchar(50), active boolean, onboard_date timestamp)",
            {});
        setup.backend().execute(
            "CREATE TABLE big AS SELECT g AS id, 'name ' || g AS name, g % 2 = 0 AS flag, "
            "now() AS stamp FROM generate_series(1, 25000) g",
            {});
    }
    ~BenchDatabase() {
        try {
            admin_.backend().execute("DROP DATABASE IF EXISTS " + name_ + " WITH (FORCE)", {});
        } catch (...) {
        }
    }
    const std::string& name() const { return name_; }

private:
    std::string name_;
    Connection admin_;
};

BenchDatabase& database() {
    static BenchDatabase db;
    return db;
}

void appendUsers(benchmark::State& state, bool chunked) {
    Connection destination;
    // Both sessions write back; "per row" commits after every post, as autocommit would.
    destination.attach(openOdbcBackend(odbcString(database().name()), 5, true, false));
    Query users;
    users.setConnection(destination);
    users.setSql(" SELECT * FROM users WHERE id < 0 ");
    users.open();
    std::int64_t rows = 0;
    for (auto _ : state) {
        users.append();
        users.fieldByName("gid").setAsString("3");
        users.fieldByName("empno").setAsString(std::to_string(rows));
        users.fieldByName("name").setAsString("王小明");
        users.fieldByName("active").setAsString("True");
        users.fieldByName("onboard_date").setAsString("2012-07-18 08:30:00");
        users.post();
        if (!chunked) destination.commitPending();
        ++rows;
    }
    destination.close();
    state.counters["rows/s"] = benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kIsRate);
}

void BM_AppendChunked(benchmark::State& state) { appendUsers(state, true); }
void BM_AppendCommitPerRow(benchmark::State& state) { appendUsers(state, false); }

void BM_Select25k(benchmark::State& state) {
    Connection destination;
    destination.attach(openOdbcBackend(odbcString(database().name()), 5, false, false));
    Query big;
    big.setConnection(destination);
    big.setSql("SELECT * FROM big");
    for (auto _ : state) {
        big.open();
        benchmark::DoNotOptimize(big.recordCount());
    }
    state.counters["rows/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * 25000.0, benchmark::Counter::kIsRate);
}

BENCHMARK(BM_AppendChunked)->Iterations(5000)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_AppendCommitPerRow)->Iterations(2000)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_Select25k)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
