// The conversion driver: the walk over the table list, cancel while the source is read, the
// connection test's failure, an error escaping a converter, and each converter's time. Runs through
// the real department converter are in tests/convert/department_runs_test.cpp.
#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "access/access_reader.h"
#include "run/driver.h"
#include "run/driver_test_support.h"
#include "run/run_harness.h"

namespace kaven::test {
namespace {

// An empty selection still counts as a completed run. No converter is called, but the closing user
// pass finds depdata empty, creates department 1 and gives it to user 1, and the run ends with the
// OK message. The five source departments must not reach depdata, so the whole table is compared
// with that single row.
TEST(Driver, NothingSelectedStillRunsFinishUsersAndShowsOk) {
    RunHarness h;
    h.sourceFrom(kFiveDepartments);
    h.destination.exec("INSERT INTO users (id, gid, empno) VALUES (1, 3, 'E1')");
    h.tables.selectAll(false);
    CallLog log;

    run::btnExchangClick(h.ws, {{"DepartmentData", log.recorder("departments")}});

    EXPECT_TRUE(log.calls.empty());
    EXPECT_EQ(rowsOf(h.destination, "SELECT depid, depname, depdesc FROM depdata"),
              (std::vector<std::vector<std::string>>{{"1", "Department #1", ""}}));
    EXPECT_EQ(valueOf(h.destination, "SELECT depid FROM users WHERE id = 1"), "1");
    ASSERT_EQ(h.messages.shown.size(), 1u);
    EXPECT_EQ(h.messages.shown[0].text, "OK!!");
    EXPECT_EQ(h.messages.shown[0].caption, "System Message");
    EXPECT_EQ(h.messages.shown[0].icon, db::MessageIcon::Information);
    // The progress window is created even when there is nothing to convert; after a failed
    // connection test the count stays 0.
    EXPECT_EQ(h.progress.created, 1);
    expectWindowRestored(h);
}

TEST(Driver, WalksSelectedRowsInListOrderComparingKeysExactly) {
    RunHarness h;
    h.sourceFrom(kFiveDepartments);
    // The third column is the selection mark. Walking down: departmentdata differs in case from
    // the converter's key, Bogus has no converter, CardData has an empty one, and the first
    // DepartmentData row is not marked. That leaves HolderData and then the marked DepartmentData
    // row.
    run::TableRows rows({{"departmentdata", "x", "1"},
                         {"Bogus", "x", "1"},
                         {"CardData", "x", "1"},
                         {"DepartmentData", "x", "0"},
                         {"HolderData", "x", "1"},
                         {"DepartmentData", "x", "1"}});
    run::Workspace& ws = h.ws;
    h.tables = rows;  // the workspace walks the harness's list
    CallLog log;

    // The order here differs from the list on purpose, so that the log shows which of the two the
    // walk follows. HolderData stands twice to show that the first entry for a key is the one
    // called, and CardData's empty converter must be passed over without an error.
    run::btnExchangClick(ws, {{"DepartmentData", log.recorder("DepartmentData")},
                              {"HolderData", log.recorder("HolderData")},
                              {"HolderData", log.recorder("second HolderData")},
                              {"CardData", {}}});

    EXPECT_EQ(log.calls, (std::vector<std::string>{"HolderData", "DepartmentData"}));
    EXPECT_EQ(h.countOf("System Message", "OK!!"), 1);
}

TEST(Driver, FailedConnectionTestRunsNothing) {
    RunHarness h;
    h.sourceFrom(kFiveDepartments);
    // The source opens normally and the destination is refused, so the run has to stop between the
    // connection test and the walk.
    h.failDestination = true;
    CallLog log;

    run::btnExchangClick(h.ws, {{"DepartmentData", log.recorder("DepartmentData")}});

    EXPECT_TRUE(log.calls.empty());
    EXPECT_EQ(h.progress.created, 0);
    ASSERT_EQ(h.messages.shown.size(), 1u);  // only the connection test's own message
    EXPECT_EQ(h.messages.shown[0].caption, "Wrong Message");
    EXPECT_EQ(h.messages.shown[0].icon, db::MessageIcon::Error);
    EXPECT_TRUE(h.ws.report.connectionFailed());
    EXPECT_EQ(valueOf(h.destination, "SELECT count(*) FROM depdata"), "0");  // FinishUsers did not run
    EXPECT_TRUE(h.ws.connections.AnnounceConnectOk);
    expectWindowRestored(h);
}

TEST(Driver, CancelWhileTheSourceIsReadIsACancelNotAFailedConnection) {
    RunHarness h;
    // Stands in for a reader that is cancelled halfway through the file. The driver can tell this
    // from a broken connection by the exception's type alone, since both leave the connections not
    // ready.
    h.openSource = []() -> std::unique_ptr<data::Backend> {
        throw data::AccessReadCancelled("the Access file was not read: cancelled");
    };
    CallLog log;

    run::btnExchangClick(h.ws, {{"DepartmentData", log.recorder("DepartmentData")}});

    EXPECT_TRUE(log.calls.empty());
    EXPECT_TRUE(h.messages.shown.empty());  // no "Connect Error"
    EXPECT_TRUE(h.ws.report.cancelled());
    EXPECT_FALSE(h.ws.report.connectionFailed());
    EXPECT_FALSE(h.ws.report.anyFailed());
    EXPECT_FALSE(h.ws.connections.ConnectionsReady);
    expectWindowRestored(h);
}

// The run's cancel ends with the run: the same token serves the next connection test (which reads
// the Access file under it) and the queries after it.
TEST(Driver, ACancelledRunLeavesNoCancelForTheNextConnectionTestOrQuery) {
    KAVEN_REQUIRE_FIXTURES();
    RunHarness h;
    h.settings.accessPath01 = fixture("ornix4_sample.mdb");
    h.tables.selectOnly({"DepartmentData", "HolderData"});
    // Cancels from inside the first converter, when the connections are already open. Both the
    // window's flag and the shared token are set, and HolderData, which is selected too, must then
    // not be called.
    const auto pressCancel = [&h](run::Workspace& ws) {
        h.progress.cancel = true;
        ws.cancelToken->cancel();
    };
    CallLog log;
    run::btnExchangClick(h.ws, {{"DepartmentData", pressCancel}, {"HolderData", log.recorder("HolderData")}});
    ASSERT_TRUE(h.ws.report.cancelled());
    EXPECT_TRUE(log.calls.empty());

    // The workspace is the same one, so a token left cancelled would end this connection test as
    // cancelled before the source is ready.
    h.ws.connectionTest();
    EXPECT_FALSE(h.ws.connections.ConnectCancelled);
    ASSERT_TRUE(h.ws.connections.ConnectionsReady);
    data::Query departments("departments");
    departments.setConnection(h.ws.adoSource());
    departments.setSql("SELECT * FROM DepartmentData");
    departments.open();
    EXPECT_EQ(departments.recordCount(), 11u);
    departments.close();

    // HolderData is still selected but has no converter in this table, so one call is expected.
    // The report must also have dropped the first run's cancelled mark.
    run::btnExchangClick(h.ws, {{"DepartmentData", log.recorder("DepartmentData")}});
    EXPECT_FALSE(h.ws.report.cancelled());
    EXPECT_EQ(log.calls, (std::vector<std::string>{"DepartmentData"}));
}

TEST(Driver, ErrorEscapingAConverterSkipsFinishUsersAndOkButRestoresTheWindow) {
    RunHarness h;
    h.sourceFrom(kFiveDepartments);
    h.destination.exec("INSERT INTO users (id, gid) VALUES (7, 3)");
    h.tables.selectOnly({"DepartmentData"});

    // User 7 has no department and depdata is empty, so a closing user pass would create
    // department 1 and assign it. The zero count and the NULL below show that the pass was
    // skipped.
    run::btnExchangClick(h.ws, {{"DepartmentData", [](run::Workspace&) { throw std::runtime_error("broken"); }}});

    EXPECT_TRUE(h.messages.shown.empty());
    EXPECT_EQ(valueOf(h.destination, "SELECT count(*) FROM depdata"), "0");
    EXPECT_EQ(valueOf(h.destination, "SELECT depid IS NULL FROM users WHERE id = 7"), "t");
    ASSERT_EQ(h.ws.report.runErrors().size(), 1u);
    EXPECT_EQ(h.ws.report.runErrors()[0], "broken");
    expectWindowRestored(h);
}

// Each converter's wall time lands on its own table key, also when the converter ends on an error,
// and the converters' times fit within the run.
TEST(Driver, ReportsTheSecondsOfEachConverterWithinTheRun) {
    using namespace std::chrono_literals;
    RunHarness h;
    h.sourceFrom(kFiveDepartments);
    h.tables.selectOnly({"DepartmentData", "HolderData", "CardData"});
    // The pause comes before the throw, so a failing converter has already spent its time when the
    // error escapes. Both values are captured by copy because the returned converter outlives this
    // call.
    const auto pausing = [](std::chrono::milliseconds pause, bool fail) {
        return [pause, fail](run::Workspace&) {
            std::this_thread::sleep_for(pause);
            if (fail) throw std::runtime_error("converter failed (test)");
        };
    };

    // This clock starts before the run and is read after it, so it also covers the connection test
    // and the closing pass. The converters' sum can therefore not exceed it.
    const auto started = std::chrono::steady_clock::now();
    run::btnExchangClick(h.ws, {{"DepartmentData", pausing(100ms, false)},
                                {"HolderData", pausing(0ms, false)},
                                {"CardData", pausing(30ms, true)}});
    const double runSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

    const auto& tallies = h.ws.report.tables();
    ASSERT_EQ(tallies.size(), 3u);
    struct Case {
        const char* tableKey;
        double atLeast;
    };
    // The limits are the pauses in seconds: 100 ms gives 0.1, and 30 ms gives 0.03 although that
    // converter throws. sleep_for waits at least the time asked for, so lower bounds hold on a
    // slow machine too.
    const Case cases[] = {{"DepartmentData", 0.1}, {"HolderData", 0.0}, {"CardData", 0.03}};
    double sum = 0;
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(cases[i].tableKey);
        EXPECT_EQ(tallies[i].tableKey, cases[i].tableKey);
        EXPECT_GE(tallies[i].seconds, cases[i].atLeast);
        sum += tallies[i].seconds;
    }
    EXPECT_LE(sum, runSeconds);
    EXPECT_LT(tallies[1].seconds, tallies[0].seconds);  // the pause of one converter is not booked on the next

    const nlohmann::json json = h.ws.report.toJson();
    EXPECT_GE(json["tables"][0]["seconds"].get<double>(), 0.1);
    EXPECT_GE(json["tables"][2]["seconds"].get<double>(), 0.03);
    const std::string text = h.ws.report.toText();
    EXPECT_NE(text.find(" seconds\n"), std::string::npos) << text;
    // The text report ends a table's line with its seconds to two decimals, so 0.1034 is looked
    // for as 0.10 followed by the line break.
    EXPECT_NE(text.find(fmt::format(" {:.2f}\n", tallies[0].seconds)), std::string::npos) << text;
}

}  // namespace
}  // namespace kaven::test
