// ConvertCards: CardData with its holder -> carddata, from hand-made and fixture sources.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "convert/holders_test_support.h"
#include "run/run_report.h"

namespace kaven::test {
namespace {

// An Ornix4 source: holders (HolderNo, JobTitle, Password, DisableCard, ExecAPB) and cards
// (CardNo, CardID, GetCardHolder).
std::vector<std::string> ornix4Cards(const std::string& holders, const std::string& cards) {
    // The card INSERT below names no columns, so each card tuple must give all three values in the
    // order of this CREATE TABLE. The holder INSERT names its five, which leaves HolderName,
    // DepartmentNo and AppSetData NULL.
    std::vector<std::string> statements = {
        "CREATE TABLE HolderData (HolderNo TEXT, JobTitle TEXT, HolderName TEXT, DepartmentNo TEXT, Password TEXT, "
        "DisableCard BOOLEAN, ExecAPB BOOLEAN, AppSetData TEXT)",
        "CREATE TABLE CardData (CardNo TEXT, CardID TEXT, GetCardHolder TEXT)"};
    // An empty argument leaves its table empty; without the check the statement would end after
    // VALUES and fail to parse.
    if (!holders.empty())
        statements.push_back("INSERT INTO HolderData (HolderNo, JobTitle, Password, DisableCard, ExecAPB) VALUES " +
                             holders);
    if (!cards.empty()) statements.push_back("INSERT INTO CardData VALUES " + cards);
    return statements;
}

// A Pelmor40 source: holders (HolderNo, PIN) and cards (CardNo, CardID, HolderNo, CardStopUse,
// ExecAPB, EffectiveDate, ExpireDate).
std::vector<std::string> pelmor40Cards(const std::string& holders, const std::string& cards) {
    // Card tuples need all seven values in this column order. Holders give only HolderNo and PIN,
    // so their own StartDate and ExpiredDate are NULL and the dates a test expects can come only
    // from the card row or the clock.
    std::vector<std::string> statements = {
        "CREATE TABLE HolderData (HolderNo TEXT, HolderName TEXT, DepartmentNo TEXT, Birthday DATETIME, "
        "StartDate DATETIME, ExpiredDate DATETIME, PIN TEXT)",
        "CREATE TABLE CardData (CardNo TEXT, CardID TEXT, HolderNo TEXT, CardStopUse INTEGER, ExecAPB INTEGER, "
        "EffectiveDate DATETIME, ExpireDate DATETIME)"};
    if (!holders.empty()) statements.push_back("INSERT INTO HolderData (HolderNo, PIN) VALUES " + holders);
    if (!cards.empty()) statements.push_back("INSERT INTO CardData VALUES " + cards);
    return statements;
}

// The expected texts list these columns in this order, separated by "|". NULL shows as <NULL> and
// an empty text as nothing between two bars, so the tests tell a card without password from one
// with a NULL field.
constexpr const char* kEveryCardColumn =
    "SELECT cardid, cardcode, uid, cardtype, card_pwd, active, apb, effectivedate, expdate FROM carddata ORDER BY "
    "cardid";

// Length counts characters, not bytes: "卡片ABC" has five characters and gets eleven zeros, though
// it takes nine bytes in UTF-8. Blanks around the text go before padding, so "   4567   " gets
// twelve zeros. A text of 17 characters loses its first one.
TEST(Cards, CardCodeKeepsTheLastSixteenCharactersPaddedWithZeros) {
    struct Case {
        const char* cardId;
        const char* cardcode;  // "" when the card is not written
    };
    const std::vector<Case> cases = {
        {"123", "0000000000000123"},
        {"1111222233334444", "1111222233334444"},
        {"12345678901234567", "2345678901234567"},
        {"12345678901234567890", "5678901234567890"},
        {"   4567   ", "0000000000004567"},
        {"卡片ABC", "00000000000卡片ABC"},
        {"卡片0123456789ABCDEF", "0123456789ABCDEF"},
        {"", ""},
        {"  ", ""},
    };
    RunHarness h;
    std::string cards, expected;
    // Card numbers are the case positions counted from 1. Cases with an empty cardcode add nothing
    // to the expected text, so a row written for one of them would make the comparison fail.
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const std::string number = std::to_string(i + 1);
        cards += (i ? ", ('" : "('") + number + "', '" + cases[i].cardId + "', NULL)";
        if (*cases[i].cardcode) expected += number + "|" + cases[i].cardcode + "\n";
    }
    // Card 99 adds a NULL CardID to the empty and the blank one of the cases.
    h.sourceFrom(ornix4Cards("", cards + ", ('99', NULL, NULL)"));

