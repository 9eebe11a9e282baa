// ConvertCardAppSets: the access group of each known card on each controller -> card_appset.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "convert/holders_test_support.h"

namespace kaven::test {
namespace {

// An Ornix4 source: holders (HolderNo, AppSetData) and cards (CardNo, GetCardHolder).
std::vector<std::string> ornix4Groups(const std::string& holders, const std::string& cards) {
    // The inserts name only the two columns the groups depend on, so the other holder and card
    // columns stay null. GetCardHolder is what ties a card to its HolderNo.
    return {
        "CREATE TABLE HolderData (HolderNo TEXT, JobTitle TEXT, HolderName TEXT, DepartmentNo TEXT, Password TEXT, "
        "DisableCard BOOLEAN, ExecAPB BOOLEAN, AppSetData TEXT)",
        "CREATE TABLE CardData (CardNo TEXT, CardID TEXT, GetCardHolder TEXT)",
        "INSERT INTO HolderData (HolderNo, AppSetData) VALUES " + holders,
        "INSERT INTO CardData (CardNo, GetCardHolder) VALUES " + cards};
}

// A Pelmor40 source: cards, devices and CardAppSet rows (CardNo, DeviceNo, AppSetNo).
std::vector<std::string> pelmor40Groups(const std::string& cards, const std::string& devices, const std::string& rows) {
    // The CardAppSet rows are inserted without a column list, so each must give CardNo, DeviceNo
    // and AppSetNo in that order.
    return {"CREATE TABLE CardData (CardNo TEXT, CardID TEXT, HolderNo TEXT)",
            "CREATE TABLE DeviceUnit (DeviceNo INTEGER, DeviceName TEXT)",
            "CREATE TABLE CardAppSet (CardNo TEXT, DeviceNo INTEGER, AppSetNo INTEGER)",
            "INSERT INTO CardData (CardNo) VALUES " + cards,
            "INSERT INTO DeviceUnit (DeviceNo) VALUES " + devices,
            "INSERT INTO CardAppSet VALUES " + rows};
}

// Every card's rows: "card: controller=group ..." per line.
constexpr const char* kGroupsByCard =
    "SELECT cardid || ':' || string_agg(ctrlno || '=' || coalesce(group_no::text, 'NULL'), ' ' ORDER BY ctrlno) "
    "FROM card_appset GROUP BY cardid ORDER BY cardid";

// These tests run the CardAppSet key alone, so no other converter fills carddata and controllers.
// Call this before runTables, or the run knows no card and no controller. Both arguments are SQL
// value lists such as "(1), (2)".
void destinationCardsAndControllers(RunHarness& h, const std::string& cards, const std::string& controllers) {
    h.destination.exec("INSERT INTO carddata (cardid) VALUES " + cards);
    h.destination.exec("INSERT INTO controllers (ctrlno) VALUES " + controllers);
}

TEST(CardAppSets, Ornix4GroupsAreCutFromTheHolderTextForEveryControllerUpTo99) {
    RunHarness h;
    destinationCardsAndControllers(h, "(12), (2), (3), (4), (5), (7)", "(100), (3), (0), (12), (1), (2)");
    h.sourceFrom(ornix4Groups(
        "('H1', '0305'), ('H2', 'A1B2'), ('H3', '  01027  '), ('H4', NULL), ('H5', '010203040506070809101112')",
        "('00012', 'H1'), ('2', 'H2'), ('3', 'H3'), ('4', 'H4'), ('5', 'H5'), ('6', 'H1'), ('7', NULL), "
        "('8', 'H9')"));

    runTables(h, {"CardAppSet"});

    // Controller n takes characters 2n-1 and 2n of the trimmed text: from '0305' controller 1 gets
    // 3, controller 2 gets 5, and those beyond the text get 0. Controller 0 gets the same group as
    // controller 1. A lone last digit counts by itself ('01027' gives controller 3 group 7), while
    // letters, as in 'A1B2', and a null text give 0. Controller 100 gets no row.
    EXPECT_EQ(rowsText(h.destination, kGroupsByCard),
              "2:0=0 1=0 2=0 3=0 12=0\n"
              "3:0=1 1=1 2=2 3=7 12=0\n"
              "4:0=0 1=0 2=0 3=0 12=0\n"
              "5:0=1 1=1 2=2 3=3 12=12\n"
              "12:0=3 1=3 2=5 3=0 12=0\n");
    const run::TableTally& tally = tallyOf(h, "CardAppSet");
    EXPECT_EQ(tally.read, 6);  // cards 7 and 8 have no holder row
    // Ornix4 counts go by card, not by row: these 5 inserted cards have 25 rows. The one passed
    // over is card 6, which has a holder but is not in carddata.
    EXPECT_EQ(tally.inserted, 5);
    EXPECT_EQ(tally.passedOver, 1);
    EXPECT_EQ(tally.failedParts, 0);
}

TEST(CardAppSets, SecondRunRewritesOnlyGroupsAndKeepsOtherRows) {
    for (const bool deleteFirst : {false, true}) {
        SCOPED_TRACE(deleteFirst ? "delete first" : "keep rows");
        RunHarness h;
        h.settings.deleteFirst = deleteFirst;
        destinationCardsAndControllers(h, "(12), (50)", "(1), (2)");
        // Group 9 must become 3, and (12, 2, 5) already matches '0305'. The rows (12, 50, 4) and
        // (50, 1, 1) belong to a controller and a card this run does not write, so only a
        // delete-first removes them.
        h.destination.exec("INSERT INTO card_appset VALUES (12, 1, 9), (12, 2, 5), (12, 50, 4), (50, 1, 1)");
        h.sourceFrom(ornix4Groups("('H1', '0305')", "('00012', 'H1')"));

        runTables(h, {"CardAppSet"});
        runTables(h, {"CardAppSet"});

        EXPECT_EQ(rowsText(h.destination, kGroupsByCard), deleteFirst ? "12:1=3 2=5\n" : "12:1=3 2=5 50=4\n50:1=1\n");
        // This tally is the second run's alone: the first run's change from 9 to 3 does not show
        // in it.
        const run::TableTally& tally = tallyOf(h, "CardAppSet");
        // The second run finds the card's rows as it would write them: nothing is sent.
        EXPECT_EQ(tally.updated, 0);
        EXPECT_EQ(tally.unchanged, deleteFirst ? 0 : 1);
        // After a delete-first the card's rows are gone again, so even identical groups count as
        // inserted.
        EXPECT_EQ(tally.inserted, deleteFirst ? 1 : 0);
        EXPECT_EQ(tally.failed + tally.failedParts, 0);
    }
}

// Controller 99, the last one the holder text has room for, takes characters 197 and 198; the next
// controller takes none, even when the text is longer.
TEST(CardAppSets, Ornix4Controller99TakesTheLastPairAndController100None) {
    RunHarness h;
    destinationCardsAndControllers(h, "(12), (13)", "(98), (99), (100)");
    // The 194 zeros fill the pairs of controllers 1 to 97, so 41 falls to controller 98, 42 to 99,
    // and 43 lies where controller 100 would read.
    const std::string groups = std::string(194, '0') + "41" + "42" + "43";  // 200 characters
    h.sourceFrom(ornix4Groups("('H1', '" + groups + "'), ('H2', '" + groups.substr(0, 198) + "')",
                              "('12', 'H1'), ('13', 'H2')"));

    runTables(h, {"CardAppSet"});

    EXPECT_EQ(rowsText(h.destination, kGroupsByCard), "12:98=41 99=42\n13:98=41 99=42\n");
}

TEST(CardAppSets, RowsStoredBeforeTheRunAreKnownBeyondTheFirstFiftyThousand) {
    RunHarness h;
    destinationCardsAndControllers(h, "(50001)", "(1), (2)");
    // One row per card number puts the only converted card, 50001, just past the first fifty
    // thousand.
    h.destination.exec("INSERT INTO card_appset SELECT g, 1, 9 FROM generate_series(1, 50001) g");
    h.sourceFrom(ornix4Groups("('H1', '0305')", "('50001', 'H1')"));

    runTables(h, {"CardAppSet"});

    // Controller 1's stored row changes from 9 to 3 and only controller 2's row is added: 50001 +
    // 1.
    EXPECT_EQ(valueOf(h.destination, "SELECT count(*) FROM card_appset"), "50002");
    EXPECT_EQ(rowsText(h.destination, "SELECT ctrlno, group_no FROM card_appset WHERE cardid = 50001 ORDER BY ctrlno"),
              "1|3\n2|5\n");
    const run::TableTally& tally = tallyOf(h, "CardAppSet");
    // The card counts once, as inserted, although one of its two rows already existed.
    EXPECT_EQ(tally.inserted, 1);
    EXPECT_EQ(tally.failed + tally.failedParts, 0);
}

TEST(CardAppSets, Pelmor40RowsOfKnownCardsOnDestinationControllers) {
    RunHarness h;
    h.settings.ornix4 = false;
    destinationCardsAndControllers(h, "(1), (11), (12)", "(1), (2), (3), (200)");
    h.destination.exec("INSERT INTO card_appset VALUES (1, 2, 8), (1, 3, 6)");
    h.sourceFrom(pelmor40Groups("('00001'), ('00004'), ('00012'), (' 00011 ')", "(1), (2), (7), (200)",
                                "('00001', 1, 1), ('00001', 2, 3), ('00001', 7, 1), ('00012', 1, 5), "
                                "('99999', 1, 1), ('00004', 1, 1), (' 00011 ', 1, 4), ('00001', 99, 1), "
                                "('00012', 200, NULL)"));

    runTables(h, {"CardAppSet"});

    // Card 1's row for controller 3 has no source row and stays at 6. Controller 200 is served,
    // since the limit of 99 comes from the holder text, and a null group stays NULL instead of
    // becoming 0.
    EXPECT_EQ(rowsText(h.destination, kGroupsByCard), "1:1=1 2=3 3=6\n11:1=4\n12:1=5 200=NULL\n");
    const run::TableTally& tally = tallyOf(h, "CardAppSet");
    EXPECT_EQ(tally.read, 7);  // device 99 and card 99999 are not in the source join
    // Here each source row counts by itself. Card 1's group on controller 2 goes from 8 to 3, the
    // one update.
    EXPECT_EQ(tally.inserted, 4);
    EXPECT_EQ(tally.updated, 1);
    // Device 7 is no destination controller, and card 00004 is not in carddata.
    EXPECT_EQ(tally.passedOver, 2);
}

}  // namespace
}  // namespace kaven::test
