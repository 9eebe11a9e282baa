// Destination throughput: dataset appends through the ODBC writer with chunked transactions versus
// a commit after every row; the ways of storing many card access group rows (one statement each,
// the held-back multi-row statements of a run, arrays unnested by the server, literal rows); and
// reading a 25,000-row table into memory. Needs the private PostgreSQL server
// (scripts/pg start) and its superuser password in KAVEN_DB_PASSWORD; makes and drops its own database.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "connect/connection.h"
#include "connect/query.h"
#include "odbc/odbc.h"
#include "odbc/odbc_backend.h"

namespace {

using namespace kaven::data;

// Compares ways of getting rows into PostgreSQL over ODBC, and times reading a table into memory.
// The first benchmark that asks for the shared database creates it with its tables, and each
// benchmark then opens a connection of its own. The append benchmarks post one row per iteration
// through a Query; the group benchmarks store the same 100,000 rows per iteration through the
// backend, in four ways. Group writes are flushed and committed inside the measured time, so the
// four ways can be compared.
std::string odbcString(const std::string& database) {
    const char* password = std::getenv("KAVEN_DB_PASSWORD");
    // The password is the one part that may hold characters with a meaning in a connection string,
    // such as a semicolon, so it goes through bracedValue. The database names are fixed text or
    // end in a process number.
    return "Driver={PostgreSQL Unicode};Server=127.0.0.1;Port=5432;Database=" + database +
           ";UID=postgres;PWD=" + odbc::bracedValue(password ? password : "quillmot") +
           ";Protocol=7.4;BoolsAsChar=1;UseServerSidePrepare=0;SSLmode=disable;CommLog=0;Debug=0";
}

// A database of the benchmark's own, dropped when the program ends.
class BenchDatabase {
public:
    // The process number in the name keeps programs running at the same time apart. CREATE
    // DATABASE needs an existing database to connect to, hence admin_ on "postgres"; a second,
    // short-lived connection then makes the tables inside the new one.
    BenchDatabase() : name_("kaven_bench_" + std::to_string(getpid())) {
        admin_.attach(openOdbcBackend(odbcString("postgres"), 5, false, false));
        admin_.backend().execute("CREATE DATABASE " + name_, {});
        Connection setup;
        setup.attach(openOdbcBackend(odbcString(name_), 5, false, false));
        setup.backend().execute(
            "CREATE TABLE users (id serial PRIMARY KEY, gid integer, empno varchar(20), "
            "name varchar(50), active boolean, onboard_date timestamp)",
            {});
        // The key admits each pair of cardid and ctrlno once. storeGroups writes the same pairs in
        // every iteration, so it has to empty the table first.
        setup.backend().execute(
            "CREATE TABLE card_appset (cardid bigint, ctrlno integer, group_no integer, "
            "PRIMARY KEY (cardid, ctrlno))",
            {});
        // BM_Select25k repeats this row count in its rate, so the two must change together.
        setup.backend().execute(
            "CREATE TABLE big AS SELECT g AS id, 'name ' || g AS name, g % 2 = 0 AS flag, "
            "now() AS stamp FROM generate_series(1, 25000) g",
            {});
    }
    // FORCE ends sessions still connected to the database, which would otherwise make the drop
    // fail. Exceptions stop here because one leaving a destructor would terminate the program; the
    // database then stays on the server.
    ~BenchDatabase() {
        try {
            admin_.backend().execute("DROP DATABASE IF EXISTS " + name_ + " WITH (FORCE)", {});
        } catch (...) {
        }
    }
    const std::string& name() const { return name_; }

private:
    std::string name_;
    // Stays open for the object's whole life: a session cannot drop the database it is connected
    // to, so the destructor needs this one on "postgres".
    Connection admin_;
};

// Built on the first call, so a run that selects no benchmark creates nothing on the server. If
// the constructor throws, the next call tries again.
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
    // The serial ids start at 1, so this result is empty: it supplies the columns to append to
    // without fetching the rows of earlier benchmarks.
    users.setSql(" SELECT * FROM users WHERE id < 0 ");
    users.open();
    std::int64_t rows = 0;
    for (auto _ : state) {
        users.append();
        // Every value is handed over as text, also for the integer, boolean and timestamp columns.
        // id is left unset, as the table has a serial default for it.
        users.fieldByName("gid").setAsString("3");
        users.fieldByName("empno").setAsString(std::to_string(rows));
        users.fieldByName("name").setAsString("王小明");
        users.fieldByName("active").setAsString("True");
        users.fieldByName("onboard_date").setAsString("2012-07-18 08:30:00");
        users.post();
        if (!chunked) destination.commitPending();
        ++rows;
    }
    // Runs after the timed loop, so the time it takes is not in the rate.
    destination.close();
    state.counters["rows/s"] = benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kIsRate);
}

void BM_AppendChunked(benchmark::State& state) { appendUsers(state, true); }
void BM_AppendCommitPerRow(benchmark::State& state) { appendUsers(state, false); }

// Card access group rows: 64 controllers per card, as a large ORNIX4 installation has.
constexpr std::int64_t kGroupRows = 100'000;
// 100,000 rows at 64 per card give cards 0 to 1562, the last with only 32 rows.
constexpr std::int64_t kControllers = 64;

