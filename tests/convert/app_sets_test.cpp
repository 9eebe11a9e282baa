// ConvertAppSets: access rule groups into kx480_app_set, and the shape it shares with the input and
// output sets (controller test, update or insert by controller and group, delete-first).
#include <gtest/gtest.h>

#include "convert/rulesets_test_support.h"

namespace kaven::test {
namespace {

// Selects the converter to run and finds its tally afterwards. It is also the name of the Pelmor40
// source table, while Ornix4 reads CRAppSetData.
constexpr const char* kKey = "KX480AppSet";
// The order here is the order of the |-separated pieces in the expected rows, so a column added or
// moved means editing those strings too.
constexpr const char* kColumns =
    "ctrlno, group_no, group_name, entry_reader, exit_reader, door_exit, door_pin_timezone, holder_pin_timezone, "
    "exception_timezone, exception_exit, week_timezone, week_exit";

// Ornix4 keeps one column per flag or zone: numberedColumns("Door", 1, 4, "Out", "BOOLEAN") yields
// Door1Out to Door4Out. A later test cuts Weekday7Out from this statement by its exact text, so a
// change to its type or separator affects that test too.
std::string ornix4AppSetTable() {
    return "CREATE TABLE CRAppSetData (ControllerNo INTEGER, AppSetNo INTEGER, AppSetDescription TEXT, " +
           numberedColumns("PassReader", 1, 8, "", "BOOLEAN") + ", " + numberedColumns("Door", 1, 4, "Out", "BOOLEAN") +
           ", " + numberedColumns("Door", 1, 4, "SecurityPinTZ", "INTEGER") + ", " +
           numberedColumns("Door", 1, 4, "PersonPinTZ", "INTEGER") + ", " +
           numberedColumns("Holiday", 1, 8, "TZ", "INTEGER") + ", " +
           numberedColumns("Holiday", 1, 8, "Out", "BOOLEAN") + ", " +
           numberedColumns("Weekday", 1, 7, "TZ", "INTEGER") + ", " +
           numberedColumns("Weekday", 1, 7, "Out", "BOOLEAN") + ")";
}

// Pelmor40 stores the values already packed as texts. The INSERTs without a column list depend on
// this column order.
constexpr const char* kPelmor40AppSetTable =
    "CREATE TABLE KX480AppSet (DeviceNo INTEGER, AppSetNo INTEGER, Description TEXT, EntryReader TEXT, "
    "ExitReader TEXT, DoorExit TEXT, DoorPINTimeZone TEXT, HolderPINTimeZone TEXT, HolidayTimeZone TEXT, "
    "HolidayExit TEXT, WeekTimeZone TEXT, WeekExit TEXT)";

std::vector<std::string> ornix4Source(const std::vector<std::string>& inserts) {
    return joined(joined(ornix4Controllers(), {ornix4AppSetTable()}), inserts);
}

std::vector<std::string> pelmor40Source(const std::vector<std::string>& inserts) {
    return joined(joined(pelmor40Devices(), {kPelmor40AppSetTable}), inserts);
}

TEST(AppSets, Ornix4PacksFlagsAndZonesOfTheSeparateColumns) {
    RunHarness h;
    // Puts controller 1 into the destination's controllers; without it the rows would be passed
    // over.
    addControllers(h, "1");
    h.sourceFrom(ornix4Source({
        "INSERT INTO CRAppSetData (ControllerNo, AppSetNo, AppSetDescription, PassReader1, Door1SecurityPinTZ, "
        "Door2SecurityPinTZ, Door3SecurityPinTZ, Door4SecurityPinTZ) VALUES (1, 1, ' Day shift ', 1, 1, 2, 0, 15)",
        // A zone of 123 or -1 is wider than two characters and moves the items after it.
        "INSERT INTO CRAppSetData (ControllerNo, AppSetNo, AppSetDescription, PassReader8, Door4Out, "
        "Door1PersonPinTZ, Door2PersonPinTZ, Holiday3TZ, Holiday8Out, Weekday1TZ, Weekday7TZ, Weekday1Out, "
        "Weekday7Out) VALUES (1, 2, NULL, 1, 1, 123, 4, -1, 1, 3, 59, 1, 1)",
        "INSERT INTO CRAppSetData (ControllerNo, AppSetNo, Door2Out, Door3Out, Holiday1Out, Weekday4Out, "
        "Holiday1TZ, Holiday8TZ, Door4PersonPinTZ, PassReader2, PassReader6) VALUES (1, 10, 1, 1, 1, 1, 7, 99, 100, "
        "1, 1)",
    }));

    runKey(h, kKey);

    // PassReader1 to 4 form entry_reader and 5 to 8 form exit_reader, so PassReader8 alone gives
    // 0000 and 0001. Zones are padded to two digits and joined: 1, 2, 0, 15 become 01020015.
    // Nothing is cut, so 123, 4, 0, 0 become 123040000, and -1 becomes -01, which takes three
    // characters.
    EXPECT_EQ(rowsText(h, "kx480_app_set", kColumns),
              (std::vector<std::string>{
                  "1|1|Day shift|1000|0000|0000|01020015|00000000|0000000000000000|00000000|00000000000000|0000000",
                  "1|2||0000|0001|0001|00000000|123040000|0000-010000000000|00000001|03000000000059|1000001",
                  "1|10||0100|0100|0110|00000000|000000100|0700000000000099|10000000|00000000000000|0001000",
              }));
    EXPECT_EQ(tallyOf(h, kKey).inserted, 3);
}

TEST(AppSets, Pelmor40CopiesPackedTextsAsStoredAndTrimsNumbersAndName) {
    RunHarness h;
    h.settings.ornix4 = false;
    addControllers(h, "3");
    // Spaces stand before, after and inside the packed texts to show that they are kept, while '
    // Night shift ' loses its own. The second INSERT leaves the name and the nine packed texts
    // NULL.
    h.sourceFrom(pelmor40Source({
        "INSERT INTO KX480AppSet VALUES (3, 4, ' Night shift ', '1111    ', ' 0000', ' 1 1 ', ' 02020202', "
        "'01010101 ', '0000000000000000  ', '11110000', '  01020304050607', '1111100 ')",
        "INSERT INTO KX480AppSet (DeviceNo, AppSetNo) VALUES (3, 5)",
    }));

    runKey(h, kKey);

    EXPECT_EQ(rowsText(h, "kx480_app_set", kColumns),
              (std::vector<std::string>{
                  "3|4|Night shift|1111    | 0000| 1 1 | 02020202|01010101 |0000000000000000  |11110000|"
                  "  01020304050607|1111100 ",
                  "3|5||||||||||",  // NULL texts arrive as empty texts
              }));
}

// The source query of each product, the `controllers` test, and one row per controller and group.
TEST(AppSets, RowsOnlyForControllersReadByTheQueryAndFoundInControllers) {
    // total counts the rows the source query returns, and passedOver those of them whose
    // controller is missing from controllers. A row the query itself leaves out shows up in
    // neither.
    struct Case {
        const char* name;
        bool ornix4;
        std::vector<std::string> source;
        std::vector<std::string> expected;
        std::int64_t total;
        std::int64_t passedOver;
    };
    // Ornix4 offers seven rows: those of 4, 6 and 7 are not read, which leaves four, and 5 is
    // passed over, so three are inserted. Pelmor40 offers five: 99 is not read, which again leaves
    // four read and three inserted. The source rows are out of order, the expected ones sorted.
    const std::vector<Case> cases = {
        {"Ornix4: 4 is of another type, 6 is not linked, 7 is no controller, 5 is not in controllers",
         true,
         ornix4Source({"INSERT INTO CRAppSetData (ControllerNo, AppSetNo, AppSetDescription) VALUES "
                       "(2, 1, 'b'), (1, 1, 'a'), (5, 1, 'e'), (4, 1, 'd'), (6, 1, 'f'), (7, 1, 'g'), (1, 3, 'a3')"}),
         {"1|1|a", "1|3|a3", "2|1|b"},
         4,
         1},
        {"Pelmor40: device 99 has no DeviceUnit row, 5 is not in controllers",
         false,
         pelmor40Source({"INSERT INTO KX480AppSet (DeviceNo, AppSetNo, Description) VALUES "
                         "(2, 1, 'b'), (1, 1, 'a'), (5, 1, 'e'), (99, 1, 'z'), (1, 3, 'a3')"}),
         {"1|1|a", "1|3|a3", "2|1|b"},
         4,
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunHarness h;
        h.settings.ornix4 = c.ornix4;
        // Controllers 4, 6, 7 and 99 are present in the destination on purpose, so the controllers
        // test cannot be what drops their rows; the source query has to. Number 5 is left out to
        // trigger that test.
        addControllers(h, "1, 2, 4, 6, 7, 99");
        h.sourceFrom(c.source);

        runKey(h, kKey);

        EXPECT_EQ(rowsText(h, "kx480_app_set", "ctrlno, group_no, group_name"), c.expected);
        const run::TableTally& tally = tallyOf(h, kKey);
        EXPECT_EQ(tally.total, c.total);
        EXPECT_EQ(tally.passedOver, c.passedOver);
        EXPECT_EQ(tally.inserted, 3);
        EXPECT_EQ(tally.failed, 0);
    }
}

TEST(AppSets, ExistingRowsAreUpdatedAndDeleteFirstEmptiesTheTable) {
    struct Case {
        bool deleteFirst;
        std::vector<std::string> afterFirstRun;
        std::int64_t firstInserted, firstUpdated;
    };
    // The table starts with rows for controllers 1 and 7, and the source brings 1 and 2. Without
    // delete-first, 1 is updated, 2 is inserted and 7 stays untouched. With it, both old rows go
    // first, so 1 and 2 are both inserted.
    for (const Case& c :
         {Case{false, {"1|1|Early|1000|0000", "2|1|Late|0000|1000", "7|1|other controller|0101|0101"}, 1, 1},
          Case{true, {"1|1|Early|1000|0000", "2|1|Late|0000|1000"}, 2, 0}}) {
        SCOPED_TRACE(c.deleteFirst ? "delete-first" : "no delete-first");
        RunHarness h;
        h.settings.ornix4 = false;
        h.settings.deleteFirst = c.deleteFirst;
        addControllers(h, "1, 2, 7");
        // Group 1 exists for both controllers, so a match on the group number alone would hit the
        // wrong row as well.
        h.destination.exec(
            "INSERT INTO kx480_app_set (group_no, group_name, ctrlno, entry_reader, exit_reader, week_exit) VALUES "
            "(1, 'old', 1, '1111', '1111', 'old'), (1, 'other controller', 7, '0101', '0101', '0101')");
        h.sourceFrom(
            pelmor40Source({"INSERT INTO KX480AppSet (DeviceNo, AppSetNo, Description, EntryReader, "
                            "ExitReader, WeekExit) VALUES (1, 1, 'Early', '1000', '0000', '1111111'), "
                            "(2, 1, 'Late', '0000', '1000', '0000000')"}));

        runKey(h, kKey);

        EXPECT_EQ(rowsText(h, "kx480_app_set", "ctrlno, group_no, group_name, entry_reader, exit_reader"),
                  c.afterFirstRun);
        EXPECT_EQ(tallyOf(h, kKey).inserted, c.firstInserted);
        EXPECT_EQ(tallyOf(h, kKey).updated, c.firstUpdated);

        // The second run finds every row and rewrites all value columns with the current values.
        h.settings.deleteFirst = false;
        // The letters differ from column to column, so two swapped columns would show up. The NULL
        // description must overwrite 'Late' with an empty text.
        h.sourceFrom(
            pelmor40Source({"INSERT INTO KX480AppSet VALUES (1, 1, 'Early 2', 'a', 'b', 'c', 'd', 'e', "
                            "'f', 'g', 'h', 'i'), (2, 1, NULL, 'j', 'k', 'l', 'm', 'n', 'o', 'p', 'q', 'r')"}));

        runKey(h, kKey);

        const std::vector<std::string> rows = rowsText(h, "kx480_app_set", kColumns);
        // Three rows remain without delete-first, because controller 7 is still there, and two
        // with it. The lower bound covers both cases and ends the test before rows[1] could be
        // read out of range.
        ASSERT_GE(rows.size(), 2u);
        EXPECT_EQ(rows[0], "1|1|Early 2|a|b|c|d|e|f|g|h|i");
        EXPECT_EQ(rows[1], "2|1||j|k|l|m|n|o|p|q|r");
        // The tally covers the latest run alone: the inserts of the first run are not carried
        // over.
        EXPECT_EQ(tallyOf(h, kKey).updated, 2);
        EXPECT_EQ(tallyOf(h, kKey).inserted, 0);
    }
}

TEST(AppSets, SourceWithoutOneOfTheColumnsWritesNoRow) {
    struct Case {
        bool ornix4;
        std::vector<std::string> source;
        const char* missing;
    };
    // This is the exact text numberedColumns generates for the column, leading comma included, so
    // removing it leaves a valid column list. Should that text change, find returns npos and
    // replace throws std::out_of_range, so the test fails instead of running on a complete table.
    const std::string dropped = ", Weekday7Out BOOLEAN DEFAULT 0";
    std::string ornix4Table = ornix4AppSetTable();
    ornix4Table.replace(ornix4Table.find(dropped), dropped.size(), "");
    for (const Case& c :
         {Case{true,
               joined(ornix4Controllers(),
                      {ornix4Table, "INSERT INTO CRAppSetData (ControllerNo, AppSetNo) VALUES (1, 1), (2, 1)"}),
               "Weekday7Out"},
          Case{false,
               joined(pelmor40Devices(), {"CREATE TABLE KX480AppSet (DeviceNo INTEGER, AppSetNo INTEGER, "
                                          "Description TEXT, EntryReader TEXT, ExitReader TEXT, DoorExit TEXT, "
                                          "DoorPINTimeZone TEXT, HolderPINTimeZone TEXT, HolidayTimeZone TEXT, "
                                          "HolidayExit TEXT, WeekTimeZone TEXT)",
                                          "INSERT INTO KX480AppSet (DeviceNo, AppSetNo) VALUES (1, 1), (2, 1)"}),
               "WeekExit"}}) {
        SCOPED_TRACE(c.missing);
        RunHarness h;
        h.settings.ornix4 = c.ornix4;
        addControllers(h, "1, 2");
        h.sourceFrom(c.source);

        // The frame's own check, behind the preflight that refuses such a source before the run.
        h.tables.selectOnly({kKey});
        run::btnExchangClick(h.ws, undeclared(convert::converterTable()));

        // Both source rows belong to known controllers, so the zero comes from the missing column
        // and not from the controllers test.
        EXPECT_EQ(valueOf(h.destination, "SELECT count(*) FROM kx480_app_set"), "0");
        EXPECT_NE(tallyOf(h, kKey).abortError.find(c.missing), std::string::npos) << tallyOf(h, kKey).abortError;
    }
}

TEST(AppSets, ValueThatIsNotANumberFailsItsRowOnly) {
    RunHarness h;
    addControllers(h, "1");
    // The source accepts the text 'x' in an INTEGER column, so the error surfaces when the row is
    // converted. The second row must still arrive, with Weekday3TZ = 3 as the third pair of 00 00
    // 03 00 00 00 00.
    h.sourceFrom(
        ornix4Source({"INSERT INTO CRAppSetData (ControllerNo, AppSetNo, Weekday3TZ) VALUES "
                      "(1, 1, 'x'), (1, 2, 3)"}));

    runKey(h, kKey);

    EXPECT_EQ(rowsText(h, "kx480_app_set", "ctrlno, group_no, week_timezone"),
              (std::vector<std::string>{"1|2|00000300000000"}));
    const run::TableTally& tally = tallyOf(h, kKey);
    EXPECT_EQ(tally.failed, 1);
    EXPECT_EQ(tally.inserted, 1);
}

TEST(AppSets, FromTheSampleFiles) {
    KAVEN_REQUIRE_FIXTURES();
    // An entry gives the product (true for Ornix4), the expected rows, the number read and the
    // number passed over. For Pelmor40 five are read and four written, as device 7 is passed over.
    // The Ornix4 rows include wide zones too: 123 opens 123000000, and a seventh weekday of -1
    // ends 010101010100-01.
    expectFromSamples(
        kKey, "kx480_app_set", kColumns,
        {
            // Controller 6 is not linked and 9 is not a controller: neither is read.
            {true,
             {
                 "1|1|一般員工|1000|0000|1000|01020015|00000000|0000000000000000|00000000|01010101010000|0000000",
                 "1|2|主管|1111|1111|0000|123000000|00000000|0200000000000059|00100000|01010101010101|0000011",
                 "1|3|訪客|1111|0000|0000|00000000|00000000|0000000000000000|00000000|01010101010000|0000000",
                 "2|1|一般員工(停車場)|1111|0000|0000|00000000|00000000|0000000000000000|00000000|01010101010000|"
                 "0000000",
                 "3|16||1111|0000|0000|00000000|00000000|0000000000000000|00000000|010101010100-01|0000000",
                 "5|1|二樓|1111|0000|0000|00000000|00000000|0000000000000000|00000000|01010101010000|0000000",
                 "100|1|機房|1111|0000|0000|00000000|00000000|0000000000000000|00000000|01010101010000|0000000",
             },
             7,
             0},
            // Device 7 is no controller; 99 has no DeviceUnit row and is not read.
            {false,
             {
                 "1|1|一般員工|1000|0000|1000|01020015|00000000|0000000000000000|00000000|01010101010000|0000000",
                 "1|2|主管|1111    |1111 |0000  |01010101        | 02020202|0203000000000000                |"
                 "10000000        |01010101010202              |1111100       ",
                 "2|1|停車場一般|1100|1100|0000|00000000|00000000|0000000000000000|00000000|02020202020000|0000000",
                 "3|16||||||||||",
             },
             5,
             1},
        });
}

}  // namespace
}  // namespace kaven::test
