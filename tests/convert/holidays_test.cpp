// ConvertHolidays: CRHolidayData (ORNIX4) or HolidayDataType (PELMOR-40) -> exception_list, one row
// per holiday date, with the run's clock on 2026-12-15.
#include <gtest/gtest.h>

#include "convert/schedules_test_support.h"

namespace kaven::test::schedules {
namespace {

// Builds small source tables as SQL text, runs the holiday key over them and compares two texts:
// the rows of exception_list in id order and the tally of the run. The ORNIX4 and PELMOR-40
// builders write the same holidays in their two layouts, so a rule shared by both products can be
// checked with one expected text. Some tests set up the harness themselves; the others hand a list
// of cases to a shared runner. The key below selects the converter for both products, although
// ORNIX4 keeps its holidays in CRHolidayData.
constexpr const char* kHolidays = "HolidayDataType";

// An ORNIX4 month: controller, "yyyymm", and the types of the days given as {day, type}; the
// day-type text is all zeros only when `noHoliday` says so.
std::string ornix4Month(int controllerNo, const std::string& yearMonth, const std::vector<std::pair<int, int>>& types,
                        bool noHoliday = false) {
    // One entry per day column, so a month always supplies 31 values, even February. A day given
    // in `types` must be 1 to 31, since it is used as an index less one.
    std::vector<std::string> days(31, "0");
    for (const auto& [day, type] : types)
        days[day - 1] = std::to_string(type);
    // The day-type text marks day 31 whatever `types` says. It only tells that the month has
    // holidays; dates and types must come from the day columns, or each such month would gain a
    // false entry on the 31st.
    std::string row = std::to_string(controllerNo) + ", '" + yearMonth + "', '" +
                      (noHoliday ? std::string(31, '0') : std::string(30, '0') + "1") + "'";
    for (const std::string& type : days)
        row += ", " + type;
    return row;
}

std::vector<std::string> ornix4Source(const std::vector<std::string>& rows) {
    std::string columns = "ControllerNo INTEGER, YearMonth TEXT, DayType TEXT";
    // Adds Day1 to Day31 after the three leading columns, in the order ornix4Month writes its
    // values; the INSERT names no columns, so both must change together.
    for (int day = 1; day <= 31; ++day)
        columns += ", Day" + std::to_string(day) + " INTEGER";
    return withOrnix4Controllers(
        {"CREATE TABLE CRHolidayData (" + columns + ")", "INSERT INTO CRHolidayData VALUES " + valuesList(rows)});
}

// Rows (year, month, type text).
std::vector<std::string> pelmor40Source(const std::vector<std::string>& rows) {
    return {"CREATE TABLE HolidayDataType (YearNo INTEGER, MonthNo INTEGER, HolidayType TEXT)",
            "INSERT INTO HolidayDataType VALUES " + valuesList(rows)};
}

// Gives entries such as "10000 2026-12-02=1": id, date, type. With the ids in the text and the
// order, a comparison also catches a skipped or reused id.
std::string holidays(const RunHarness& h) {
    return valueOf(h.destination,
                   "SELECT string_agg(id || ' ' || to_char(ex_date, 'YYYY-MM-DD') || '=' || ex_id, ', ' "
                   "ORDER BY id) FROM exception_list");
}

TEST(Holidays, IdsCountOnFromOneAfterDeleteFirstOrAboveTheHighestOr10000) {
    const std::vector<std::string> ornix4 = ornix4Source({ornix4Month(1, "202612", {{2, 1}, {4, 2}})});
    const std::vector<std::string> pelmor40 = pelmor40Source({"2026, 12, '0102'"});
    // The tally counts source months, not dates: one month that writes two rows is still 1 read
    // and 1 inserted.
    const std::string counts = "1 read, 1 inserted, 0 updated, 0 passed over, 0 failed, 0 failed parts";
    // Id 500 is far above the new ids, so the delete-first cases would give 501 and 502 if
    // numbering still looked at the removed row.
    const std::string oldRow = "INSERT INTO exception_list VALUES (500, '2026-05-05', 3)";
    expectRuns(
        kHolidays, holidays,
        {{"empty table", false, false, "SELECT 1", pelmor40, "10000 2026-12-02=1, 10001 2026-12-04=2", counts},
         {"ORNIX4, empty table", true, false, "SELECT 1", ornix4, "10000 2026-12-02=1, 10001 2026-12-04=2", counts},
         {"delete-first", false, true, oldRow, pelmor40, "1 2026-12-02=1, 2 2026-12-04=2", counts},
         {"ORNIX4, delete-first", true, true, oldRow, ornix4, "1 2026-12-02=1, 2 2026-12-04=2", counts},
         {"highest id 57", false, false,
          "INSERT INTO exception_list VALUES (57, '2020-01-01', 1), (3, '2020-01-02', 1)", pelmor40,
          "3 2020-01-02=1, 57 2020-01-01=1, 58 2026-12-02=1, 59 2026-12-04=2", counts}});
}

TEST(Holidays, Pelmor40ReadsEveryMonthOfTheCurrentYearOneCharacterPerDay) {
    TodayIsFixed today;
    RunHarness h;
    h.settings.ornix4 = false;
    // Already there: 2026-01-05, now an ordinary day in the source, stays; 2026-12-25 gets its new type.
    h.destination.exec("INSERT INTO exception_list VALUES (1, '2026-01-05', 3), (2, '2026-12-25', 7)");
    // Blanks around the text are dropped before days are counted: in ' 0102 ' the 1 belongs to day
    // 2, not day 3. A blank inside, as in '9A 1', still takes up a day.
    h.sourceFrom(pelmor40Source({
        "2026, 1, ' 0102 '",                            // day 2 type 1, day 4 type 2
        "2026, 2, '0000000000000000000000000001211'",   // 28 February 2026 is the last day
        "2026, 4, '9A 1'",                              // type 9, a letter, a blank, then type 1
        "2026, 5, NULL",                                // nothing
        "2026, 9, '0000000000000000000000000000008'",   // no 31 September
        "2026, 12, '0000000000000000000000001000002'",  // the current month
        "2025, 12, '1000000000000000000000000000000'",  // other years are never read
        "2027, 1, '1000000000000000000000000000000'",
    }));

    runTable(h, kHolidays);

    // New dates are numbered from 3, above the two rows already there, while 2026-12-25 keeps id 2
    // and only changes its type.
    EXPECT_EQ(holidays(h),
              "1 2026-01-05=3, 2 2026-12-25=1, 3 2026-01-02=1, 4 2026-01-04=2, 5 2026-02-28=1, 6 2026-04-04=1, "
              "7 2026-12-31=2");
    const run::TableTally& tally = tallyOf(h, kHolidays);
    EXPECT_EQ(tally.total, 6);
    // December changes the 25th and inserts the 31st, yet counts once, as inserted. May and
    // September write nothing and are passed over; the rows of 2025 and 2027 are not even read.
    EXPECT_EQ(countsOf(tally), "6 read, 4 inserted, 0 updated, 2 passed over, 0 failed, 0 failed parts");
    EXPECT_EQ(h.countOf("System Message", "OK!!"), 1);
}

TEST(Holidays, Ornix4ReadsMonthsFromTheCurrentOneOnWithADayColumnEach) {
    TodayIsFixed today;
    RunHarness h;
    writeDestinationControllers(h);
    h.sourceFrom(ornix4Source({
        ornix4Month(1, "202611", {{11, 1}}),  // a past month: not read
        ornix4Month(1, "202612", {{25, 1}, {31, 2}}),
        ornix4Month(1, "202701", {{1, 1}, {2, 9}, {3, 8}}),  // type 9 is no holiday
        ornix4Month(1, "202702", {{28, 4}, {29, 1}, {30, 1}, {31, 1}}), ornix4Month(1, "202704", {{4, 5}, {31, 3}}),
        ornix4Month(1, "202802", {{29, 6}}),       // a leap year
        ornix4Month(2, "20271", {{1, 1}}),         // 5 characters: nothing
        ornix4Month(3, "202706", {{5, 1}}, true),  // no holiday by its day-type text
        ornix4Month(3, "203001", {{1, 8}, {2, 7}}), ornix4Month(6, "202612", {{24, 1}}),  // controller not linked
        ornix4Month(7, "202612", {{23, 1}}),  // controller not in controllers
    }));

    runTable(h, kHolidays);

    // Types 1 to 8 are written. A skipped day uses up no id: 2027-01-02 has type 9, so 2027-01-03
    // follows directly with 10003.
    EXPECT_EQ(holidays(h),
              "10000 2026-12-25=1, 10001 2026-12-31=2, 10002 2027-01-01=1, 10003 2027-01-03=8, 10004 2027-02-28=4, "
              "10005 2027-04-04=5, 10006 2028-02-29=6, 10007 2030-01-01=8, 10008 2030-01-02=7");
    // The past month and the months of controllers 6 and 7 are left out of the 8 read. The two
    // passed over are the 5-character month and the one whose day-type text is all zeros.
    EXPECT_EQ(countsOf(tallyOf(h, kHolidays)),
              "8 read, 6 inserted, 0 updated, 2 passed over, 0 failed, 0 failed parts");
}

TEST(Holidays, Ornix4SameDateOnTwoControllers) {
    // Controller 2 is stored first on purpose: if months were taken in stored order, controller 1
    // would come last and leave type 1 instead of 3.
    const std::vector<std::string> source =
        ornix4Source({ornix4Month(2, "202612", {{25, 3}}), ornix4Month(1, "202612", {{25, 1}})});
    // Both cases end with type 3 but count differently: with an existing date, controller 1's
    // month is passed over and the row keeps id 5; with a new date, one month inserts and the
    // other updates.
    expectRuns(
        kHolidays, holidays,
        {{"the date existed: the higher controller changes it, the lower is left to it", true, false,
          "INSERT INTO exception_list VALUES (5, '2026-12-25', 7)", source, "5 2026-12-25=3",
          "2 read, 0 inserted, 1 updated, 1 passed over, 0 failed, 0 failed parts"},
         {"a new date: the first controller inserts it, the higher one changes it", true, false, "SELECT 1", source,
          "10000 2026-12-25=3", "2 read, 1 inserted, 1 updated, 0 passed over, 0 failed, 0 failed parts"}});
}

TEST(Holidays, RefusedDayKeepsItsIdForTheNextInsert) {
    // The constraint makes PostgreSQL itself refuse one day in the middle of a month, so there are
    // days before and after it to check.
    const std::string refusing =
        "ALTER TABLE exception_list ADD CONSTRAINT refused_day CHECK (ex_date NOT IN ('2027-01-02', '2026-01-02'))";
    // In both products the next stored day takes 10001, the id the refused day would have had. For
    // PELMOR-40, January's first day stays stored although the month counts as failed, and its
    // third day is never written.
    expectRuns(kHolidays, holidays,
               {// ORNIX4 loses the refused day only.
                {"ORNIX4", true, false, refusing, ornix4Source({ornix4Month(1, "202701", {{1, 1}, {2, 2}, {3, 3}})}),
                 "10000 2027-01-01=1, 10001 2027-01-03=3",
                 "1 read, 1 inserted, 0 updated, 0 passed over, 0 failed, 1 failed parts"},
                // PELMOR-40 loses the rest of that month too.
                {"PELMOR-40", false, false, refusing, pelmor40Source({"2026, 1, '1210'", "2026, 3, '4'"}),
                 "10000 2026-01-01=1, 10001 2026-03-01=4",
                 "2 read, 1 inserted, 0 updated, 0 passed over, 1 failed, 0 failed parts"}});
}

TEST(Holidays, FromTheSampleFiles) {
    KAVEN_REQUIRE_FIXTURES();
    // Here too the tally is by month: the 14 PELMOR-40 dates come from 5 inserted months.
    expectFromSamples(kHolidays, holidays,
                      {{true, "ornix4_sample.mdb",
                        // 2026-12-25 of controller 1, then changed by controller 2.
                        "10000 2026-12-25=3, 10001 2026-12-31=2, 10002 2027-01-01=1, 10003 2027-01-03=8, "
                        "10004 2027-02-28=4, 10005 2027-04-04=5, 10006 2030-01-01=8, 10007 2030-01-02=7, "
                        "10008 2030-12-31=2",
                        "8 read, 6 inserted, 1 updated, 1 passed over, 0 failed, 0 failed parts"},
                       {false, "pelmor40_sample.mdb",
                        "10000 2026-01-02=1, 10001 2026-01-04=2, 10002 2026-03-01=1, 10003 2026-03-02=1, "
                        "10004 2026-03-03=1, 10005 2026-03-04=1, 10006 2026-03-05=1, 10007 2026-03-06=1, "
                        "10008 2026-03-07=1, 10009 2026-04-04=1, 10010 2026-10-01=1, 10011 2026-10-31=8, "
                        "10012 2026-12-25=1, 10013 2026-12-31=2",
                        "9 read, 5 inserted, 0 updated, 4 passed over, 0 failed, 0 failed parts"}});
}

}  // namespace
}  // namespace kaven::test::schedules
