// The source statements of the schedule converters, as sent for each product (today 2026-12-15).
#include <gtest/gtest.h>

#include "convert/schedules_test_support.h"

namespace kaven::test::schedules {
namespace {

// Runs each schedule converter once per product and compares the statement it leaves in the main
// source query with the expected text, character by character. Each case builds its own source
// tables, selects one table key, runs the exchange and then reads the query and the tally. The
// schedule tables hold no rows, so only the statement is under test, not what is written to the
// destination.
TEST(ScheduleStatements, EachConverterSendsTheFixedSourceStatementOfItsProduct) {
    struct Case {
        const char* tableKey;
        bool ornix4;
        std::vector<std::string> source;
        // The whole statement including its padding, so a changed run of blanks fails the case
        // even though the SQL means the same.
        std::string expected;
    };
    // Gives ", Day1 INTEGER" up to ", Day31 INTEGER". Each piece leads with its comma, so the text
    // can follow the DayType column directly in the CREATE TABLE.
    std::string dayColumns;
    for (int day = 1; day <= 31; ++day)
        dayColumns += ", Day" + std::to_string(day) + " INTEGER";
    // Must be in place before the first run: the holiday statements take 202612 (ORNIX4) and 2026
    // (PELMOR-40) from the current day. Its destructor releases the clock when the test ends.
    TodayIsFixed today;
    for (const Case& c : std::vector<Case>{
             {"Timer", true,
              withOrnix4Controllers({"CREATE TABLE CRTimerData (ControllerNo INTEGER, TimerNo INTEGER, StartTime TEXT, "
                                     "EndTime TEXT, TimerDesc TEXT)"}),
              " SELECT T2.*                                  "
              "   FROM CRTimerData T2,ControllerData T1      "
              "  WHERE ((ControllerType='KX480NT' OR ControllerType='KX480NT2' OR ControllerType='KX480NT4') AND "
              "LinkFlag = true) "
              "    AND ( T1.ControllerNo = T2.ControllerNo ) "
              "  ORDER BY T1.ControllerNo,TimerNo            "},
             {"Timer",
              false,
              {"CREATE TABLE Timer (TimerNo INTEGER, TimerStart TEXT, TimerEnd TEXT, Description TEXT)"},
              " SELECT * FROM Timer ORDER BY TimerNo "},
             {"TimeZone", true,
              withOrnix4Controllers(
                  {"CREATE TABLE CRTimeZoneData (ControllerNo INTEGER, TimeZoneNo INTEGER, "
                   "FirstTimer INTEGER, SecondTimer INTEGER, ThirdTimer INTEGER, TimeZoneDesc TEXT)"}),
              " SELECT T2.*                                                     "
              "   FROM CRTimeZoneData T2,ControllerData T1                      "
              "  WHERE ((ControllerType='KX480NT' OR ControllerType='KX480NT2' OR ControllerType='KX480NT4') AND "
              "LinkFlag = true) "
              "    AND ( T1.ControllerNo = T2.ControllerNo                    ) "
              "  ORDER BY T1.ControllerNo,TimeZoneNo                            "},
             {"TimeZone",
              false,
              {"CREATE TABLE TimeZone (TimeZoneNo INTEGER, TimerNo1 INTEGER, TimerNo2 INTEGER, TimerNo3 INTEGER, "
               "Description TEXT)"},
              " SELECT * FROM TimeZone ORDER BY TimeZoneNo "},
             {"HolidayDataType", true,
              withOrnix4Controllers({"CREATE TABLE CRHolidayData (ControllerNo INTEGER, YearMonth TEXT, DayType TEXT" +
                                     dayColumns + ")"}),
              " SELECT T2.*                                                     "
              "   FROM CRHolidayData T2,ControllerData T1                       "
              "  WHERE ((ControllerType='KX480NT' OR ControllerType='KX480NT2' OR ControllerType='KX480NT4') AND "
              "LinkFlag = true) "
              "    AND ( T1.ControllerNo = T2.ControllerNo                    ) "
              "    AND ( T2.YearMonth >= '"
              "202612"
              "' )                   "
              "    AND ( T2.DayType <> '0000000000000000000000000000000' )      "
              "  ORDER BY T1.ControllerNo,T2.YearMonth                          "},
             {"HolidayDataType",
              false,
              {"CREATE TABLE HolidayDataType (YearNo INTEGER, MonthNo INTEGER, HolidayType TEXT)"},
              " SELECT * FROM HolidayDataType WHERE YearNo = 2026 ORDER BY YearNo,MonthNo "},
         }) {
        SCOPED_TRACE(std::string(c.tableKey) + (c.ornix4 ? " ORNIX4" : " PELMOR-40"));
        // A new harness for each case keeps the statement, source and tally of one run out of the
        // next.
        RunHarness h;
        h.settings.ornix4 = c.ornix4;
        h.sourceFrom(c.source);

        runTable(h, c.tableKey);

        EXPECT_EQ(h.ws.adqMain.sql(), c.expected);
        // The text alone could match while the run broke off, so this also requires that the table
        // was not aborted.
        EXPECT_TRUE(tallyOf(h, c.tableKey).abortError.empty()) << tallyOf(h, c.tableKey).abortError;
    }
}

}  // namespace
}  // namespace kaven::test::schedules
