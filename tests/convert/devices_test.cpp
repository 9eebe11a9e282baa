// ConvertDevices: ORNIX4 controllers and PELMOR-40 devices -> controllers, with four default doors
// for every controller that has none, from hand-made sources and from the sample files.
#include <gtest/gtest.h>

#include "convert/devices_test_sources.h"

namespace kaven::test::devices {
namespace {

// "ctrlno/doorno=doorname" of every door, in key order.
std::string doorNames(const RunHarness& h) {
    // A door with a NULL name would be missing from this text, because || with NULL gives NULL and
    // string_agg skips it. The id keeps the order fixed should a controller have two doors with
    // the same number.
    return valueOf(h.destination,
                   "SELECT string_agg(ctrlno || '/' || doorno || '=' || doorname, ',' ORDER BY ctrlno, doorno, id) "
                   "FROM doors");
}

// The controller numbers in the order their rows were added.
std::string controllersInWritingOrder(const RunHarness& h) {
    // Relies on ids being handed out in ascending order as rows are inserted; rows seeded with ids
    // of their own sort by those.
    return valueOf(h.destination, "SELECT string_agg(ctrlno::text, ',' ORDER BY id) FROM controllers");
}

TEST(Devices, Ornix4WritesLinkedControllersOfTheThreeTypesWithTheirDoors) {
    RunHarness h;
    // Eight rows go in and five come out: 4 is of another type, 6 is not linked, and 8 has a NULL
    // type, since row() turns the empty type into NULL. The rows are out of number order, so the
    // writing order can be told from a sorted one.
    h.sourceFrom(Ornix4Controllers()
                     .row(3, "KX480NT", true)
                     .row(1, "KX480NT2", true,
                          {{"ControllerName", "' 一樓控制器 '"},
                           {"DoorName1", "' 一樓大門\t'"},
                           {"DoorName2", "'   '"},
                           {"DoorName3", "NULL"}})
                     .row(4, "KX200", true)
                     .row(5, "KX480NT4", true)
                     .row(6, "KX480NT", false)
                     .row(8, "", true)
                     .row(12, "KX480NT", true, {{"DoorName3", "''"}})
                     .row(12345, "KX480NT", true, {{"DoorName1", "NULL"}})
                     .statements());

    runKeys(h, {"DeviceUnit"});

    // The ORNIX4 source has no port column, and all five controllers get the same port text. An
    // empty field between two bars is the empty text, because a NULL would print as NULL.
    EXPECT_EQ(controllersOf(h), (std::vector<std::string>{
                                    "1|一樓控制器|1|1||0|COM1:19200,e,8,1||2",
                                    "3|Controller 3|1|3||0|COM1:19200,e,8,1||2",
                                    "5|Controller 5|1|5||0|COM1:19200,e,8,1||2",
                                    "12|Controller 12|1|12||0|COM1:19200,e,8,1||2",
                                    "12345|Controller 12345|1|12345||0|COM1:19200,e,8,1||2",
                                }));
    EXPECT_EQ(controllersInWritingOrder(h), "3,1,5,12,12345");  // as the source returns them
    // A door name that is blank, empty or NULL becomes "Door #", the controller number filled to
    // four digits, a dash and the door in two digits: door 2 of controller 1 gives Door #0001-02.
    // A longer number is kept whole, as in Door #12345-01. Other names are trimmed, tab included.
    EXPECT_EQ(doorNames(h),
              "1/1=一樓大門,1/2=Door #0001-02,1/3=Door #0001-03,1/4=1-4,"
              "3/1=3-1,3/2=3-2,3/3=3-3,3/4=3-4,5/1=5-1,5/2=5-2,5/3=5-3,5/4=5-4,"
              "12/1=12-1,12/2=12-2,12/3=Door #0012-03,12/4=12-4,"
              "12345/1=Door #12345-01,12345/2=12345-2,12345/3=12345-3,12345/4=12345-4");
    const std::vector<std::string> doors = doorsOf(h);
    ASSERT_EQ(doors.size(), 20u);
    // Index 1 is door 2 of controller 1. Its source row has PIN 1234 and sensor status 1, yet the
    // new door has an empty PIN and status 0: these are defaults, not the source's settings. Both
    // channels equal the door number, 2.
    EXPECT_EQ(doors[1], "1|2|Door #0001-02|4||0|0|2|5|0|2|0");  // the settings of a new door
    EXPECT_EQ(doors[19], "12345|4|12345-4|4||0|0|4|5|0|4|0");
    const run::TableTally& tally = tallyOf(h, "DeviceUnit");
    EXPECT_EQ(tally.read, 5);
    EXPECT_EQ(tally.inserted, 5);
    EXPECT_FALSE(tally.hasFailures()) << (tally.errors.empty() ? "" : tally.errors[0]);
}

TEST(Devices, Pelmor40TakesThePortTextAndNamesDoorsFromTheirChannels) {
    RunHarness h;
    h.settings.ornix4 = false;
    // The port text decides conmode: 0 when it contains "com" in upper or lower case, otherwise 1.
    // COM1, com2 and Com3 give 0; TCP1, the IP address and NULL give 1. The match may fall
    // anywhere, so tcp:telecom.example gives 0.
    h.sourceFrom(pelmor40Devices(
        "(1, 'COM1:19200,e,8,1'), (2, 'com2'), (3, 'TCP1'), (4, '192.168.1.20:4001'), (5, ' Com3:9600,n,8,1 '), "
        "(7, NULL), (8, 'tcp:telecom.example')",
        "(3, '研發大樓', 12345, 3), (1, ' 大門控制器 ', 1, 1), (2, '停車場', 2, 2), (5, '倉庫', 5, 4), "
        "(9, '機房', 12, 5), (7, '未接埠', 7, 99), (10, NULL, 10, 7), (11, 'Branch', 11, 8)",
        "(1, 1, '大門'), (1, 2, '側門'), (1, 3, '後門'), (1, 4, '車道'), (2, 1, '車道入口'), (2, 2, '車道出口'), "
        "(3, 1, ' 研發正門 '), (3, 2, '   '), (3, 3, NULL), (3, 4, '實驗室'), (5, 5, '倉5'), (99, 1, '孤兒門')"));

    runKeys(h, {"DeviceUnit"});

    // Device 7 points at a port that does not exist: the join leaves it out.
    EXPECT_EQ(controllersOf(h), (std::vector<std::string>{
                                    "1|大門控制器|1|1||0|COM1:19200,e,8,1||2",
                                    "2|停車場|1|2||0|com2||2",
                                    "3|研發大樓|1|12345||1|TCP1||2",
                                    "5|倉庫|1|5||1|192.168.1.20:4001||2",
                                    "9|機房|1|12||0|Com3:9600,n,8,1||2",
                                    "10||1|10||1|||2",
                                    "11|Branch|1|11||0|tcp:telecom.example||2",
                                }));
    // Default names use DeviceID, not DeviceNo: device 3 has ID 12345, so its door 2 is Door
    // #12345-02 under ctrlno 3. Channel 5 of device 5 matches none of the four doors, so all its
    // names are defaults, and the door of the unknown device 99 is dropped.
    EXPECT_EQ(doorNames(h),
              "1/1=大門,1/2=側門,1/3=後門,1/4=車道,2/1=車道入口,2/2=車道出口,2/3=Door #0002-03,2/4=Door #0002-04,"
              "3/1=研發正門,3/2=Door #12345-02,3/3=Door #12345-03,3/4=實驗室,"
              "5/1=Door #0005-01,5/2=Door #0005-02,5/3=Door #0005-03,5/4=Door #0005-04,"
              "9/1=Door #0012-01,9/2=Door #0012-02,9/3=Door #0012-03,9/4=Door #0012-04,"
              "10/1=Door #0010-01,10/2=Door #0010-02,10/3=Door #0010-03,10/4=Door #0010-04,"
              "11/1=Door #0011-01,11/2=Door #0011-02,11/3=Door #0011-03,11/4=Door #0011-04");
    EXPECT_EQ(doorsOf(h).at(0), "1|1|大門|4||0|0|1|5|0|1|0");
    EXPECT_FALSE(tallyOf(h, "DeviceUnit").hasFailures());
}

// Both sources describe the same controllers and door names, so one set of expectations serves
// both products; only the port text differs.
struct ProductCase {
    const char* name;
    bool ornix4;
    std::vector<std::string> source;  // controllers 3, 1 and 5
};

std::vector<ProductCase> productCases() {
    // The ORNIX4 builder fills in names like Controller 3 and 3-1 by itself. The PELMOR-40 lists
    // have to spell out the same names, with DeviceID equal to DeviceNo.
    return {
        {"ORNIX4", true,
         Ornix4Controllers().row(3, "KX480NT", true).row(1, "KX480NT", true).row(5, "KX480NT4", true).statements()},
        {"PELMOR-40", false,
         pelmor40Devices("(1, 'COM1')",
                         "(3, 'Controller 3', 3, 1), (1, 'Controller 1', 1, 1), (5, 'Controller 5', 5, 1)",
                         "(3, 1, '3-1'), (3, 2, '3-2'), (3, 3, '3-3'), (3, 4, '3-4'), (1, 1, '1-1'), (1, 2, '1-2'), "
                         "(1, 3, '1-3'), (1, 4, '1-4'), (5, 1, '5-1'), (5, 2, '5-2'), (5, 3, '5-3'), (5, 4, '5-4')")},
    };
}

// Controller 3 stands with a serial number, a description and one door of its own; controller 1
// stands without doors; controller 99 is not in the source.
void seedControllers(RunHarness& h) {
    // The ids 40 to 42 are unlike the controller numbers, so a mix-up of id and ctrlno would show
    // in the results.
    h.destination.exec(
        "INSERT INTO controllers (id, ctrlno, ctrlname, active, ctrlid, ctrlsn, conmode, convalue, ctrldesc, "
        "ctrltype_id) VALUES (40, 3, 'Old name', 0, 77, 'SN-1', 1, 'old', 'Old description', 9), "
        "(41, 1, 'One', 1, 1, '', 0, 'COM1', '', 2), (42, 99, 'Gone', 1, 99, '', 0, 'COM1', '', 2)");
    // cid holds the controller's row id and ctrlno its number, so the kept door carries 40 and 3.
    // Each of its settings differs from a new door's default, which makes any overwriting visible.
    h.destination.exec(
        "INSERT INTO doors (doorno, doorname, cid, ctrlno, priority, door_pin, apb_level, relay_id, relay_ch, "
        "relay_time, sensor_id, sensor_ch, sensor_status) VALUES (2, 'Kept door', 40, 3, 1, '42', 2, 1, 3, 9, 1, 3, "
        "1), (1, 'Door of 99', 42, 99, 4, '', 0, 0, 1, 5, 0, 1, 0)");
}

TEST(Devices, RunTwiceRewritesControllersAndLeavesExistingDoorsAlone) {
    for (const ProductCase& c : productCases()) {
        SCOPED_TRACE(c.name);
        RunHarness h;
        h.settings.ornix4 = c.ornix4;
        seedControllers(h);
        h.sourceFrom(c.source);

        runKeys(h, {"DeviceUnit"});

        // Every column is written again, the serial number and description cleared; ids stay.
        const std::string port = c.ornix4 ? "COM1:19200,e,8,1" : "COM1";
        // Controller 99 is not in the source but stays as it was: without deleteFirst the run
        // removes nothing.
        EXPECT_EQ(controllersOf(h), (std::vector<std::string>{
                                        "1|Controller 1|1|1||0|" + port + "||2",
                                        "3|Controller 3|1|3||0|" + port + "||2",
                                        "5|Controller 5|1|5||0|" + port + "||2",
                                        "99|Gone|1|99||0|COM1||2",
                                    }));
        EXPECT_EQ(valueOf(h.destination,
                          "SELECT string_agg(ctrlno || '=' || id, ',' ORDER BY ctrlno) FROM controllers "
                          "WHERE id >= 40"),
                  "1=41,3=40,99=42");  // updated in place
        // Controller 3 keeps its one door as it was and gets no others.
        EXPECT_EQ(doorNames(h),
                  "1/1=1-1,1/2=1-2,1/3=1-3,1/4=1-4,3/2=Kept door,5/1=5-1,5/2=5-2,5/3=5-3,5/4=5-4,"
                  "99/1=Door of 99");
        // Index 4 comes right after the four doors of controller 1. The line has no "cid?" at its
        // end, so the door still points at row 40.
        EXPECT_EQ(doorsOf(h).at(4), "3|2|Kept door|1|42|2|1|3|9|1|3|1");
        EXPECT_EQ(tallyOf(h, "DeviceUnit").updated, 2);
        EXPECT_EQ(tallyOf(h, "DeviceUnit").inserted, 1);

        const std::string afterFirst = dumpDestination(h.destination);
        runKeys(h, {"DeviceUnit"});

        EXPECT_EQ(dumpDestination(h.destination), afterFirst);
        // Nothing differs from what the first run stored: nothing is sent.
        EXPECT_EQ(tallyOf(h, "DeviceUnit").updated, 0);
        EXPECT_EQ(tallyOf(h, "DeviceUnit").unchanged, 3);
        EXPECT_EQ(tallyOf(h, "DeviceUnit").inserted, 0);
        EXPECT_FALSE(tallyOf(h, "DeviceUnit").hasFailures());
    }
}

TEST(Devices, DeleteFirstGivesEveryControllerFourNewDoors) {
    for (const ProductCase& c : productCases()) {
        SCOPED_TRACE(c.name);
        RunHarness h;
        h.settings.ornix4 = c.ornix4;
        h.settings.deleteFirst = true;
        seedControllers(h);
        h.sourceFrom(c.source);

        runKeys(h, {"DeviceUnit"});

        EXPECT_EQ(valueOf(h.destination, "SELECT string_agg(ctrlno::text, ',' ORDER BY ctrlno) FROM controllers"),
                  "1,3,5");
        // Controllers 1 and 3 are in the source, yet their old rows have to go too: they come back
        // under new ids instead of being updated.
        EXPECT_EQ(valueOf(h.destination, "SELECT count(*) FROM controllers WHERE id IN (40, 41, 42)"), "0");
        EXPECT_EQ(doorNames(h),
                  "1/1=1-1,1/2=1-2,1/3=1-3,1/4=1-4,3/1=3-1,3/2=3-2,3/3=3-3,3/4=3-4,5/1=5-1,5/2=5-2,5/3=5-3,5/4=5-4");
        // doorsOf appends "cid?" when a door's cid and ctrlno do not lead to the same controller
        // row. This would catch a new door that still carried the id of a deleted row, such as 40.
        for (const std::string& door : doorsOf(h))
            EXPECT_EQ(door.find("cid?"), std::string::npos) << door;
        EXPECT_EQ(tallyOf(h, "DeviceUnit").inserted, 3);
    }
}

TEST(Devices, AFailedControllerStillGetsDoorsAndAFailedDoorLeavesTheOthers) {
    RunHarness h;
    // Controller 7 stands without doors; its new name is too long for the destination.
    h.destination.exec("INSERT INTO controllers (id, ctrlno, ctrlname, ctrlid) VALUES (50, 7, 'Seven', 7)");
    // The failures are at two levels: the update of controller 7 itself, and one door under
    // controller 8, whose own row is stored.
    h.sourceFrom(Ornix4Controllers()
                     .row(7, "KX480NT", true, {{"ControllerName", "'" + std::string(300, 'n') + "'"}})
                     .row(8, "KX480NT", true, {{"DoorName2", "'" + std::string(300, 'd') + "'"}})
                     .statements());

    runKeys(h, {"DeviceUnit"});

    EXPECT_EQ(valueOf(h.destination, "SELECT ctrlname FROM controllers WHERE ctrlno = 7"), "Seven");
    // What counts is that the controller has a row without doors, not that its update succeeded,
    // so 7 gets all four. Of the doors of 8, just 8/2 is missing.
    EXPECT_EQ(doorNames(h), "7/1=7-1,7/2=7-2,7/3=7-3,7/4=7-4,8/1=8-1,8/3=8-3,8/4=8-4");
    EXPECT_EQ(valueOf(h.destination, "SELECT string_agg(DISTINCT cid::text, ',') FROM doors WHERE ctrlno = 7"), "50");
    const run::TableTally& tally = tallyOf(h, "DeviceUnit");
    // Controllers make up read, inserted and failed, here 2 = 1 + 1. A failed door counts in
    // failedParts and leaves its controller among the inserted, but both kinds add a text to
    // errors.
    EXPECT_EQ(tally.read, 2);
    EXPECT_EQ(tally.inserted, 1);
    EXPECT_EQ(tally.failed, 1);       // controller 7
    EXPECT_EQ(tally.failedParts, 1);  // door 2 of controller 8
    EXPECT_EQ(tally.errors.size(), 2u);
}

TEST(Devices, CancelKeepsWhatWasWritten) {
    RunHarness h;
    h.sourceFrom(Ornix4Controllers().row(3, "KX480NT", true).row(1, "KX480NT", true).statements());
    h.progress.cancelAfterSteps = 1;  // Cancel pressed while the first controller is written

    runKeys(h, {"DeviceUnit"});

    EXPECT_EQ(controllersInWritingOrder(h), "3");
    // The cancel takes effect between records: the controller under way still gets all its doors,
    // and what was written is not rolled back.
    EXPECT_EQ(doorNames(h), "3/1=3-1,3/2=3-2,3/3=3-3,3/4=3-4");
    EXPECT_TRUE(tallyOf(h, "DeviceUnit").cancelled);
}

TEST(Devices, FromTheOrnix4SampleFile) {
    KAVEN_REQUIRE_FIXTURES();
    RunHarness h;
    h.settings.accessPath01 = fixture("ornix4_sample.mdb");

    runKeys(h, {"DeviceUnit"});

    const run::TableTally& tally = tallyOf(h, "DeviceUnit");
    // A converter that ended early may have no record errors, so the message falls back on
    // abortError.
    EXPECT_FALSE(tally.hasFailures()) << (tally.errors.empty() ? tally.abortError : tally.errors[0]);
    EXPECT_EQ(tally.read, 6);
    EXPECT_EQ(controllersInWritingOrder(h), "3,1,5,2,12,100");
    EXPECT_EQ(controllersOf(h).at(0), "1|一樓控制器|1|1||0|COM1:19200,e,8,1||2");
    EXPECT_EQ(valueOf(h.destination, "SELECT count(*) FROM doors"), "24");
    EXPECT_EQ(valueOf(h.destination, "SELECT string_agg(doorname, ',' ORDER BY doorno) FROM doors WHERE ctrlno = 1"),
              "一樓大門,Door #0001-02,Door #0001-03,一樓後門");
    EXPECT_EQ(valueOf(h.destination, "SELECT doorname FROM doors WHERE ctrlno = 12 AND doorno = 3"), "Door #0012-03");
}

TEST(Devices, FromThePelmor40SampleFile) {
    KAVEN_REQUIRE_FIXTURES();
    RunHarness h;
    h.settings.ornix4 = false;
    // The PELMOR-40 file goes into accessPath02, where the ORNIX4 test uses accessPath01, so the
    // product flag and the path have to be changed together.
    h.settings.accessPath02 = fixture("pelmor40_sample.mdb");

    runKeys(h, {"DeviceUnit"});

    const run::TableTally& tally = tallyOf(h, "DeviceUnit");
    EXPECT_FALSE(tally.hasFailures()) << (tally.errors.empty() ? tally.abortError : tally.errors[0]);
    EXPECT_EQ(controllersOf(h), (std::vector<std::string>{
                                    "1|大門控制器|1|1||0|COM1:19200,e,8,1||2",
                                    "2|停車場|1|2||0|com2||2",
                                    "3|研發大樓|1|12345||1|TCP1||2",
                                    "5|倉庫|1|5||1|192.168.1.20:4001||2",
                                    "8|遠端分部|1|8||1|10.1.2.3:4001||2",
                                    "9|機房|1|12||0|Com3:9600,n,8,1||2",
                                    "10||1|10||1|||2",
                                }));
    // Device 8 has a name on channel 4 alone: the three doors before it get default names and the
    // fourth keeps its own. Device 9 shows its ID, 12, in the default names.
    EXPECT_EQ(doorNames(h),
              "1/1=大門,1/2=側門,1/3=後門,1/4=車道,2/1=車道入口,2/2=車道出口,2/3=Door #0002-03,2/4=Door #0002-04,"
              "3/1=研發正門,3/2=Door #12345-02,3/3=Door #12345-03,3/4=實驗室,5/1=倉1,5/2=倉2,5/3=倉3,5/4=倉4,"
              "8/1=Door #0008-01,8/2=Door #0008-02,8/3=Door #0008-03,8/4=分部後門,"
              "9/1=Door #0012-01,9/2=Door #0012-02,9/3=Door #0012-03,9/4=Door #0012-04,"
              "10/1=Door #0010-01,10/2=Door #0010-02,10/3=Door #0010-03,10/4=Door #0010-04");
}

}  // namespace
}  // namespace kaven::test::devices