// Every write wanted, none ever refused: the owner a converter's record would be.
class AlwaysWanted : public WriteOwner {
public:
    bool stillWanted() const override { return true; }
    void refused(const std::string&, kaven::data::ErrorKind) override {}
};

// The first two ways share one branch in storeGroups and differ only in the setBatchedWrites
// switch; the other two build their own statements of 1,000 rows.
enum class GroupWrites { OneStatementEach, HeldBack, UnnestArrays, LiteralRows };

void storeGroups(benchmark::State& state, GroupWrites how) {
    Connection destination;
    destination.attach(openOdbcBackend(odbcString(database().name()), 5, true, false));
    destination.setBatchedWrites(how == GroupWrites::HeldBack);
    destination.backend().setWriteOwner(std::make_shared<AlwaysWanted>());
    const std::string insert = " INSERT INTO card_appset ( cardid, ctrlno, group_no ) VALUES ( ?, ?, ? ) ";
    constexpr std::int64_t kPerStatement = 1'000;  // rows per statement, as a run joins them
    for (auto _ : state) {
        state.PauseTiming();
        destination.backend().execute("TRUNCATE card_appset", {});
        // Commits the TRUNCATE while the timer is stopped, so that it is not left to the timed
        // commit below.
        destination.commitPending();
        state.ResumeTiming();
        switch (how) {
            case GroupWrites::OneStatementEach:
            case GroupWrites::HeldBack:
                for (std::int64_t i = 0; i < kGroupRows; ++i) {
                    // Row 130 becomes card 2, controller 3, group 4: 130 / 64, 130 % 64 + 1 and
                    // 130 % 7.
                    std::vector<Value> values{Value::integer(i / kControllers), Value::integer(i % kControllers + 1),
                                              Value::integer(i % 7)};
                    // A false result means the row was not taken, so it is sent at once as its own
                    // statement; without this fallback it would be lost.
                    if (!destination.backend().holdRows(
                            {.table = "card_appset", .columns = {"cardid", "ctrlno", "group_no"}, .values = values}))
                        destination.backend().execute(insert, values);
                }
                break;
            case GroupWrites::UnnestArrays:
                // Each statement carries three parameters however many rows it stores. The three
                // arrays must stay equally long, since unnest fills a shorter one up with nulls.
                // The first statement covers rows 0 to 999, that is cards 0 to 15.
                for (std::int64_t from = 0; from < kGroupRows; from += kPerStatement) {
                    std::string cards = "{", ctrls = "{", groups = "{";
                    for (std::int64_t i = from; i < from + kPerStatement && i < kGroupRows; ++i) {
                        if (i != from) {
                            cards.push_back(',');
                            ctrls.push_back(',');
                            groups.push_back(',');
                        }
                        cards.append(std::to_string(i / kControllers));
                        ctrls.append(std::to_string(i % kControllers + 1));
                        groups.append(std::to_string(i % 7));
                    }
                    cards.push_back('}');
                    ctrls.push_back('}');
                    groups.push_back('}');
                    destination.backend().execute(
                        "INSERT INTO card_appset ( cardid, ctrlno, group_no ) SELECT * FROM "
                        "unnest(?::bigint[], ?::integer[], ?::integer[])",
                        {Value::text(cards), Value::text(ctrls), Value::text(groups)});
                }
                break;
            case GroupWrites::LiteralRows:
                for (std::int64_t from = 0; from < kGroupRows; from += 1000) {
                    std::string sql = "INSERT INTO card_appset ( cardid, ctrlno, group_no ) VALUES ";
                    for (std::int64_t i = from; i < from + 1000 && i < kGroupRows; ++i) {
                        // The comma goes before every row but the first of a statement, giving
                        // "(0,1,0),(0,2,1)" and so on.
                        sql.append(i == from ? "(" : ",(");
                        sql.append(std::to_string(i / kControllers)).push_back(',');
                        sql.append(std::to_string(i % kControllers + 1)).push_back(',');
                        sql.append(std::to_string(i % 7)).push_back(')');
                    }
                    destination.backend().execute(sql, {});
                }
                break;
        }
        // Flushing comes before the commit, so that rows still held back belong to the transaction
        // being committed.
        destination.flushWrites();
        destination.commitPending();
    }
    destination.close();
    state.counters["rows/s"] =
        benchmark::Counter(static_cast<double>(state.iterations() * kGroupRows), benchmark::Counter::kIsRate);
}

void BM_GroupsOneStatementEach(benchmark::State& state) { storeGroups(state, GroupWrites::OneStatementEach); }
void BM_GroupsHeldBack(benchmark::State& state) { storeGroups(state, GroupWrites::HeldBack); }
void BM_GroupsUnnestArrays(benchmark::State& state) { storeGroups(state, GroupWrites::UnnestArrays); }
void BM_GroupsLiteralRows(benchmark::State& state) { storeGroups(state, GroupWrites::LiteralRows); }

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

// Iteration counts are fixed because one iteration means one row here but 100,000 rows in the
// group benchmarks. Wall-clock time is used since processor time would leave out the waiting for
// the server.
BENCHMARK(BM_AppendChunked)->Iterations(5000)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_AppendCommitPerRow)->Iterations(2000)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_GroupsOneStatementEach)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GroupsHeldBack)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GroupsUnnestArrays)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GroupsLiteralRows)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Select25k)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
