// The steps of a record block: writes that let the window take its messages, protected units one
// after another, a failure held back, and rows stored with one write or one by one.
#include <gtest/gtest.h>

#include <cstdint>
#include <exception>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/errors.h"
#include "run/driver.h"
#include "run/frame.h"
#include "run/record_steps.h"
#include "run/run_harness.h"

namespace kaven::test {
namespace {

// A workspace without databases, for the steps that need none.
struct StepBench : OfflineWorkspace {
    // The steps book what fails under `currentTableKey`, so it has to be the key that
    // failedParts() reads.
    StepBench() {
        ws.adqDepartment.load({{"depid"}}, {{data::Value::text("01")}});
        ws.currentTableKey = "DepartmentData";
    }
    // A pending new record that a failure must drop.
    void leavePendingRecord() { ws.adqDepartment.append(); }
    bool pendingRecord() { return ws.adqDepartment.state() == data::Dataset::State::Insert; }
    std::int64_t failedParts() { return ws.report.table("DepartmentData").failedParts; }
};

TEST(RecordSteps, DeferFailureHandsBackAFailureAndThrowsOnlyALostChunk) {
    enum class Fault { None, Refused, LostChunk };
    struct Case {
        const char* name;
        Fault fault;
        bool handedBack;
        bool thrown;
    };
    const Case cases[] = {
        {"the step succeeds", Fault::None, false, false},
        {"the step fails", Fault::Refused, true, false},
        {"the step loses the chunk", Fault::LostChunk, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StepBench bench;
        bool ran = false;
        std::exception_ptr handedBack;
        bool thrown = false;
        try {
            // The step leaves its pending record before it can throw, so each case has one for
            // deferFailure to drop or leave alone.
            handedBack = run::deferFailure(bench.ws, [&] {
                ran = true;
                bench.leavePendingRecord();
                if (c.fault == Fault::Refused) throw std::runtime_error("controller refused");
                if (c.fault == Fault::LostChunk) throw data::CommitError("chunk lost");
            });
        } catch (const data::CommitError&) {
            thrown = true;
        }
        EXPECT_TRUE(ran);
        EXPECT_EQ(static_cast<bool>(handedBack), c.handedBack);
        EXPECT_EQ(thrown, c.thrown);
        if (handedBack) {
            // An exception_ptr can be looked into only by rethrowing it. The text shows that the
            // step's own error came back and not a substitute.
            try {
                std::rethrow_exception(handedBack);
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), "controller refused");
            }
        }
        // A handed-back failure dropped its pending change; a step that went keeps it, and a lost
        // chunk leaves it to the frame.
        EXPECT_EQ(bench.pendingRecord(), c.fault != Fault::Refused);
        // Nothing is booked: the record decides.
        EXPECT_EQ(bench.failedParts(), 0);
        EXPECT_EQ(bench.ws.report.table("DepartmentData").failed, 0);
    }
}

// With rows 1, 2, 3 and row 2 refused, the first call gets all three and fails, then each row goes
// alone: 1 is stored, 2 is refused and booked, 3 is stored. That makes calls of 3, 1, 1, 1 rows
// and one failed part, since the refusal of the joint write is not booked. A single refused row is
// likewise tried twice and booked once.
TEST(RecordSteps, StoreAllOrEachTriesAllRowsAtOnceThenEachAloneOrEachAloneWhenWritesAreHeld) {
    constexpr int kNone = 0;
    struct Case {
        const char* name;
        bool batched;
        std::vector<int> rows;
        int refused;                      // a row whose write is refused (kNone: none)
        std::vector<std::size_t> writes;  // the rows of each call of `store`
        std::vector<int> stored;
        std::int64_t failedParts;
    };
    const Case cases[] = {
        {"no rows", false, {}, kNone, {}, {}, 0},
        {"no rows, held writes", true, {}, kNone, {}, {}, 0},
        {"all rows go at once", false, {1, 2, 3}, kNone, {3}, {1, 2, 3}, 0},
        {"a refused row: then each alone", false, {1, 2, 3}, 2, {3, 1, 1, 1}, {1, 3}, 1},
        {"one row, refused", false, {2}, 2, {1, 1}, {}, 1},
        {"held writes: each alone", true, {1, 2, 3}, kNone, {1, 1, 1}, {1, 2, 3}, 0},
        {"held writes with a refused row", true, {1, 2, 3}, 2, {1, 1, 1}, {1, 3}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StepBench bench;
        // Decides whether the joint attempt is made: with held writes, even rows that are all
        // accepted go in calls of one.
        bench.ws.adoDestination1().setBatchedWrites(c.batched);
        std::vector<std::size_t> writes;
        std::vector<int> stored;
        bool pendingAtAWrite = false;
        run::storeAllOrEach(bench.ws, c.rows, [&](std::span<const int> some) {
            writes.push_back(some.size());
            // Looked at before this call adds its own pending record, so it sees what the call
            // before left; the `||` keeps a bad sight through later calls.
            pendingAtAWrite = pendingAtAWrite || bench.pendingRecord();
            // The record is cancelled only at the end of a call that succeeds, so a refused call
            // leaves it behind and storeAllOrEach has to drop it before the next one.
            bench.leavePendingRecord();
            // The whole call is checked before any row counts as stored, so a refused joint write
            // stores nothing. Otherwise row 1 would stand in `stored` twice, from the joint call
            // and from its own.
            for (const int row : some)
                if (row == c.refused) throw std::runtime_error("row refused");
            stored.insert(stored.end(), some.begin(), some.end());
            bench.ws.adqDepartment.cancel();
        });
        EXPECT_EQ(writes, c.writes);
        EXPECT_EQ(stored, c.stored);
        EXPECT_EQ(bench.failedParts(), c.failedParts);
        // Every write starts without the pending change of a refused one.
        EXPECT_FALSE(pendingAtAWrite);
    }
}

// A lost chunk is not treated as a refused row: the held path stops at row 1 without trying row 2,
// the joint path does not fall back to single rows, and neither books a failed part.
TEST(RecordSteps, StoreAllOrEachLetsALostChunkEndTheConverter) {
    for (const bool batched : {false, true}) {
        SCOPED_TRACE(batched ? "held writes" : "at once");
        StepBench bench;
        bench.ws.adoDestination1().setBatchedWrites(batched);
        int writes = 0;
        EXPECT_THROW(run::storeAllOrEach(bench.ws, std::vector<int>{1, 2},
                                         [&](std::span<const int>) {
                                             ++writes;
                                             throw data::CommitError("chunk lost");
                                         }),
                     data::CommitError);
        EXPECT_EQ(writes, 1);
        EXPECT_EQ(bench.failedParts(), 0);
    }
}

// Each unit starts with one refresh behind it for every unit before, hence 0, 1, 2. Unit 3 sees 2
// although unit 2 threw, so a failed unit is followed by a refresh too, unlike a failed write
// step.
TEST(RecordSteps, ProtectEachRunsEveryUnitAndTheWindowTakesItsMessagesAfterEach) {
    StepBench bench;
    std::vector<int> ran;
    std::vector<int> refreshesBefore;
    run::protectEach(bench.ws, std::vector<int>{1, 2, 3}, [&](int unit) {
        ran.push_back(unit);
        refreshesBefore.push_back(bench.window.pendingMessagesProcessed);
        // The exception has to stay inside protectEach, which books its text under the current
        // table and goes on to unit 3.
        if (unit == 2) throw std::runtime_error("unit 2 refused");
    });
    EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(refreshesBefore, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(bench.window.pendingMessagesProcessed, 3);
    EXPECT_EQ(bench.failedParts(), 1);
    EXPECT_EQ(bench.ws.report.table("DepartmentData").errors, std::vector<std::string>{"unit 2 refused"});
}

// The step writes on a destination: one refresh after a write that went, none after one that
// failed (its error is thrown).
TEST(RecordSteps, AStepWriteRefreshesTheWindowOnceAfterItWent) {
    enum class Write { Execute, Insert };
    struct Case {
        const char* name;
        Write write;
        bool batched;
        bool fails;
        int refreshes;
        const char* depdata;  // after the held writes were sent
    };
    const Case cases[] = {
        {"execute", Write::Execute, true, false, 1, "10=Ten"},
        {"execute, refused", Write::Execute, true, true, 0, ""},
        {"insert, held", Write::Insert, true, false, 1, "10=Ten"},
        {"insert, at once", Write::Insert, false, false, 1, "10=Ten"},
        {"insert, at once, refused", Write::Insert, false, true, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunHarness h;
        h.sourceFrom({"CREATE TABLE DepartmentData (DepartmentNo TEXT)"});
        h.ws.connections.btnTestMSSQLClick();
        ASSERT_TRUE(h.ws.connections.ConnectionsReady);
        h.ws.adoDestination1().setBatchedWrites(c.batched);
        // The refused cases name a column that depdata does not have, so the database itself
        // rejects the statement.
        const std::string column = c.fails ? "nosuch" : "depname";
        // Taken after connecting, so that only the step's own refreshes are counted.
        const int before = h.window.pendingMessagesProcessed;
        bool failed = false;
        try {
            if (c.write == Write::Execute) {
                // The inserted row is reported at once although both execute cases have held
                // writes switched on. In the refused case the throw leaves before anything is
                // compared.
                EXPECT_EQ(
                    run::executeStep(h.ws, " INSERT INTO depdata ( depid, " + column + " ) VALUES ( :depid, :name ) ",
                                     {{"depid", data::Value::text("10")}, {"name", data::Value::text("Ten")}}),
                    1);
            } else {
                const run::DestinationInsert insert{
                    .sql = " INSERT INTO depdata ( depid, " + column + " ) VALUES ( :depid, :" + column + " ) ",
                    .table = "depdata",
                    .columns = {"depid", column}};
                run::insertStep(h.ws, insert, {{"depid", data::Value::text("10")}, {column, data::Value::text("Ten")}});
            }
        } catch (const std::exception&) {
            failed = true;
        }
        EXPECT_EQ(failed, c.fails);
        EXPECT_EQ(h.window.pendingMessagesProcessed - before, c.refreshes);
        // Held rows have to be sent and committed before the query below can be relied on to find
        // them, so the order is flush, commit, read.
        h.ws.adoDestination1().flushWrites();
        h.ws.commitDestination("DepartmentData");
        // string_agg gives NULL over no rows; coalesce turns that into the empty text the refused
        // cases expect.
        EXPECT_EQ(valueOf(h.destination, "SELECT coalesce(string_agg(depid || '=' || depname, ','), '') FROM depdata"),
                  c.depdata);
    }
}

}  // namespace
}  // namespace kaven::test
