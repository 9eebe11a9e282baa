// ConvertTimeZones: CRTimeZoneData (ORNIX4) or TimeZone (PELMOR-40) -> timezone.
#include <gtest/gtest.h>

#include "convert/schedules_test_support.h"

namespace kaven::test::schedules {
namespace {

// Checks which source zones reach the timezone table, and whether they are inserted, updated,
// passed over or failed. Each test builds a source and a destination, runs the one table key, then
// compares the whole table as one line of text together with the counts. The hand-made cases cover
// the range of updatable numbers, the numbering shared by ORNIX4 controllers and refused writes;
// the sample files cover both products end to end.
constexpr const char* kTimeZone = "TimeZone";

// Rows (number, first, second, third, name), under ORNIX4 led by `controllerNo` unless it is 0
// (then each row carries its controller number first).
std::vector<std::string> zoneSource(bool ornix4, const std::vector<std::string>& rows, int controllerNo = 0) {
    std::vector<std::string> led;
    // With controller 3, "1, 1, 0, 0, 'one'" becomes "3, 1, 1, 0, 0, 'one'" for ORNIX4. For
    // PELMOR-40 the number is ignored, so one list of rows can serve both products.
    for (const std::string& row : rows)
        led.push_back(ornix4 && controllerNo != 0 ? std::to_string(controllerNo) + ", " + row : row);
    if (ornix4)
        return withOrnix4Controllers(
            {"CREATE TABLE CRTimeZoneData (ControllerNo INTEGER, TimeZoneNo INTEGER, "
             "FirstTimer INTEGER, SecondTimer INTEGER, ThirdTimer INTEGER, TimeZoneDesc TEXT)",
             "INSERT INTO CRTimeZoneData VALUES " + valuesList(led)});
    // This table has no controller column, so its rows must have five values where ORNIX4 rows
    // have six.
    return {
        "CREATE TABLE TimeZone (TimeZoneNo INTEGER, TimerNo1 INTEGER, TimerNo2 INTEGER, TimerNo3 INTEGER, "
        "Description TEXT)",
        "INSERT INTO TimeZone VALUES " + valuesList(led)};
}

std::string zones(const RunHarness& h) {
    // In PostgreSQL a NULL operand makes the whole concatenation NULL, and string_agg leaves NULLs
    // out. Without coalesce a zone with one NULL column would vanish from the text instead of
    // showing "<NULL>".
    return valueOf(h.destination,
                   "SELECT string_agg(id || '=' || coalesce(period1, '<NULL>') || '/' || coalesce(period2, '<NULL>') "
                   "|| '/' || coalesce(period3, '<NULL>') || ' ' || coalesce(\"name\", '<NULL>'), ', ' ORDER BY id) "
                   "FROM timezone");
}

// The same rows in the shape of either product.
class TimeZonesOfEitherProduct : public ::testing::TestWithParam<Product> {};

TEST_P(TimeZonesOfEitherProduct, UpdatesZonesTwoToFiftyNineOnlyAndInsertsNewNumbers) {
    const bool ornix4 = GetParam().ornix4;
    TodayIsFixed today;
    RunHarness h;
    h.settings.ornix4 = ornix4;
    writeDestinationControllers(h);
    // The 9s and the old names occur in none of the source rows with these numbers, so a row that
    // was left alone is easy to tell from one that was rewritten.
    h.destination.exec(
        "INSERT INTO timezone VALUES (1, '9', '9', '9', 'old1'), (2, '9', '9', '9', 'old2'), "
        "(59, '9', '9', '9', 'old59'), (60, '9', '9', '9', 'old60')");
    h.sourceFrom(zoneSource(ornix4,
                            {"1, 1, 0, 0, 'one'", "2, 1, 3, NULL, ' two '", "59, 5, 0, 0, NULL",
                             "60, 2, NULL, NULL, 'sixty'", "61, 7, 8, 9, 'sixty-one'"},
                            3));

    runTable(h, kTimeZone);

    // NULL periods and names arrive as empty texts.
    EXPECT_EQ(zones(h), "1=9/9/9 old1, 2=1/3/ two, 59=5/0/0 , 60=9/9/9 old60, 61=7/8/9 sixty-one");
    // Zones 2 and 59 are the two updates and 61 the insert; 1 and 60 exist but lie outside 2 to
    // 59, so they are passed over.
    EXPECT_EQ(countsOf(tallyOf(h, kTimeZone)),
              "5 read, 1 inserted, 2 updated, 2 passed over, 0 failed, 0 failed parts");
}

TEST_P(TimeZonesOfEitherProduct, ZonesOneAndSixtyAreInsertedLikeAnyOtherAfterDeleteFirst) {
    const bool ornix4 = GetParam().ornix4;
    TodayIsFixed today;
    RunHarness h;
    h.settings.ornix4 = ornix4;
    h.settings.deleteFirst = true;
    writeDestinationControllers(h);
    // Zone 5 is missing from the source, so its absence afterwards shows that the table was
    // emptied and not merely overwritten.
    h.destination.exec("INSERT INTO timezone VALUES (1, '9', '9', '9', 'old1'), (5, '9', '9', '9', 'gone')");
    h.sourceFrom(zoneSource(ornix4, {"1, 1, 0, 0, 'one'", "60, 2, 0, 0, 'sixty'"}, 1));

    runTable(h, kTimeZone);

    EXPECT_EQ(zones(h), "1=1/0/0 one, 60=2/0/0 sixty");
    // With the old rows gone, zones 1 and 60 are new numbers, and the limit on updates does not
    // hold them back.
    EXPECT_EQ(countsOf(tallyOf(h, kTimeZone)),
              "2 read, 2 inserted, 0 updated, 0 passed over, 0 failed, 0 failed parts");
}

INSTANTIATE_TEST_SUITE_P(Products, TimeZonesOfEitherProduct, ::testing::ValuesIn(kEitherProduct), productTestName);

// Two ORNIX4 controllers with a zone of the same number; controller 7 is linked but not in
// controllers: read, passed over.
std::vector<RunCase> sharedNumberingCases() {
    // The rows are listed out of order on purpose: the source statement sorts by controller, so 1
    // comes before 2 whatever the insertion order. Controller 6 is filtered out by that statement,
    // which leaves three rows read.
    const std::vector<std::string> source =
        zoneSource(true, {"7, 2, 5, 5, 5, 'not in controllers'", "2, 2, 3, 4, 0, 'second'", "1, 2, 1, 3, 0, 'first'",
                          "6, 2, 6, 6, 6, 'not linked'"});
    // When zone 2 already exists, controller 1 is passed over along with 7, and controller 2 makes
    // the only update. When it is new, controller 1 inserts it and controller 2 updates it,
    // leaving only 7 passed over. "SELECT 1" fills the setup statement, which is executed for each
    // case, without changing anything.
    return {{"zone 2 existed: the higher controller changes it, the lower is left to it", true, false,
             "INSERT INTO timezone VALUES (2, '9', '9', '9', 'old')", source, "2=3/4/0 second",
             "3 read, 0 inserted, 1 updated, 2 passed over, 0 failed, 0 failed parts"},
            {"zone 2 is new: the first controller inserts it, the higher one changes it", true, false, "SELECT 1",
             source, "2=3/4/0 second", "3 read, 1 inserted, 1 updated, 1 passed over, 0 failed, 0 failed parts"}};
}

class TimeZonesOfOrnix4Controllers : public ::testing::TestWithParam<RunCase> {};

TEST_P(TimeZonesOfOrnix4Controllers, ShareOneNumbering) { expectRuns(kTimeZone, zones, {GetParam()}); }

// Test names are built from the letters and digits of the descriptions, so two cases in a suite
// must differ in more than spacing or punctuation.
INSTANTIATE_TEST_SUITE_P(Cases, TimeZonesOfOrnix4Controllers, ::testing::ValuesIn(sharedNumberingCases()),
                         runCaseTestName);

// A refused write fails its record; a number met again in the run changes the row inserted first.
std::vector<RunCase> refusedInsertCases() {
    // In the first case zone 3 fails on the unique name and zone 4 is still inserted. In the
    // second the 300-character name is refused and controller 1's row stays as written. In the
    // third the numbers are texts, and " 03" sorts before "3" because a blank precedes a digit; so
    // 'first' is inserted and 'later' then changes the same zone 3.
    return {{"a unique name held by another row", false, false,
             "ALTER TABLE timezone ADD UNIQUE (\"name\"); INSERT INTO timezone VALUES (1, '1', '0', '0', 'taken')",
             zoneSource(false, {"3, 1, 0, 0, 'taken'", "4, 1, 0, 0, 'four'"}), "1=1/0/0 taken, 4=1/0/0 four",
             "2 read, 1 inserted, 0 updated, 0 passed over, 1 failed, 0 failed parts"},
            {"zone 3 of controller 1 written, controller 2's refused for its name", true, false, "SELECT 1",
             zoneSource(true, {"1, 3, 1, 0, 0, 'three'", "2, 3, 1, 0, 0, '" + std::string(300, 'x') + "'"}),
             "3=1/0/0 three", "2 read, 1 inserted, 0 updated, 0 passed over, 1 failed, 0 failed parts"},
            {"the number written as \" 03\" and again as \"3\"",
             false,
             false,
             "SELECT 1",
             {"CREATE TABLE TimeZone (TimeZoneNo TEXT, TimerNo1 INTEGER, TimerNo2 INTEGER, TimerNo3 INTEGER, "
              "Description TEXT)",
              "INSERT INTO TimeZone VALUES ('3', 2, 0, 0, 'later'), (' 03', 1, 0, 0, 'first')"},
             "3=2/0/0 later",
             "2 read, 1 inserted, 1 updated, 0 passed over, 0 failed, 0 failed parts"}};
}

class TimeZonesRefusedInsert : public ::testing::TestWithParam<RunCase> {};

TEST_P(TimeZonesRefusedInsert, FailsItsRecordAndANumberMetAgainChangesTheRowInsertedFirst) {
    expectRuns(kTimeZone, zones, {GetParam()});
}

INSTANTIATE_TEST_SUITE_P(Cases, TimeZonesRefusedInsert, ::testing::ValuesIn(refusedInsertCases()), runCaseTestName);

class TimeZonesFromTheSampleFile : public ::testing::TestWithParam<SampleCase> {};

TEST_P(TimeZonesFromTheSampleFile, OfEachProduct) {
    KAVEN_REQUIRE_FIXTURES();
    expectFromSamples(kTimeZone, zones, {GetParam()});
}

// The destination starts without zones, so 1 and 60 are inserted here too. "2//" for zone 60 means
// that its second and third periods are empty texts, not NULL.
INSTANTIATE_TEST_SUITE_P(
    Samples, TimeZonesFromTheSampleFile,
    ::testing::Values(
        // Controller 2's zone 2 changes the one controller 1 inserted.
        SampleCase{true, "ornix4_sample.mdb",
                   "1=1/0/0 全天通行, 2=3/4/0 停車場上班, 5=1/2/3 , 10=9/0/0 機房, 59=5/0/0 五十九號, 60=2// 六十號",
                   "7 read, 6 inserted, 1 updated, 0 passed over, 0 failed, 0 failed parts"},
        SampleCase{false, "pelmor40_sample.mdb",
                   "1=1/0/0 全天通行, 2=1/3/ 上班, 3=4/5/0 , 59=5/0/0 五十九號, 60=2// 六十號",
                   "5 read, 5 inserted, 0 updated, 0 passed over, 0 failed, 0 failed parts"}),
    sampleTestName);

}  // namespace
}  // namespace kaven::test::schedules