    runTables(h, {"CardData"});

    EXPECT_EQ(rowsText(h.destination, "SELECT cardid, cardcode FROM carddata ORDER BY cardid"), expected);
    const run::TableTally& tally = tallyOf(h, "CardData");
    // Nine cases and card 99 are read. Seven give a code; the empty, the blank and the NULL CardID
    // are passed over rather than failed.
    EXPECT_EQ(tally.read, 10);
    EXPECT_EQ(tally.inserted, 7);
    EXPECT_EQ(tally.passedOver, 3);
}

TEST(Cards, OneRowPerCardNumberHoldingTheLaterRow) {
    RunHarness h;
    // Card 7 exists before the run, so source row '0007' must update it although the number is
    // spelled with zeros.
    h.destination.exec("INSERT INTO carddata (cardid, cardcode) VALUES (7, 'old')");
    h.sourceFrom(ornix4Cards("",
                             "('00010', '7777', NULL), ('00010', '7778', NULL), ('00012', '1', NULL), "
                             "(' 12', '2', NULL), ('0007', '3', NULL)"));

    runTables(h, {"CardData"});

    // " 12" sorts before "00012": the row of "00012" is the later one of card 12.
    EXPECT_EQ(rowsText(h.destination, "SELECT cardid, cardcode FROM carddata ORDER BY cardid"),
              "7|0000000000000003\n10|0000000000007778\n12|0000000000000001\n");
    const run::TableTally& tally = tallyOf(h, "CardData");
    // In text order the rows are ' 12', '00010' twice, '00012' and '0007'. The first ' 12' and the
    // first '00010' insert; the second '00010', '00012' and '0007' each find their card number and
    // update it.
    EXPECT_EQ(tally.inserted, 2);
    EXPECT_EQ(tally.updated, 3);
}

// Cards name their holder by HolderNo in both cases; the setting decides which holder field is
// then looked up as users.empno. Card 1 leads to H1, and from there to empno 'H1' or to 'E1',
// trimmed from ' E1 '.
TEST(Cards, Ornix4CardsFindTheirHolderAndADisabledCardNeverArrivesActive) {
    struct Case {
        const char* name;
        db::EmployeeNoField field;
    };
    for (const Case& c :
         {Case{"holder number", db::EmployeeNoField::HolderNo}, Case{"job title", db::EmployeeNoField::JobTitle}}) {
        SCOPED_TRACE(c.name);
        RunHarness h;
        h.settings.employeeNo = c.field;
        const bool byJobTitle = c.field == db::EmployeeNoField::JobTitle;
        // The users carry the numbers of the chosen field, so both settings must end in the same
        // uids and share one expected text.
        h.destination.exec(byJobTitle ? "INSERT INTO users (id, gid, empno) VALUES (10001, 3, 'E1'), (10002, 3, 'E2')"
                                      : "INSERT INTO users (id, gid, empno) VALUES (10001, 3, 'H1'), (10002, 3, 'H2')");
        h.sourceFrom(
            ornix4Cards("('H1', ' E1 ', ' pw1 ', 1, 1), ('H2', 'E2', NULL, 0, 0), ('H3', 'E3', 'pw3', 1, 0)",
                        "('1', 'A', 'H1'), ('2', 'B', 'H2'), ('3', 'C', 'H3'), ('4', 'D', NULL), ('5', 'E', '9999')"));

        // The first run appends every card, the second finds them: both give the same flags.
        for (int run = 1; run <= 2; ++run) {
            SCOPED_TRACE(run);
            runTables(h, {"CardData"});

            // Card 3 has a source holder but no user: uid stays NULL, yet the password and the
            // disabled state of H3 still apply. Card 4 names no holder and card 5 an unknown one,
            // so both arrive active, without password or apb.
            EXPECT_EQ(rowsText(h.destination, kEveryCardColumn),
                      "1|000000000000000A|10001|0|pw1|0|1|<NULL>|<NULL>\n"
                      "2|000000000000000B|10002|0||1|0|<NULL>|<NULL>\n"
                      "3|000000000000000C|<NULL>|0|pw3|0|0|<NULL>|<NULL>\n"
                      "4|000000000000000D|<NULL>|0||1|0|<NULL>|<NULL>\n"
                      "5|000000000000000E|<NULL>|0||1|0|<NULL>|<NULL>\n");
        }
    }
}

TEST(Cards, Pelmor40StoppedCardsAreInactiveAndEmptyDatesRunFromTodayForAHundredYears) {
    // The expected dates rest on this fixed day, 2026-12-15, so it must be in force before the
    // run.
    FixedClock clock;
    RunHarness h;
    h.settings.ornix4 = false;
    h.settings.employeeNo = db::EmployeeNoField::JobTitle;  // an Ornix4 choice: Pelmor40 holders have no job title
    // An administrator without employee number never takes the cards that have no holder.
    h.destination.exec("INSERT INTO users (id, gid, empno) VALUES (10001, 3, 'A1'), (1, 1, '')");
    // Any nonzero flag counts as set, so -1 stops card 3 just as 1 stops card 2, while NULL counts
    // as not set. Card 5 has an empty HolderNo and matches the source holder with the empty
    // number, which gives it the PIN 'empty'.
    h.sourceFrom(pelmor40Cards("('A1', ' 99 '), ('', 'empty'), ('A9', 'x')",
                               "('1', '11', 'A1', 0, 0, '2020-01-01', '2030-12-31'), "
                               "('2', '22', 'A1', 1, 1, NULL, NULL), "
                               "('3', '33', NULL, -1, -1, '', '  '), "
                               "('4', '44', 'A9', NULL, NULL, 43830.75, ''), "
                               "('5', '55', '', 0, 0, '2021-02-03', '2022-03-04')"));

    runTables(h, {"CardData"});

    // Each date is filled in by itself. Card 4 keeps its start, where day number 43830.75 is
    // 2019-12-31 with the time dropped, and its empty expiry becomes a hundred years from today,
    // not from that start.
    EXPECT_EQ(rowsText(h.destination, kEveryCardColumn),
              "1|0000000000000011|10001|0|99|1|0|2020-01-01|2030-12-31\n"
              "2|0000000000000022|10001|0|99|0|1|2026-12-15|2126-12-15\n"
              "3|0000000000000033|<NULL>|0||0|1|2026-12-15|2126-12-15\n"
              "4|0000000000000044|<NULL>|0|x|1|0|2019-12-31|2126-12-15\n"
              "5|0000000000000055|<NULL>|0|empty|1|0|2021-02-03|2022-03-04\n");
}

// A server's texts of its date types (sent so to a client of an older protocol version) give the
// card the dates it has; a date the card has but that cannot be read fails the card, naming the
// field and the text, and never gives a card valid for a hundred years.
TEST(Cards, Pelmor40DatesInAServersTextsAndUnreadableDatesFailTheCard) {
    FixedClock clock;
    RunHarness h;
    h.settings.ornix4 = false;
    // The offset is accepted but not applied: card 2 expires at 23:30 -05:30, already 2031-01-01
    // in UTC, and keeps 2030-12-31. Cards 4 to 7 hold a word, another date order, an offset with a
    // one-digit hour and a day that does not exist.
    h.sourceFrom(pelmor40Cards("",
                               "('1', '11', NULL, 0, 0, '2020-01-01 00:00:00.0000000 +08:00', "
                               "'2030-12-31 00:00:00.0000000 +08:00'), "
                               "('2', '22', NULL, 0, 0, '2020-01-01', '2030-12-31 23:30:00.5 -05:30'), "
                               "('3', '33', NULL, 0, 0, '2020-01-01 13:45:10.1234567', '2030-12-31 13:45:10'), "
                               "('4', '44', NULL, 0, 0, 'soon', '2030-12-31'), "
                               "('5', '55', NULL, 0, 0, '2020-01-01', '31/12/2030'), "
                               "('6', '66', NULL, 0, 0, '2020-01-01', '2030-12-31 00:00:00 +8:00'), "
                               "('7', '77', NULL, 0, 0, '2020-01-01', '2030-02-30')"));

    runTables(h, {"CardData"});

    EXPECT_EQ(rowsText(h.destination, "SELECT cardid, effectivedate, expdate FROM carddata ORDER BY cardid"),
              "1|2020-01-01|2030-12-31\n"
              "2|2020-01-01|2030-12-31\n"
              "3|2020-01-01|2030-12-31\n");
    // One bad date fails the whole card, even when its other date is readable, and the run still
    // goes on to the cards after it.
    EXPECT_EQ(tallyOf(h, "CardData").failed, 4);
    std::vector<std::string> failures;
    for (const run::RejectedRecord& record : h.ws.report.rejected())
        failures.push_back(record.error);
    // The whole list is compared, so the order of the cards counts and a further rejected record
    // would fail the test too.
    EXPECT_EQ(failures, (std::vector<std::string>{
                            "field 'EffectiveDate': 'soon' is not a valid date and time",
                            "field 'ExpireDate': '31/12/2030' is not a valid date and time",
                            "field 'ExpireDate': '2030-12-31 00:00:00 +8:00' is not a valid date and time",
                            "field 'ExpireDate': '2030-02-30' is not a valid date and time",
                        }));
}

// A card without dates runs a hundred years from today; from 29 February the day is taken in the
// year it expires, which is no leap year here.
TEST(Cards, Pelmor40ExpiryAHundredYearsFromTwentyNinthFebruaryIsTwentyEighth) {
    struct Case {
        int year;
        const char* expected;
    };
    // 2100 is divisible by 100 but not by 400 and has no 29 February, so the day drops to the
    // 28th. 2120 is a leap year and keeps the 29th.
    for (const Case& c : {Case{2000, "2000-02-29|2100-02-28"}, Case{2020, "2020-02-29|2120-02-29"}}) {
        SCOPED_TRACE(c.year);
        data::Clock::set(data::DateTime::fromParts(c.year, 2, 29, 9, 0, 0));
        RunHarness h;
        h.settings.ornix4 = false;
        h.sourceFrom(pelmor40Cards("", "('1', '11', NULL, 0, 0, NULL, NULL)"));
        runTables(h, {"CardData"});
        // The clock is static and outlives the harness, so the set time is taken away before later
        // tests can run on it.
        data::Clock::set(std::nullopt);
        EXPECT_EQ(rowsText(h.destination, "SELECT effectivedate, expdate FROM carddata"),
                  std::string(c.expected) + "\n");
    }
}

TEST(Cards, DeleteFirstRemovesOnlyMembersCards) {
    RunHarness h;
    h.settings.deleteFirst = true;
    // The three users differ in gid: 1 for the administrator, 2 for the template and 3 for the
    // member whose card is to go.
    h.destination.exec("INSERT INTO users (id, gid, empno) VALUES (1, 1, 'ADM'), (2, 2, 'TPL'), (10001, 3, 'M1')");
    h.destination.exec(
        "INSERT INTO carddata (cardid, cardcode, uid) VALUES (1, 'admin', 1), (2, 'template', 2), "
        "(3, 'member', 10001), (4, 'nobody', NULL)");
    h.sourceFrom(ornix4Cards("", "('4', '44', NULL)"));

    runTables(h, {"CardData"});

    // Cards 1 and 2 are not in the source, so they can be here only if the delete left them alone;
    // card 3 is not in the source either and stays gone. Card 4 belongs to nobody and ends with
    // the code from the source.
    EXPECT_EQ(rowsText(h.destination, "SELECT cardid, cardcode, uid FROM carddata ORDER BY cardid"),
              "1|admin|1\n2|template|2\n4|0000000000000044|<NULL>\n");
}

}  // namespace
}  // namespace kaven::test
