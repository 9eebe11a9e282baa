// ConvertTimers: CRTimerData (ORNIX4) or Timer (PELMOR-40) -> period, from hand-made and fixture sources.
#include <gtest/gtest.h>

#include "convert/schedules_test_support.h"

namespace kaven::test::schedules {
namespace {

// Checks which source timers reach the period table and in what form their times and names arrive.
// Each test builds a source in the shape of one product, runs the one table key and compares the
// destination, printed as one line, and the tally. Existing periods follow stricter rules than new
// ones, so the starting rows of the destination decide the outcome as much as the source does.
// Other cases cover controllers that share a number, unreadable times and the sample files.
constexpr const char* kTimer = "Timer";

// The source periods in the shape of either product: rows (number, start, end, name), under ORNIX4
// each led by its controller number.
std::vector<std::string> timerSource(bool ornix4, const std::vector<std::string>& rows) {
    // ORNIX4 rows also need the controller table, because the source statement joins it to select
    // the linked controllers.
    if (ornix4)
        return withOrnix4Controllers(
            {"CREATE TABLE CRTimerData (ControllerNo INTEGER, TimerNo INTEGER, StartTime TEXT, "
             "EndTime TEXT, TimerDesc TEXT)",
             "INSERT INTO CRTimerData VALUES " + valuesList(rows)});
    return {"CREATE TABLE Timer (TimerNo INTEGER, TimerStart TEXT, TimerEnd TEXT, Description TEXT)",
            "INSERT INTO Timer VALUES " + valuesList(rows)};
}

// The same rows for both products, under controller `controllerNo` for ORNIX4.
std::vector<std::string> timerSource(bool ornix4, const std::vector<std::string>& rows, int controllerNo) {
    std::vector<std::string> led;
    // Under controller 1 a row starting "0, '1899-12-30 09:00:00'" becomes "1, 0, '1899-12-30
    // 09:00:00'" for ORNIX4 and stays as it is for PELMOR-40.
    for (const std::string& row : rows)
        led.push_back(ornix4 ? std::to_string(controllerNo) + ", " + row : row);
    return timerSource(ornix4, led);
}

std::string periods(const RunHarness& h) {
    // Times are printed to the minute, so the tests do not show what happens to the seconds:
    // 07:05:59 reads as 07:05. Only the name is guarded against NULL; a period with a NULL time
    // would drop out of the text altogether.
    return valueOf(
        h.destination,
        "SELECT string_agg(id || '=' || coalesce(\"name\", '<NULL>') || ' ' || to_char(start_time, 'HH24:MI') "
        "|| '-' || to_char(end_time, 'HH24:MI'), ', ' ORDER BY id) FROM period");
}

// The same rows in the shape of either product.
class TimersOfEitherProduct : public ::testing::TestWithParam<Product> {};

TEST_P(TimersOfEitherProduct, UpdatesPeriodsOneToThirtyUnlessMidnightToMidnightAndInsertsNewNumbers) {
    const bool ornix4 = GetParam().ornix4;
    TodayIsFixed today;
    RunHarness h;
    h.settings.ornix4 = ornix4;
    writeDestinationControllers(h);
    h.destination.exec(
        "INSERT INTO period VALUES (0, 'old0', '01:00', '02:00'), (1, 'old1', '01:00', '02:00'), "
        "(2, 'old2', '01:00', '02:00'), (5, 'old5', '01:00', '02:00'), "
        "(30, 'old30', '01:00', '02:00'), (31, 'old31', '01:00', '02:00')");
    // Period 1 starts at midnight but ends at 08:00, so it still counts as a real period, while 2
    // is midnight to midnight. Period 6 has the same times as 2 but is not in the destination yet.
    // Period 30 carries another date, of which only the time of day should survive.
    h.sourceFrom(timerSource(ornix4,
                             {"0, '1899-12-30 09:00:00', '1899-12-30 10:00:00', 'zero'",
                              "1, '1899-12-30 00:00:00', '1899-12-30 08:00:00', 'one'",
                              "2, '1899-12-30 00:00:00', '1899-12-30 00:00:00', 'two'",
                              "5, '1899-12-30 07:05:59', '1899-12-30 12:00:30', ' five\t'",
                              "6, '1899-12-30 00:00:00', '1899-12-30 00:00:00', 'six'",
                              "30, '2001-01-01 22:00:00', '2001-01-01 23:59:59', 'thirty'",
                              "31, '1899-12-30 13:00:00', '1899-12-30 14:00:00', 'thirty-one'",
                              "32, '1899-12-30 13:00:00', '1899-12-30 14:00:00', NULL"},
                             1));

    runTable(h, kTimer);

    EXPECT_EQ(periods(h),
              "0=old0 01:00-02:00, 1=one 00:00-08:00, 2=old2 01:00-02:00, 5=five 07:05-12:00, "
              "6=six 00:00-00:00, 30=thirty 22:00-23:59, 31=old31 01:00-02:00, 32= 13:00-14:00");
    // The updates are 1, 5 and 30, and the inserts 6 and 32. Passed over are 0 and 31, which exist
    // outside 1 to 30, and 2, whose midnight-to-midnight times do not replace an existing period.
    EXPECT_EQ(countsOf(tallyOf(h, kTimer)), "8 read, 2 inserted, 3 updated, 3 passed over, 0 failed, 0 failed parts");
    EXPECT_EQ(h.countOf("System Message", "OK!!"), 1);
}

TEST_P(TimersOfEitherProduct, DeleteFirstInsertsEveryPeriodAndASecondRunUpdatesThem) {
    const bool ornix4 = GetParam().ornix4;
    TodayIsFixed today;
    RunHarness h;
    h.settings.ornix4 = ornix4;
    h.settings.deleteFirst = true;
    writeDestinationControllers(h);
    // Period 9 has no source row and must disappear; period 2 could not be replaced by midnight to
    // midnight unless the old row were deleted first.
    h.destination.exec("INSERT INTO period VALUES (2, 'old2', '01:00', '02:00'), (9, 'gone', '01:00', '02:00')");
    h.sourceFrom(timerSource(ornix4,
                             {"0, '1899-12-30 00:00:00', '1899-12-30 00:00:00', 'zero'",
                              "2, '1899-12-30 00:00:00', '1899-12-30 00:00:00', 'midnight'",
                              "5, '1899-12-30 08:00:00', '1899-12-30 09:00:00', 'five'",
                              "31, '1899-12-30 06:00:00', '1899-12-30 07:00:00', 'late'"},
                             2));

    runTable(h, kTimer);
    EXPECT_EQ(periods(h), "0=zero 00:00-00:00, 2=midnight 00:00-00:00, 5=five 08:00-09:00, 31=late 06:00-07:00");
    EXPECT_EQ(tallyOf(h, kTimer).inserted, 4);

    // The second run keeps the same harness, so it meets the four periods the first run wrote, and
    // the rules for existing rows now apply.
    h.settings.deleteFirst = false;
    runTable(h, kTimer);
    EXPECT_EQ(periods(h), "0=zero 00:00-00:00, 2=midnight 00:00-00:00, 5=five 08:00-09:00, 31=late 06:00-07:00");
    // Periods 0 and 31 are out of range and 2 is midnight to midnight, which makes three passed
    // over. Period 5 may be updated but already holds the source's values, so it counts as
    // unchanged. That count is not part of this text and is checked separately.
    EXPECT_EQ(countsOf(tallyOf(h, kTimer)), "4 read, 0 inserted, 0 updated, 3 passed over, 0 failed, 0 failed parts");
    EXPECT_EQ(tallyOf(h, kTimer).unchanged, 1);  // period 2 holds what the first run wrote
}

INSTANTIATE_TEST_SUITE_P(Products, TimersOfEitherProduct, ::testing::ValuesIn(kEitherProduct), productTestName);

TEST(Timers, Ornix4WritesOnlyLinkedControllersThatStandInControllers) {
    TodayIsFixed today;
    // The product is not set here, so the test relies on the harness starting out as ORNIX4.
    RunHarness h;
    writeDestinationControllers(h);
    // Each period has the number of its controller, so the printed ids show directly whose rows
    // got through. Controllers 4, 6 and 9 are dropped by the source statement for type, link and
    // missing ControllerData row.
    h.sourceFrom(timerSource(true, {"4, 4, '1899-12-30 08:00:00', '1899-12-30 09:00:00', 'KX200'",
                                    "6, 6, '1899-12-30 08:00:00', '1899-12-30 09:00:00', 'not linked'",
                                    "7, 7, '1899-12-30 08:00:00', '1899-12-30 09:00:00', 'not in controllers'",
                                    "9, 9, '1899-12-30 08:00:00', '1899-12-30 09:00:00', 'no ControllerData'",
                                    "3, 3, '1899-12-30 08:00:00', '1899-12-30 09:00:00', 'written'"}));

    runTable(h, kTimer);

    EXPECT_EQ(periods(h), "3=written 08:00-09:00");
    // Controller 7 is read and counted, then passed over.
    EXPECT_EQ(tallyOf(h, kTimer).total, 2);
    EXPECT_EQ(countsOf(tallyOf(h, kTimer)), "2 read, 1 inserted, 0 updated, 1 passed over, 0 failed, 0 failed parts");
}

// Two ORNIX4 controllers with a period of the same number.
std::vector<RunCase> sharedNumberingCases() {
    // Controller 2 is listed first, but the statement's order puts controller 1 first, so the
    // result does not depend on how the source rows were stored.
    const std::vector<std::string> source =
        timerSource(true, {"2, 3, '1899-12-30 13:30:00', '1899-12-30 17:30:00', 'second'",
                           "1, 3, '1899-12-30 07:05:59', '1899-12-30 12:00:30', 'first'"});
    // Both cases end with controller 2's times and differ only in the counts: controller 1 is
    // passed over when period 3 existed before the run, and inserts it when it did not.
    return {{"period 3 existed: the higher controller changes it, the lower is left to it", true, false,
             "INSERT INTO period VALUES (3, 'old', '01:00', '02:00')", source, "3=second 13:30-17:30",
             "2 read, 0 inserted, 1 updated, 1 passed over, 0 failed, 0 failed parts"},
            {"period 3 is new: the first controller inserts it, the higher one changes it", true, false, "SELECT 1",
             source, "3=second 13:30-17:30", "2 read, 1 inserted, 1 updated, 0 passed over, 0 failed, 0 failed parts"}};
}

class TimersOfOrnix4Controllers : public ::testing::TestWithParam<RunCase> {};

TEST_P(TimersOfOrnix4Controllers, ShareOneNumbering) { expectRuns(kTimer, periods, {GetParam()}); }

INSTANTIATE_TEST_SUITE_P(Cases, TimersOfOrnix4Controllers, ::testing::ValuesIn(sharedNumberingCases()),
                         runCaseTestName);

TEST(Timers, UnreadableTimeFailsItsRecordOnly) {
    TodayIsFixed today;
    RunHarness h;
    h.settings.ornix4 = false;
    // 'noon' cannot be read as a time. The bad row comes first in timer order, so the good one
    // proves that the run goes on after a failure.
    h.sourceFrom(timerSource(
        false, {"1, 'noon', '1899-12-30 13:00:00', 'bad'", "2, '1899-12-30 08:00:00', '1899-12-30 09:00:00', 'good'"}));

    runTable(h, kTimer);

    EXPECT_EQ(periods(h), "2=good 08:00-09:00");
    const run::TableTally& tally = tallyOf(h, kTimer);
    EXPECT_EQ(countsOf(tally), "2 read, 1 inserted, 0 updated, 0 passed over, 1 failed, 0 failed parts");
    // Stops the test here if the failure did not leave exactly one error text in the tally.
    ASSERT_EQ(tally.errors.size(), 1u);
    // A run with a failed record must not end with the message that a run without failures shows
    // once.
    EXPECT_EQ(h.countOf("System Message", "OK!!"), 0);
}

class TimersFromTheSampleFile : public ::testing::TestWithParam<SampleCase> {};

TEST_P(TimersFromTheSampleFile, OfEachProduct) {
    KAVEN_REQUIRE_FIXTURES();
    expectFromSamples(kTimer, periods, {GetParam()});
}

// The period table starts empty, so 0, 31 and the midnight-to-midnight period 2 are all inserted.
// For ORNIX4 the ten rows read give nine periods, because two of them share number 3.
INSTANTIATE_TEST_SUITE_P(
    Samples, TimersFromTheSampleFile,
    ::testing::Values(
        // Controllers 1, 2, 3 and 100 have periods; 2's period 3 changes the one 1 inserted.
        SampleCase{true, "ornix4_sample.mdb",
                   "0=零號時段 09:00-10:00, 1=上班時段 08:00-18:00, 2=全天(00:00-00:00) 00:00-00:00, "
                   "3=下午 13:30-17:30, 4= 18:00-23:59, 5=含日期 08:30-17:45, 9=機房 06:00-07:00, "
                   "30=三十號 22:00-23:59, 31=三十一號 13:00-14:00",
                   "10 read, 9 inserted, 1 updated, 0 passed over, 0 failed, 0 failed parts"},
        SampleCase{false, "pelmor40_sample.mdb",
                   "0=零號 09:00-10:00, 1=上班時段 08:00-18:00, 2=全天(00:00-00:00) 00:00-00:00, "
                   "3=上午 07:05-12:00, 4=含日期 08:30-17:45, 5= 12:00-13:00, 30=三十號 22:00-23:59, "
                   "31=三十一號 13:00-14:00",
                   "8 read, 8 inserted, 0 updated, 0 passed over, 0 failed, 0 failed parts"}),
    sampleTestName);

}  // namespace
}  // namespace kaven::test::schedules
