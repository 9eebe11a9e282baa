// ConvertDoSets: digital output sets into kx480_do_set.
#include <gtest/gtest.h>

#include "convert/rulesets_test_support.h"

namespace kaven::test {
namespace {

// Key of the converter and of its counts, and the name of the PELMOR-40 source table; the ORNIX4
// sets come from CRDOSetData.
constexpr const char* kKey = "KX480DoSet";
constexpr const char* kColumns = "ctrlno, group_no, group_name, exception_timezone, week_timezone, active_mode";

TEST(DoSets, Ornix4NamesSetsByNumberAndTrimsTheProcessType) {
    RunHarness h;
    // Controller 4 is known to the destination but has a type that is not converted, and 9 is the
    // reverse case, so the two reasons for leaving out a set are tested apart.
    addControllers(h, "1, 2, 4");
    h.sourceFrom(joined(ornix4Controllers(),
                        {"CREATE TABLE CRDOSetData (ControllerNo INTEGER, DOSetNo INTEGER, " +
                             numberedColumns("Holiday", 1, 8, "TZ", "INTEGER") + ", " +
                             numberedColumns("Weekday", 1, 7, "TZ", "INTEGER") + ", ProcessType TEXT)",
                         "INSERT INTO CRDOSetData (ControllerNo, DOSetNo, Holiday8TZ, Weekday2TZ, ProcessType) VALUES "
                         "(2, 2, 0, 0, NULL), (1, 2, 5, 12, ' 1 '), (9, 1, 1, 1, '1'), (4, 1, 1, 1, '1')"}));

    runKey(h, kKey);

    // Holiday8TZ = 5 fills the last of eight pairs, giving fourteen zeros and "05". Weekday2TZ =
    // 12 fills the second of seven, giving "00", "12" and ten zeros. The process type ' 1 ' loses
    // its spaces, and NULL leaves the field empty.
    EXPECT_EQ(rowsText(h, "kx480_do_set", kColumns), (std::vector<std::string>{
                                                         "1|2|DoSet #2|0000000000000005|00120000000000|1",
                                                         "2|2|DoSet #2|0000000000000000|00000000000000|",
                                                     }));
    EXPECT_EQ(tallyOf(h, kKey).total, 3);       // controller 4 is of another type
    EXPECT_EQ(tallyOf(h, kKey).passedOver, 1);  // 9 is not in controllers
}

TEST(DoSets, Pelmor40KeepsNameZonesAndActiveModeAsStored) {
    RunHarness h;
    h.settings.ornix4 = false;
    addControllers(h, "3, 5");
    // Nearly every value of the first set has an outer space, so trimming any of those columns
    // would change the expected line.
    h.sourceFrom(
        joined(pelmor40Devices(),
               {"CREATE TABLE KX480DoSet (DeviceNo INTEGER, DoSetNo INTEGER, Description TEXT, "
                "HolidayTimeZone TEXT, WeekTimeZone TEXT, ActiveMode TEXT)",
                "INSERT INTO KX480DoSet VALUES (3, 1, ' Siren ', ' 0303030303030303', '04040404040404 ', '1 '), "
                "(5, 1, NULL, NULL, NULL, NULL), (9, 1, 'x', 'x', 'x', 'x'), (99, 1, 'x', 'x', 'x', 'x')"}));

    runKey(h, kKey);

    // Unlike the digital input sets, the name and zones keep their spaces here. A set with nothing
    // but NULL besides its numbers is still written, with empty fields.
    EXPECT_EQ(rowsText(h, "kx480_do_set", kColumns), (std::vector<std::string>{
                                                         "3|1| Siren | 0303030303030303|04040404040404 |1 ",
                                                         "5|1||||",
                                                     }));
    EXPECT_EQ(tallyOf(h, kKey).inserted, 2);
    // Four rows are in the source but only three are accounted for: 9 is passed over, while 99 is
    // not read and so adds to no count.
    EXPECT_EQ(tallyOf(h, kKey).passedOver, 1);
}

TEST(DoSets, FromTheSampleFiles) {
    KAVEN_REQUIRE_FIXTURES();
    // The two systems differ in the same ways as above: ORNIX4 builds the name from the set number
    // and pads each zone, while PELMOR-40 text arrives with its spaces, as in "1 ". The set 3|1
    // shows that empty fields do not keep a set from being written.
    expectFromSamples(kKey, "kx480_do_set", kColumns,
                      {
                          {true,
                           {
                               "1|2|DoSet #2|0000000000000000|02020202020000|1",
                               "2|2|DoSet #2|0000000000000000|02020202020000|0",
                               "3|1|DoSet #1|0000000000000000|02020202020000|2",
                               "3|3|DoSet #3|0000000000000000|02020202020000|",
                           },
                           4,
                           0},
                          {false,
                           {
                               "1|2| 門禁輸出 |0000000000000000   |02020202020000  |1 ",
                               "2|2|停車場輸出|0000000000000000|02020202020000|0",
                               "3|1||||",
                           },
                           3,
                           0},
                      });
}

}  // namespace
}  // namespace kaven::test
