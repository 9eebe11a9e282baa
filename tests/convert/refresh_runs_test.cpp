// A second run of an unchanged source: it reports nothing inserted or updated, writes nothing (no
// row's xmin moves, no sequence moves), and the first run already gives what every later run
// gives, also where two ORNIX4 controllers share a schedule number.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "convert/converters.h"
#include "destination_state_support.h"
#include "run/driver.h"
#include "run/run_harness.h"
#include "schedules_test_support.h"

namespace kaven::test {
namespace {

using schedules::tallyOf;
using schedules::TodayIsFixed;

struct RunsOf {
    const char* file;
    bool ornix4;
};

class RefreshOfAnUnchangedSource : public testing::TestWithParam<RunsOf> {};

TEST_P(RefreshOfAnUnchangedSource, ReportsAndWritesNothing) {
    KAVEN_REQUIRE_FIXTURES();
    const TodayIsFixed today;
    RunHarness h;
    seedWebSystem(h.destination);
    h.settings.ornix4 = GetParam().ornix4;
    (GetParam().ornix4 ? h.settings.accessPath01 : h.settings.accessPath02) = fixture(GetParam().file);

    run::btnExchangClick(h.ws, convert::converterTable());
    ASSERT_FALSE(h.ws.report.connectionFailed());
    const std::string afterFirstRun = destinationState(h.destination);

    run::btnExchangClick(h.ws, convert::converterTable());
    ASSERT_EQ(h.ws.report.tables().size(), 13u);
    for (const run::TableTally& tally : h.ws.report.tables()) {
        EXPECT_EQ(tally.inserted, 0) << tally.tableKey;
        EXPECT_EQ(tally.updated, 0) << tally.tableKey;
        EXPECT_EQ(tally.read, tally.unchanged + tally.passedOver + tally.failed) << tally.tableKey;
    }
    EXPECT_EQ(h.ws.report.finishUsers().usersGivenDepartment, 0);
    EXPECT_EQ(h.ws.report.finishUsers().usersGivenOnboardDate, 0);
    EXPECT_EQ(destinationState(h.destination), afterFirstRun);
}

INSTANTIATE_TEST_SUITE_P(Samples, RefreshOfAnUnchangedSource,
                         testing::Values(RunsOf{"ornix4_sample.mdb", true}, RunsOf{"pelmor40_sample.mdb", false}));
INSTANTIATE_TEST_SUITE_P(LargeFiles, RefreshOfAnUnchangedSource,
                         testing::Values(RunsOf{"ornix4_large.mdb", true}, RunsOf{"pelmor40_large.mdb", false}));

// Period 3, time zone 2 and the holiday of 2026-12-25 stand under ORNIX4 controllers 1 and 2 of the
// sample. The first run inserts controller 1's row and changes it to controller 2's, as a row that
// stood in the destination before would be changed: the second run has nothing left to change.
TEST(SharedScheduleNumbers, FirstRunEndsWithTheHighestControllersValues) {
    KAVEN_REQUIRE_FIXTURES();
    const TodayIsFixed today;
    RunHarness h;
    seedWebSystem(h.destination);
    h.settings.accessPath01 = fixture("ornix4_sample.mdb");
    h.tables.selectOnly({"DeviceUnit", "Timer", "TimeZone", "HolidayDataType"});
    run::btnExchangClick(h.ws, convert::converterTable());

    const auto periodOfBoth = h.destination.query("SELECT \"name\", start_time, end_time FROM period WHERE id = 3");
    ASSERT_EQ(periodOfBoth.size(), 1u);
    EXPECT_EQ(periodOfBoth[0][1], "13:30:00");
    EXPECT_EQ(periodOfBoth[0][2], "17:30:00");
    EXPECT_EQ(h.destination.scalar("SELECT ex_id FROM exception_list WHERE ex_date = '2026-12-25'"), "3");
    EXPECT_EQ(h.destination.scalar("SELECT count(*) FROM exception_list WHERE ex_date = '2026-12-25'"), "1");
    // Nothing was refused on the way: the number met again is changed, not inserted twice.
    for (const char* key : {"Timer", "TimeZone", "HolidayDataType"}) {
        EXPECT_EQ(tallyOf(h, key).failed, 0) << key;
        EXPECT_EQ(tallyOf(h, key).failedParts, 0) << key;
    }
    const std::string afterFirstRun = destinationState(h.destination);

    run::btnExchangClick(h.ws, convert::converterTable());
    EXPECT_EQ(destinationState(h.destination), afterFirstRun);
}

// Every table key says why it passed records over, by the rule that left them out.
TEST(PassedOverReasons, EachTableKeyCountsItsRecordsByReason) {
    KAVEN_REQUIRE_FIXTURES();
    const TodayIsFixed today;
    struct Expected {
        const char* tableKey;
        run::PassOverReason reason;
        std::int64_t count;
    };
    struct Case {
        const char* file;
        bool ornix4;
        std::vector<Expected> expected;  // after the second run
    };
    using R = run::PassOverReason;
    // The sample's edge cases: " 0004 " and "0004", two cards 00010, period 3 and zone 2 under two
    // controllers, periods 0, 31 and 00:00-00:00, zones 1 and 60, empty card codes, holder 0004 of
    // department 0000 and one without number, months without holidays, rows of devices 7 and 99.
    const std::vector<Case> cases = {
        {"ornix4_sample.mdb",
         true,
         {{"DepartmentData", R::LaterRecordSameRow, 1},
          {"HolderData", R::DepartmentZero, 1},
          {"HolderData", R::NoEmployeeNumber, 1},
          {"CardData", R::LaterRecordSameRow, 1},
          {"CardData", R::NoCardCode, 2},
          {"CardAppSet", R::CardNotConverted, 3},
          {"CardAppSet", R::LaterRecordSameRow, 1},
          {"Timer", R::LaterRecordSameRow, 1},
          {"Timer", R::MidnightToMidnight, 1},
          {"Timer", R::NumberOutsideRange, 2},
          {"TimeZone", R::LaterRecordSameRow, 1},
          {"TimeZone", R::NumberOutsideRange, 2},
          {"HolidayDataType", R::NoHolidayWritten, 1}}},
        {"pelmor40_sample.mdb",
         false,
         {{"DepartmentData", R::LaterRecordSameRow, 1},
          {"HolderData", R::NoEmployeeNumber, 1},
          {"CardData", R::LaterRecordSameRow, 1},
          {"CardData", R::NoCardCode, 2},
          {"CardAppSet", R::CardNotConverted, 1},
          {"CardAppSet", R::ControllerNotConverted, 1},
          {"CardAppSet", R::LaterRecordSameRow, 1},
          {"Timer", R::MidnightToMidnight, 1},
          {"Timer", R::NumberOutsideRange, 2},
          {"TimeZone", R::NumberOutsideRange, 2},
          {"HolidayDataType", R::NoHolidayWritten, 4},
          {"KX480Door", R::ControllerNotConverted, 1},
          {"KX480AppSet", R::ControllerNotConverted, 1},
          {"KX480Flow", R::ControllerNotConverted, 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        RunHarness h;
        seedWebSystem(h.destination);
        h.settings.ornix4 = c.ornix4;
        (c.ornix4 ? h.settings.accessPath01 : h.settings.accessPath02) = fixture(c.file);
        run::btnExchangClick(h.ws, convert::converterTable());
        run::btnExchangClick(h.ws, convert::converterTable());
        for (const run::TableTally& tally : h.ws.report.tables()) {
            std::int64_t byReason = 0;
            for (const auto& [reason, count] : tally.passedOverBy) {
                EXPECT_NE(reason, R::Unspecified) << tally.tableKey;
                byReason += count;
            }
            EXPECT_EQ(byReason, tally.passedOver) << tally.tableKey;
        }
        for (const Expected& e : c.expected) {
            const auto& by = tallyOf(h, e.tableKey).passedOverBy;
            const auto found = by.find(e.reason);
            ASSERT_NE(found, by.end()) << e.tableKey << " " << run::passOverName(e.reason);
            EXPECT_EQ(found->second, e.count) << e.tableKey << " " << run::passOverName(e.reason);
        }
    }
}

}  // namespace
}  // namespace kaven::test
