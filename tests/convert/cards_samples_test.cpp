// Card holders, cards and card access groups of the two sample files, converted together with
// their departments and controllers: the destination rows of every holder and card of the sample.
#include <gtest/gtest.h>

#include <string>

#include "convert/holders_test_support.h"

namespace kaven::test {
namespace {

// These tables build on each other: a card's uid is the id of a user made from HolderData, and
// access groups need both the cards in carddata and the controllers. Leaving a key out would
// change the rows expected of the others.
const std::vector<std::string> kPeopleAndDevices = {"DepartmentData", "HolderData", "CardData", "DeviceUnit",
                                                    "CardAppSet"};

// Restricting to gid 3 keeps users of other groups out of the comparison, and the fixed order by
// id makes the text comparable.
constexpr const char* kMembers =
    "SELECT id, empno, name, username, depid, password, salt, hash, active, bday, onboard_date, quit_date FROM users "
    "WHERE gid = 3 ORDER BY id";
// The uid column can be read against the member rows: card 1 has uid 10002, which is holder 0001
// in the Ornix4 sample and A0001 in the Pelmor40 one.
constexpr const char* kCards =
    "SELECT cardid, cardcode, uid, cardtype, card_pwd, active, apb, effectivedate, expdate FROM carddata ORDER BY "
    "cardid";
// Without coalesce a null group would turn its whole "controller=group" piece into NULL, which
// string_agg skips, so the row would vanish from the line instead of failing the comparison
// visibly.
constexpr const char* kGroupsByCard =
    "SELECT cardid || ':' || string_agg(ctrlno || '=' || coalesce(group_no::text, 'NULL'), ' ' ORDER BY ctrlno) "
    "FROM card_appset GROUP BY cardid ORDER BY cardid";

TEST(PeopleSamples, Ornix4SampleGivesTheExpectedUsersCardsAndGroups) {
    KAVEN_REQUIRE_FIXTURES();
    // Holds the run's time at the value of `now` below; the dates filled in from the clock could
    // not be compared with fixed text otherwise.
    FixedClock clock;
    RunHarness h;
    // The harness's ornix4 setting is left as it is, and the Ornix4 file goes into accessPath01;
    // the Pelmor40 test has to clear the flag and use accessPath02.
    h.settings.accessPath01 = fixture("ornix4_sample.mdb");

    runTables(h, kPeopleAndDevices);

    // Only the date part of this ends up in bday, while onboard_date and last_login take the full
    // time.
    const std::string now = "2026-12-15 09:30:05";
    EXPECT_EQ(rowsText(h.destination, "SELECT id, empno, name, depid FROM users WHERE gid = 3 ORDER BY id"),
              "10001|0003|黃國強|0003\n"
              "10002|0001|陳志明|0001\n"
              "10003|00013|許雅惠|0000\n"
              "10004|0002|林美華|0002\n"
              "10005|0005|李建宏|0005\n"
              "10006|0007|吳俊傑|0000\n"
              "10007|0008|劉怡君|0006\n"
              "10008|0009|蔡宗翰|0004\n"
              "10009|0010|楊佩珊|A01\n"
              "10010|0011|Müller, Jürgen|0010\n"
              "10011|0012|周杰倫|0001\n"
              "10012|0014|鄭宇翔|0002\n");
    // No group-2 user: empty secrets; every date is the run's.
    EXPECT_EQ(valueOf(h.destination,
                      "SELECT count(*) FROM users WHERE gid = 3 AND username = name AND password = '' AND salt = '' "
                      "AND hash = '' AND active = 1 AND bday = '2026-12-15' AND onboard_date = '" +
                          now + "' AND last_login = '" + now + "' AND quit_date IS NULL"),
              "12");
    // Cards 2 and 9 both belong to user 10004 and so agree in PIN, active and apb. Card 13 has a
    // PIN but no user; cards 5 and 6 have neither. Card codes are 16 characters wide, and both
    // validity dates are NULL throughout this sample.
    EXPECT_EQ(rowsText(h.destination, kCards),
              "1|0000000000000123|10002|0|1234|1|0|<NULL>|<NULL>\n"
              "2|5678901234567890|10004|0|0000|0|1|<NULL>|<NULL>\n"
              "5|00000000ABCD1234|<NULL>|0||1|0|<NULL>|<NULL>\n"
              "6|0000000000556677|<NULL>|0||1|0|<NULL>|<NULL>\n"
              "8|0000000000004567|10006|0|4444|1|0|<NULL>|<NULL>\n"
              "9|1111222233334444|10004|0|0000|0|1|<NULL>|<NULL>\n"
              "10|0000000000007778|10007|0|5555|1|0|<NULL>|<NULL>\n"
              "11|0000000000009000|10008|0|6666|0|0|<NULL>|<NULL>\n"
              "12|0000000000008001|10005|0|2222|1|0|<NULL>|<NULL>\n"
              "13|000000000000F00D|<NULL>|0|3333|1|0|<NULL>|<NULL>\n"
              "14|2345678901234567|10009|0|7777|1|1|<NULL>|<NULL>\n"
              "15|0000000000065535|10010|0|8888|1|0|<NULL>|<NULL>\n"
              "18|0000000031415926|10003|0|1357|1|0|<NULL>|<NULL>\n");
    const run::TableTally& cards = tallyOf(h, "CardData");
    // The 17 records leave 13 rows: two are passed over, one fails, and one more adds no row of
    // its own.
    EXPECT_EQ(cards.read, 17);
    EXPECT_EQ(cards.passedOver, 2);  // 00003 and 00004 have no card code
    EXPECT_EQ(cards.failed, 1);      // ABC17 is no card number the destination can hold
    // Each card listed has a row for controllers 1, 2, 3, 5 and 12, with 0 where no group applies.
    // A pair is found by controller number, not by position in the controller list, so the missing
    // controller 4 shifts nothing: card 2 gets 5=5 and 12=12. Cards 5 and 6, without user or PIN
    // above, have no line.
    EXPECT_EQ(rowsText(h.destination, kGroupsByCard),
              "1:1=3 2=5 3=0 5=0 12=0\n"
              "2:1=1 2=2 3=3 5=5 12=12\n"
              "8:1=0 2=0 3=0 5=0 12=0\n"
              "9:1=1 2=2 3=3 5=5 12=12\n"
              "10:1=16 2=16 3=0 5=0 12=0\n"
              "11:1=1 2=2 3=3 5=5 12=12\n"
              "12:1=0 2=0 3=0 5=0 12=0\n"
              "13:1=2 2=2 3=0 5=0 12=0\n"
              "14:1=1 2=2 3=3 5=5 12=12\n"
              "15:1=3 2=0 3=0 5=0 12=0\n"
              "18:1=0 2=0 3=0 5=0 12=0\n");
    EXPECT_EQ(tallyOf(h, "CardAppSet").failedParts, 0);
}

TEST(PeopleSamples, Pelmor40SampleGivesTheExpectedUsersCardsAndGroups) {
    KAVEN_REQUIRE_FIXTURES();
    // The fixed date shows up where the run's own date is used: the bday of A0003, the
    // onboard_date of A0007 and the effective date of card 5. The expiry 2126-12-15 of card 2 lies
    // exactly one hundred years after it.
    FixedClock clock;
    RunHarness h;
    // With the flag off, groups come from CardAppSet rows instead of the holder text. No zeros are
    // filled in for other controllers, so card 10 below lists 2=1 alone.
    h.settings.ornix4 = false;
    h.settings.accessPath02 = fixture("pelmor40_sample.mdb");

    runTables(h, kPeopleAndDevices);

    // An empty expiry date leaves the quit date empty (A0002); the department D99 is
    // missing, so the closing pass gives the first one (A0006); 0000 is an ordinary department here.
    EXPECT_EQ(rowsText(h.destination, kMembers),
              "10001|A0003|黃國強|黃國強|D03||||1|2026-12-15|2015-01-05 00:00:00|2026-06-30 00:00:00\n"
              "10002|A0001|陳志明|陳志明|D01||||1|1980-05-17|2010-03-01 00:00:00|2030-12-31 00:00:00\n"
              "10003|A0002|林美華|林美華|D02||||1|1975-11-02|2012-07-18 00:00:00|<NULL>\n"
              "10004|A0004|張淑芬|張淑芬|0000||||1|1990-02-28|2020-08-01 00:00:00|2099-12-31 00:00:00\n"
              "10005|A0006|Müller, Jürgen|Müller, Jürgen|0000||||1|1890-01-01|2001-01-01 00:00:00|2035-01-01 00:00:00\n"
              "10006|A0007|王雅婷|王雅婷|D04||||1|2000-02-29|2026-12-15 09:30:05|2040-01-01 00:00:00\n"
              "10007|A0008|Zoë Ćirić|Zoë Ćirić|D05||||1|1969-07-20|2019-04-01 00:00:00|2029-03-31 00:00:00\n"
              "10008|A0009|蔡宗翰|蔡宗翰|D01||||1|1985-12-31|2011-11-11 00:00:00|2031-01-31 00:00:00\n"
              "10009|A0010|鄭宇翔|鄭宇翔|D06||||1|1999-09-09|2021-01-04 00:00:00|2050-06-30 00:00:00\n");
    // A stopped card (00002, 00013) is inactive; card 00014 joins the holder without number, whose
    // PIN it takes, but links to no user.
    EXPECT_EQ(rowsText(h.destination, kCards),
              "1|0000000000000123|10002|0|1234|1|0|2020-01-01|2030-12-31\n"
              "2|5678901234567890|10003|0|0000|0|1|2021-05-05|2126-12-15\n"
              "5|0000000000556677|<NULL>|0||1|0|2026-12-15|2030-01-01\n"
              "6|0000000000007777|<NULL>|0||0|0|2020-06-01|2025-06-01\n"
              "10|0000000000000002|10006|0|2222|1|1|2021-01-01|2031-01-01\n"
              "11|0000000000004567|10003|0|0000|1|0|2020-01-01|2030-01-01\n"
              "12|0000000000008001|10005|0|1111|1|0|2020-01-01|2030-01-01\n"
              "13|1111222233334444|10008|0|99|0|1|2020-01-01|2030-01-01\n"
              "14|000000000000F00D|<NULL>|0|5678|1|0|2020-01-01|2030-01-01\n"
              "15|2345678901234567|10007|0|3333|1|0|1999-12-31|2000-01-01\n");
    EXPECT_EQ(tallyOf(h, "CardData").failed, 0);
    // Device 7 is no controller, card 00003 is not in carddata.
    EXPECT_EQ(rowsText(h.destination, kGroupsByCard), "1:1=1 2=3 3=0 5=16\n2:1=2 3=2\n5:1=1\n10:2=1\n11:1=4\n12:1=5\n");
}

}  // namespace
}  // namespace kaven::test
