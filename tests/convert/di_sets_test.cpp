// ConvertDiSets: digital input sets into kx480_di_set.
#include <gtest/gtest.h>

#include "convert/rulesets_test_support.h"

namespace kaven::test {
namespace {

// The key selects the converter in runKey and finds its counts in tallyOf. It is also the name of
// the PELMOR-40 source table, while ORNIX4 keeps the same sets in CRDISetData.
constexpr const char* kKey = "KX480DiSet";
// This order is the order of the fields in the expected lines, so moving or adding a column here
// shifts them all.
constexpr const char* kColumns =
    "ctrlno, group_no, group_name, exception_timezone, week_timezone, di1_id, di1_ch, di1_status, di2_id, di2_ch, "
    "di2_status, di3_id, di3_ch, di3_status, di4_id, di4_ch, di4_status";

std::string ornix4DiSetTable() {
    std::string inputs;
    // First and last number are both n, so the three columns of one input stay together:
    // DI1ModuleID, DI1ModuleChannel, DI1ModuleStatus. Each piece starts with a comma because the
    // text is appended straight after the weekday columns.
    for (int n = 1; n <= 4; ++n)
        inputs += ", " + numberedColumns("DI", n, n, "ModuleID", "INTEGER") + ", " +
                  numberedColumns("DI", n, n, "ModuleChannel", "INTEGER") + ", " +
                  numberedColumns("DI", n, n, "ModuleStatus", "INTEGER");
    return "CREATE TABLE CRDISetData (ControllerNo INTEGER, DISetNo INTEGER, " +
           numberedColumns("Holiday", 1, 8, "TZ", "INTEGER") + ", " +
           numberedColumns("Weekday", 1, 7, "TZ", "INTEGER") + inputs + ")";
}

TEST(DiSets, Ornix4NamesSetsByNumberAndWritesInputsAsPlainIntegers) {
    RunHarness h;
    addControllers(h, "1, 2, 3, 6");
    h.sourceFrom(joined(joined(ornix4Controllers(), {ornix4DiSetTable()}),
                        {"INSERT INTO CRDISetData (ControllerNo, DISetNo, DI1ModuleID, DI1ModuleChannel, "
                         "DI1ModuleStatus, Weekday1TZ, Weekday2TZ, Weekday3TZ, Weekday4TZ, Weekday5TZ, Weekday6TZ, "
                         "Weekday7TZ) VALUES (3, 12, 2, 5, 1, 3, 3, 3, 3, 3, 3, 3)",
                         // The same set under two controllers; zone 100 moves the later items.
                         "INSERT INTO CRDISetData (ControllerNo, DISetNo, Holiday2TZ, DI2ModuleID, DI4ModuleStatus, "
                         "DI3ModuleChannel) VALUES (2, 1, 0, 0, 0, 0), (1, 1, 100, 10, -1, 7)",
                         "INSERT INTO CRDISetData (ControllerNo, DISetNo) VALUES (5, 1), (6, 1)"}));
    // A zone is written with at least two digits and NULL counts as 0, so eight holidays normally
    // give 16 characters. Holiday2TZ = 100 takes three: "00" + "100" + six times "00" is 17
    // characters. Inputs get no padding and keep their sign, as the 10, 7 and -1 of controller 1
    // show. Unset inputs become 0, so they look the same as the zeros stored for controller 2.
    const std::vector<std::string> expected = {
        "1|1|DiSetNo #1|00100000000000000|00000000000000|0|0|0|10|0|0|0|7|0|0|0|-1",
        "2|1|DiSetNo #1|0000000000000000|00000000000000|0|0|0|0|0|0|0|0|0|0|0|0",
        "3|12|DiSetNo #12|0000000000000000|03030303030303|2|5|1|0|0|0|0|0|0|0|0|0",
    };

    runKey(h, kKey);

    EXPECT_EQ(rowsText(h, "kx480_di_set", kColumns), expected);
    EXPECT_EQ(tallyOf(h, kKey).inserted, 3);
    EXPECT_EQ(tallyOf(h, kKey).passedOver, 1);  // 5 is not in controllers; 6, not linked, is not read
    // Three inserted and one passed over: a set of an unknown controller still counts in the
    // total.
    EXPECT_EQ(tallyOf(h, kKey).total, 4);

    // A later run finds every set holding the same name and values already: nothing is written.
    runKey(h, kKey);

    EXPECT_EQ(rowsText(h, "kx480_di_set", kColumns), expected);
    // These counts cover the second run alone; if they carried on from the first, inserted would
    // still be 3.
    EXPECT_EQ(tallyOf(h, kKey).unchanged, 3);
    EXPECT_EQ(tallyOf(h, kKey).updated, 0);
    EXPECT_EQ(tallyOf(h, kKey).inserted, 0);
}

TEST(DiSets, Pelmor40TrimsNameAndZonesAndKeepsInputsAsStored) {
    RunHarness h;
    h.settings.ornix4 = false;
    // 99 is among the destination controllers on purpose: that alone does not get its set
    // converted, the source must list the device too.
    addControllers(h, "3, 5, 99");
    h.sourceFrom(joined(
        pelmor40Devices(),
        {"CREATE TABLE KX480DiSet (DeviceNo INTEGER, DiSetNo INTEGER, Description TEXT, HolidayTimeZone TEXT, "
         "WeekTimeZone TEXT, DI1ID TEXT, DI1CH TEXT, DI1Status TEXT, DI2ID TEXT, DI2CH TEXT, DI2Status TEXT, "
         "DI3ID TEXT, DI3CH TEXT, DI3Status TEXT, DI4ID TEXT, DI4CH TEXT, DI4Status TEXT)",
         "INSERT INTO KX480DiSet VALUES (5, 1, ' Fire doors ', ' 0101010101010101 ', '02020202020202  ', '2 ', ' 5', "
         "' 1 ', '3', '04', '0', NULL, '', ' ', 'a', 'b', 'c')",
         "INSERT INTO KX480DiSet (DeviceNo, DiSetNo, Description) VALUES (3, 1, 'Same number'), (9, 1, 'not in "
         "controllers'), (99, 1, 'no DeviceUnit row')"}));

    runKey(h, kKey);

    // Only the name and the two zone texts lose their outer spaces. Inputs are copied as text, so
    // "2 " keeps its space and "04" its zero. NULL and '' both show as nothing between the bars,
    // unlike the single space of di3_status.
    EXPECT_EQ(rowsText(h, "kx480_di_set", kColumns),
              (std::vector<std::string>{
                  "3|1|Same number||||||||||||||",
                  "5|1|Fire doors|0101010101010101|02020202020202|2 | 5| 1 |3|04|0||| |a|b|c",
              }));
    // The sets of 3, 5 and 9 count; the one of 99 is not read.
    EXPECT_EQ(tallyOf(h, kKey).total, 3);
}

TEST(DiSets, FromTheSampleFiles) {
    KAVEN_REQUIRE_FIXTURES();
    // The flag of each block chooses the source system, true for ORNIX4. In its second line the
    // first holiday zone is 100, which again makes 17 characters. The PELMOR-40 lines carry stored
    // names, and inputs such as "2 " and " 0" with their spaces.
    expectFromSamples(kKey, "kx480_di_set", kColumns,
                      {
                          {true,
                           {
                               "1|1|DiSetNo #1|0000000000000000|01010101010101|0|1|0|0|2|0|0|3|0|0|4|0",
                               "1|2|DiSetNo #2|10000000000000000|01010101010101|0|1|0|0|2|0|0|3|0|0|4|-1",
                               "2|1|DiSetNo #1|0000000000000000|01010101010101|0|1|0|0|2|0|0|3|0|0|4|0",
                               "3|12|DiSetNo #12|0000000000000000|03030303030303|2|5|1|0|2|0|0|3|0|0|4|0",
                           },
                           4,
                           0},
                          {false,
                           {
                               "1|1|Lobby DI|0000000000000000|03030303030303|2 |5|1| 0|2|0|0|3|0|0|4|0",
                               "2|1|停車場警報|0000000000000000|01010101010000|1|1|1|||||||||",
                               "3|12|研發警報|0101010101010101|03030303030303|2|5|1|0|0|0|0|0|0|0|0|0",
                           },
                           3,
                           0},
                      });
}

}  // namespace
}  // namespace kaven::test
