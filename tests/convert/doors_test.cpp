// ConvertDoors: door settings of ORNIX4 controller rows and PELMOR-40 KX480Door rows -> doors, on
// the controllers the devices converter wrote.
#include <gtest/gtest.h>

#include "convert/devices_test_sources.h"

namespace kaven::test::devices {
namespace {

// Controller 3 with one door of every rule:
//  door 1: anti-passback executed (level 3 stays), sensor "1", entry reader, PIN " 0000 ";
//  door 2: anti-passback not executed (level 3 becomes 0), sensor "0" -> "2";
//  door 3: execute-APB 2 (level 2 stays), sensor NULL -> "0", exit reader only, PIN NULL, relay 2;
//  door 4: sensor "5" -> "0", no reader, settings that a default door does not have.
std::vector<std::string> ornix4RuleSource() {
    // Values are pasted into the insert as SQL, so text needs its own quotes and NULL is written
    // as a word. Columns not named keep the builder's defaults, which is why door 2 still has PIN
    // 1234 and relay time 5.
    return Ornix4Controllers()
        .row(3, "KX480NT", true,
             {{"Door1ExecAPB", "1"},         {"Door1APBLevel", "3"},  {"Door1SecurityPin", "' 0000 '"},
              {"Door1RelayTime", "8"},       {"Door2ExecAPB", "0"},   {"Door2APBLevel", "3"},
              {"Door2SensorStatus", "0"},    {"Door3ExecAPB", "2"},   {"Door3APBLevel", "2"},
              {"Door3SensorStatus", "NULL"}, {"Door3InReader", "0"},  {"Door3OutReader", "1"},
              {"Door3SecurityPin", "NULL"},  {"Door3RelayID", "2"},   {"Door4SensorStatus", "5"},
              {"Door4InReader", "0"},        {"Door4OutReader", "0"}, {"Door4ExecAPB", "1"},
              {"Door4APBLevel", "3"},        {"Door4RelayTime", "9"}})
        .statements();
}

TEST(DoorSettings, Ornix4UpdatesDoorsWithAReaderAndLeavesTheOthers) {
    RunHarness h;
    h.sourceFrom(ornix4RuleSource());

    // DeviceUnit has to come first: it creates the controller and its four doors, which KX480Door
    // then finds and updates.
    runKeys(h, {"DeviceUnit", "KX480Door"});

    // The sixth field is the anti-passback level and the last one the sensor: door 1 gives 3 and
    // 1, door 2 gives 0 and 2, door 3 gives 2 and 0. Door 4 has no reader, so its level 3 and
    // relay time 9 appear nowhere.
    EXPECT_EQ(doorsOf(h),
              (std::vector<std::string>{
                  "3|1|3-1|4|0000|3|0|1|8|0|1|1", "3|2|3-2|4|1234|0|0|2|5|0|2|2", "3|3|3-3|4||2|2|3|5|0|3|0",
                  "3|4|3-4|4||0|0|4|5|0|4|0",  // as the devices converter made it
              }));
    const run::TableTally& tally = tallyOf(h, "KX480Door");
    // An ORNIX4 record is a controller row, not a door, so one row that updates three doors counts
    // once.
    EXPECT_EQ(tally.read, 1);
    EXPECT_EQ(tally.updated, 1);
    EXPECT_FALSE(tally.hasFailures()) << (tally.errors.empty() ? tally.abortError : tally.errors[0]);
}

TEST(DoorSettings, Ornix4InsertsMissingDoorsInFullOrWithDefaultSettings) {
    RunHarness h;
    // The id 40 differs from the controller number 3, so a door linked by number instead of by id
    // would be noticed.
    h.destination.exec("INSERT INTO controllers (id, ctrlno, ctrlname, ctrlid) VALUES (40, 3, 'Three', 3)");
    h.sourceFrom(ornix4RuleSource());

    runKeys(h, {"KX480Door"});

    // The doors with a reader come out the same as when updated. Door 4 differs in its PIN: a
    // default door inserted here has NULL, while one made by the devices converter has an empty
    // text. For door 3 a NULL in the source becomes an empty PIN.
    EXPECT_EQ(doorsOf(h),
              (std::vector<std::string>{
                  "3|1|3-1|4|0000|3|0|1|8|0|1|1", "3|2|3-2|4|1234|0|0|2|5|0|2|2", "3|3|3-3|4||2|2|3|5|0|3|0",
                  "3|4|3-4|4|NULL|0|0|4|5|0|4|0",  // no reader: the default settings
              }));
    // DISTINCT folds the doors' controller ids together, so the single value 40 covers all of them
    // in one check.
    EXPECT_EQ(valueOf(h.destination, "SELECT string_agg(DISTINCT cid::text, ',') FROM doors"), "40");
    EXPECT_EQ(tallyOf(h, "KX480Door").inserted, 1);
}

TEST(DoorSettings, Ornix4ControllersNotConvertedAreNotTouched) {
    RunHarness h;
    // Controllers 4, 6 and 8 stand in the destination, but the source does not convert them;
    // controller 9 is converted by the source but not in the destination.
    h.destination.exec("INSERT INTO controllers (id, ctrlno) VALUES (4, 4), (6, 6), (8, 8)");
    // The old doors have relay time 5 and the source offers 9, so a door written by mistake would
    // show in the comparison.
    h.destination.exec(
        "INSERT INTO doors (doorno, doorname, cid, ctrlno, priority, relay_time) VALUES "
        "(1, 'Old 4', 4, 4, 4, 5), (1, 'Old 6', 6, 6, 4, 5), (1, 'Old 8', 8, 8, 4, 5)");
    const std::vector<std::string> doorsBefore = doorsOf(h), controllersBefore = controllersOf(h);
    // Each of the first three rows fails for its own reason: another type, the flag set to false,
    // an empty type. Only controller 9 qualifies, and it has no row in the destination.
    h.sourceFrom(Ornix4Controllers()
                     .row(4, "KX200", true, {{"Door1RelayTime", "9"}})
                     .row(6, "KX480NT", false, {{"Door1RelayTime", "9"}})
                     .row(8, "", true, {{"Door1RelayTime", "9"}})
                     .row(9, "KX480NT2", true)
                     .statements());

    runKeys(h, {"KX480Door"});

    EXPECT_EQ(doorsOf(h), doorsBefore);
    EXPECT_EQ(controllersOf(h), controllersBefore);
    const run::TableTally& tally = tallyOf(h, "KX480Door");
    // Controllers 4, 6 and 8 are left out before counting; 9 is read and then passed over.
    EXPECT_EQ(tally.read, 1);
    EXPECT_EQ(tally.passedOver, 1);
    EXPECT_FALSE(tally.hasFailures());
}

TEST(DoorSettings, ASecondRunFindsEveryDoorAsItIsAndDeleteFirstChangesNothing) {
    struct Case {
        const char* name;
        bool ornix4;
        std::vector<std::string> source;
        std::int64_t unchangedRows;
    };
    // The counts differ because the records do: ORNIX4 has one controller row for all four doors,
    // PELMOR-40 one row for each door.
    const Case cases[] = {
        {"ORNIX4", true, ornix4RuleSource(), 1},
        {"PELMOR-40", false,
         pelmor40Devices("(1, 'COM1')", "(3, 'Three', 3, 1)", "",
                         "(3, 7, 'Seven', '7777', 0, 1, 7, 5, 1, 7, 1), (3, 1, 'One', '1111', 1, 0, 1, 6, 0, 1, 0)"),
         2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunHarness h;
        h.settings.ornix4 = c.ornix4;
        h.sourceFrom(c.source);
        runKeys(h, {"DeviceUnit", "KX480Door"});
        // The whole destination is compared, not just the doors, so a deletion or change in
        // another table would fail the test too.
        const std::string afterFirst = dumpDestination(h.destination);

        h.settings.deleteFirst = true;  // not consulted by the door settings
        runKeys(h, {"KX480Door"});

        EXPECT_EQ(dumpDestination(h.destination), afterFirst);
        const run::TableTally& tally = tallyOf(h, "KX480Door");
        EXPECT_EQ(tally.inserted, 0);
        EXPECT_EQ(tally.updated, 0);  // the doors hold these settings already
        EXPECT_EQ(tally.unchanged, c.unchangedRows);
        EXPECT_FALSE(tally.hasFailures()) << (tally.errors.empty() ? tally.abortError : tally.errors[0]);
    }
}

TEST(DoorSettings, Pelmor40WritesOneDoorPerRowWhateverItsNumber) {
    RunHarness h;
    h.settings.ornix4 = false;
    // Device 7 has no controller (its port is missing); device 99 is not a device at all.
    h.sourceFrom(pelmor40Devices(
        "(1, 'COM1')", "(3, 'Three', 3, 1), (1, 'Gate', 12, 1), (7, 'No port', 7, 99)", "(1, 2, 'Side')",
        "(3, 7, ' Door seven ', '7777', 0, 1, 7, 5, 1, 7, 1), (1, 1, 'Main', ' 1234 ', 1, 0, 1, 5, 0, 1, 1), "
        "(1, 2, NULL, '', 3, 1, 2, 10, 1, 2, 2), (7, 1, 'x', '6666', 0, 0, 1, 5, 0, 1, 1), "
        "(3, 5, 'Five', NULL, 0, 1, NULL, NULL, 1, 5, NULL), "
        "(99, 1, 'y', '8888', 0, 0, 1, 5, 0, 1, 1)"));
    // The devices run on their own first, so that the priority can be changed between the two
    // converters.
    runKeys(h, {"DeviceUnit"});
    // The converter gives new doors priority 4; with 1 here, an update that reset the priority
    // would be seen.
    h.destination.exec("UPDATE doors SET priority = 1 WHERE ctrlno = 1 AND doorno = 2");  // set in the web system

    runKeys(h, {"KX480Door"});

    // Updates keep the names and priorities the doors had; door 7 is a new row.
    EXPECT_EQ(doorsOf(h), (std::vector<std::string>{
                              "1|1|Door #0012-01|4|1234|1|0|1|5|0|1|1",
                              "1|2|Side|1||3|1|2|10|1|2|2",
                              "1|3|Door #0012-03|4||0|0|3|5|0|3|0",
                              "1|4|Door #0012-04|4||0|0|4|5|0|4|0",
                              "3|1|Door #0003-01|4||0|0|1|5|0|1|0",
                              "3|2|Door #0003-02|4||0|0|2|5|0|2|0",
                              "3|3|Door #0003-03|4||0|0|3|5|0|3|0",
                              "3|4|Door #0003-04|4||0|0|4|5|0|4|0",
                              "3|5|Five|4||0|1|NULL|NULL|1|5|NULL",  // numbers without a value stay empty
                              "3|7|Door seven|4|7777|0|1|7|5|1|7|1",
                          }));
    const run::TableTally& tally = tallyOf(h, "KX480Door");
    // Of six source rows the one of device 99 is not read. The other five split into two inserted,
    // two updated and one passed over for device 7.
    EXPECT_EQ(tally.read, 5);
    EXPECT_EQ(tally.inserted, 2);
    EXPECT_EQ(tally.updated, 2);
    EXPECT_EQ(tally.passedOver, 1);
    EXPECT_FALSE(tally.hasFailures()) << (tally.errors.empty() ? tally.abortError : tally.errors[0]);
}

TEST(DoorSettings, AFailedDoorSkipsOnlyItself) {
    // The quotes are part of the value because it is pasted into the SQL as it stands; between
    // them are 40 digits, 8 more than the column takes.
    const std::string tooLongPin = "'" + std::string(40, '9') + "'";  // door_pin holds 32 characters
    struct Case {
        const char* name;
        bool ornix4;
        std::vector<std::string> source;
        std::vector<std::string> doors;
    };
    // The same PIN fails in both cases, but at different levels: in ORNIX4 door 2 is one of four
    // in a single record, in PELMOR-40 door 1 is a record of its own.
    const Case cases[] = {
        {"ORNIX4: the other doors of the row are written",
         true,
         Ornix4Controllers().row(3, "KX480NT", true, {{"Door2SecurityPin", tooLongPin}}).statements(),
         {"3|1|3-1|4|1234|0|0|1|5|0|1|1", "3|3|3-3|4|1234|0|0|3|5|0|3|1", "3|4|3-4|4|1234|0|0|4|5|0|4|1"}},
        {"PELMOR-40: the next row is written",
         false,
         pelmor40Devices(
             "", "(3, 'Three', 3, 1)", "",
             "(3, 1, 'One', " + tooLongPin + ", 0, 0, 1, 5, 0, 1, 1), (3, 2, 'Two', '2222', 0, 0, 2, 5, 0, 2, 1)"),
         {"3|2|Two|4|2222|0|0|2|5|0|2|1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunHarness h;
        h.settings.ornix4 = c.ornix4;
        // The controller starts without doors, so a door that fails is absent afterwards rather
        // than left with earlier values.
        h.destination.exec("INSERT INTO controllers (id, ctrlno, ctrlname, ctrlid) VALUES (40, 3, 'Three', 3)");
        h.sourceFrom(c.source);

        runKeys(h, {"KX480Door"});

        EXPECT_EQ(doorsOf(h), c.doors);
        const run::TableTally& tally = tallyOf(h, "KX480Door");
        // The sum accepts the failure as a whole record or as a part of one, so one check serves
        // both systems.
        EXPECT_EQ(tally.failed + tally.failedParts, 1);
        EXPECT_EQ(tally.errors.size(), 1u);
    }
}

TEST(DoorSettings, FromTheOrnix4SampleFile) {
    KAVEN_REQUIRE_FIXTURES();
    RunHarness h;
    h.settings.accessPath01 = fixture("ornix4_sample.mdb");

    runKeys(h, {"DeviceUnit", "KX480Door"});

    const run::TableTally& tally = tallyOf(h, "KX480Door");
    EXPECT_FALSE(tally.hasFailures()) << (tally.errors.empty() ? tally.abortError : tally.errors[0]);
    EXPECT_EQ(tally.read, 6);
    const std::vector<std::string> doors = doorsOf(h);
    // This must stop the test on a mismatch, since the next check takes elements 8 to 11. Six
    // controller rows with four doors each make 24.
    ASSERT_EQ(doors.size(), 24u);
    // The first two controllers take elements 0 to 7, so these four are the doors of the third.
    EXPECT_EQ(std::vector<std::string>(doors.begin() + 8, doors.begin() + 12), (std::vector<std::string>{
                                                                                   "3|1|正門|4|0000|3|0|1|5|0|1|1",
                                                                                   "3|2|側門|4||0|0|2|5|0|2|2",
                                                                                   "3|3|後門|4|1234|0|2|7|10|0|3|0",
                                                                                   "3|4|車道|4||0|0|4|5|0|4|0",
                                                                               }));
}

TEST(DoorSettings, FromThePelmor40SampleFile) {
    KAVEN_REQUIRE_FIXTURES();
    RunHarness h;
    h.settings.ornix4 = false;
    h.settings.accessPath02 = fixture("pelmor40_sample.mdb");

    runKeys(h, {"DeviceUnit", "KX480Door"});

    const run::TableTally& tally = tallyOf(h, "KX480Door");
    EXPECT_FALSE(tally.hasFailures()) << (tally.errors.empty() ? tally.abortError : tally.errors[0]);
    EXPECT_EQ(tally.read, 11);       // device 99 is no device
    EXPECT_EQ(tally.passedOver, 1);  // device 7 has no controller
    EXPECT_EQ(tally.inserted, 1);
    const std::vector<std::string> doors = doorsOf(h);
    // Finds a door by the start of its line. The closing bar in the prefix matters: "1|1|" does
    // not match a door 10, which "1|1" would. If no door fits, the returned text names the prefix
    // in the failure message.
    auto doorLine = [&](const std::string& prefix) {
        for (const std::string& door : doors)
            if (door.rfind(prefix, 0) == 0) return door;
        return std::string("missing ") + prefix;
    };
    EXPECT_EQ(doorLine("1|1|"), "1|1|大門|4|1234|1|0|1|5|0|1|1");
    EXPECT_EQ(doorLine("1|3|"), "1|3|後門|4||0|0|3|10|0|3|2");
    EXPECT_EQ(doorLine("3|7|"), "3|7|研發七號門|4|7777|0|1|7|5|1|7|1");
    EXPECT_EQ(doorLine("9|1|"), "9|1|Door #0012-01|4|5555|0|0|1|5|0|1|1");
    // The row of device 7 was read, so this confirms that passing it over left no door behind.
    EXPECT_EQ(valueOf(h.destination, "SELECT count(*) FROM doors WHERE ctrlno = 7"), "0");
}

}  // namespace
}  // namespace kaven::test::devices
