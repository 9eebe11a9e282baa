// ConvertHolders: HolderData -> users (members of group 3), from hand-made and fixture sources.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "convert/holders_test_support.h"
#include "run/run_report.h"

namespace kaven::test {
namespace {

// The argument is all that follows VALUES, so one call can insert several holders, each in its own
// parentheses with eight values. HolderNo and DepartmentNo are TEXT, which keeps the leading zeros
// of '0001'.
std::vector<std::string> ornix4Holders(const std::string& values) {
    return {
        "CREATE TABLE HolderData (HolderNo TEXT, JobTitle TEXT, HolderName TEXT, DepartmentNo TEXT, "
        "Password TEXT, DisableCard BOOLEAN, ExecAPB BOOLEAN, AppSetData TEXT)",
        "INSERT INTO HolderData VALUES " + values};
}

// Seven values per holder here: there is no job title, but there are three dates, which may also
// be given as NULL, text or a number.
std::vector<std::string> pelmor40Holders(const std::string& values) {
    return {
        "CREATE TABLE HolderData (HolderNo TEXT, HolderName TEXT, DepartmentNo TEXT, Birthday DATETIME, "
        "StartDate DATETIME, ExpiredDate DATETIME, PIN TEXT)",
        "INSERT INTO HolderData VALUES " + values};
}

// The filter on group 3 keeps template and admin users out of the result, so the expected text
// holds members only.
constexpr const char* kEveryMemberColumn =
    "SELECT id, gid, username, password, salt, active, hash, empno, name, email, show_email, language, last_login, "
    "register_date, registration_ip, tel, mobile, bday, depid, onboard_date, quit_date FROM users WHERE gid = 3 "
    "ORDER BY id";

// Department '00' has to exist because holders whose department is unknown are expected to end up
// in it.
constexpr const char* kDepartments = "INSERT INTO depdata VALUES ('00', 'First', ''), ('0001', 'One', '')";

TEST(Holders, Ornix4HoldersBecomeMembersWithTheTemplateSecretsAndAllTheirColumns) {
    struct Case {
        const char* name;
        const char* users;  // destination users before the run
        const char* expected;
    };
    // In the second case the highest id is 57, so the new members get 58 and 59. Their secrets
    // come from user 9: it is listed after 57 but has the lower id, and user 3 is lower still but
    // belongs to group 1. With no users at all, the ids start at 10001 and the secrets stay empty.
    const std::vector<Case> cases = {
        {"empty users: ids from 10001, no template user", "",
         "10001|3|陳志明|||1||0001|陳志明||0|English|2026-12-15 09:30:05|2026-12-15 09:30:05|127.0.0.1|||2026-12-15|"
         "0001|2026-12-15 09:30:05|<NULL>\n"
         "10002|3|Lost Dept|||1||0007|Lost Dept||0|English|2026-12-15 09:30:05|2026-12-15 09:30:05|127.0.0.1|||"
         "2026-12-15|00|2026-12-15 09:30:05|<NULL>\n"},
        {"ids from the highest id plus 1, secrets of the lowest group-2 user",
         "INSERT INTO users (id, gid, username, password, salt, hash, empno, depid, onboard_date) VALUES "
         "(57, 2, 'second', 'pw57', 'salt57', 'hash57', 'X57', '00', '2020-01-01'), "
         "(9, 2, 'template', 'pw9', 'salt9', 'hash9', 'X9', '00', '2020-01-01'), "
         "(3, 1, 'admin', 'pw3', 'salt3', 'hash3', 'X3', '00', '2020-01-01')",
         "58|3|陳志明|pw9|salt9|1|hash9|0001|陳志明||0|English|2026-12-15 09:30:05|2026-12-15 09:30:05|127.0.0.1|||"
         "2026-12-15|0001|2026-12-15 09:30:05|<NULL>\n"
         "59|3|Lost Dept|pw9|salt9|1|hash9|0007|Lost Dept||0|English|2026-12-15 09:30:05|2026-12-15 09:30:05|"
         "127.0.0.1|||2026-12-15|00|2026-12-15 09:30:05|<NULL>\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The clock has to be fixed before the run, since login, registration and onboard times,
        // and here the birthday too, are filled from the current time.
        FixedClock clock;
        RunHarness h;
        h.destination.exec(kDepartments);
        if (*c.users) h.destination.exec(c.users);
        // Two of the five holders are written. '0004' is passed over for its department '0000',
        // and two more for an empty and a NULL number. '0007' names the unknown department '0099'
        // and is kept under '00'.
        h.sourceFrom(ornix4Holders(
            "('0001', 'E1', ' 陳志明 ', '0001', 'p', 0, 0, ''), ('0004', 'E4', 'Skipped', '0000', 'p', 0, 0, ''), "
            "('', 'E6', 'No number', '0001', 'p', 0, 0, ''), (NULL, 'E8', 'Null number', '0001', 'p', 0, 0, ''), "
            "('0007', 'E7', 'Lost Dept', '0099', 'p', 0, 0, '')"));

        runTables(h, {"HolderData"});

        EXPECT_EQ(rowsText(h.destination, kEveryMemberColumn), c.expected);
        const run::TableTally& tally = tallyOf(h, "HolderData");
        EXPECT_EQ(tally.read, 5);
        EXPECT_EQ(tally.inserted, 2);
        EXPECT_EQ(tally.passedOver, 3);
        EXPECT_EQ(tally.failed, 0);
    }
}

TEST(Holders, EmployeeNumberComesFromTheChosenField) {
    struct Case {
        db::EmployeeNoField field;
        const char* expected;
    };
    // With JobTitle chosen, holder C has a NULL title and so no employee number, and is left out
    // instead of falling back to its HolderNo. Both fields are trimmed: ' E0011 ' gives E0011 and
    // ' 0003 ' gives 0003.
    for (const Case& c : {Case{db::EmployeeNoField::HolderNo, "0001=A,0002=B,0003=C\n"},
                          Case{db::EmployeeNoField::JobTitle, "E0002=B,E0011=A\n"}}) {
        RunHarness h;
        h.settings.employeeNo = c.field;
        h.sourceFrom(
            ornix4Holders("('0001', ' E0011 ', 'A', '', '', 0, 0, ''), ('0002', 'E0002', 'B', '', '', 0, 0, ''), "
                          "(' 0003 ', NULL, 'C', '', '', 0, 0, '')"));

        runTables(h, {"HolderData"});

        // Sorting inside string_agg makes the text independent of the order of insertion: E0002
        // comes before E0011 although A is the first holder.
        EXPECT_EQ(rowsText(h.destination, "SELECT string_agg(empno || '=' || name, ',' ORDER BY empno) FROM users"),
                  c.expected);
    }
}

TEST(Holders, KnownUserOfAnyGroupKeepsAllButNamesNumberAndDepartment) {
    FixedClock clock;
    RunHarness h;
    h.destination.exec(kDepartments);
    // The admin row holds values that differ from those a new member gets, such as active 0,
    // 'Chinese' and a quit date, so an update that wrote too many columns would show.
    h.destination.exec(
        "INSERT INTO users (id, gid, username, password, salt, active, hash, empno, name, email, show_email, language, "
        "registration_ip, bday, depid, onboard_date, quit_date) VALUES "
        "(1, 1, 'admin', 'apw', 'asalt', 0, 'ahash', 'A1', 'Admin', 'a@x.tw', 1, 'Chinese', '10.0.0.1', '1970-01-02', "
        "'00', '2001-02-03 04:05:06', '2030-01-01'), "
        "(2, 2, 'tpl', 'tpw', 'tsalt', 1, 'thash', 'T2', 'Tpl', '', 0, 'English', '', NULL, '00', '2001-01-01', NULL)");
    h.sourceFrom(
        ornix4Holders("('A1', '', ' New Name ', '0001', '', 0, 0, ''), ('T2', '', 'Tpl New', '0099', '', 0, 0, '')"));

    runTables(h, {"HolderData"});

    // Holders are matched to users by employee number whatever the group, so A1 and T2 keep groups
    // 1 and 2. The new name goes into both username and name, and the unknown department '0099'
    // becomes '00' on an update as well.
    EXPECT_EQ(rowsText(h.destination,
                       "SELECT id, gid, username, password, salt, active, hash, empno, name, email, "
                       "show_email, language, registration_ip, bday, depid, onboard_date, quit_date "
                       "FROM users ORDER BY id"),
              "1|1|New Name|apw|asalt|0|ahash|A1|New Name|a@x.tw|1|Chinese|10.0.0.1|1970-01-02|0001|2001-02-03 "
              "04:05:06|2030-01-01 00:00:00\n"
              "2|2|Tpl New|tpw|tsalt|1|thash|T2|Tpl New||0|English||<NULL>|00|2001-01-01 00:00:00|<NULL>\n");
    EXPECT_EQ(tallyOf(h, "HolderData").updated, 2);
}

TEST(Holders, MemberGroupIsCreatedWhenMissingAndLeftAloneWhenPresent) {
    struct Case {
        const char* before;
        const char* expected;
    };
    // The text in before continues the VALUES list of the insert below, hence its leading comma;
    // empty, it leaves group 3 missing. An existing group 3 keeps even its differing names and
    // rights.
    for (const Case& c : {Case{"", "1|Admins|Admin|all|rw\n3|Members|Member|A member.|r\n"},
                          Case{", (3, 'Staff', 'Staff member', 'ours', 'x')",
                               "1|Admins|Admin|all|rw\n3|Staff|Staff member|ours|x\n"}}) {
        RunHarness h;
        h.destination.exec(std::string("INSERT INTO usergroups VALUES (1, 'Admins', 'Admin', 'all', 'rw')") + c.before);
        h.sourceFrom(ornix4Holders("('0001', '', 'A', '', '', 0, 0, '')"));

        runTables(h, {"HolderData"});

        EXPECT_EQ(rowsText(h.destination, "SELECT * FROM usergroups ORDER BY id"), c.expected);
    }
}

TEST(Holders, PlaceholderSaltIsReplacedAfterTheLoopAlsoAfterCancelAndForEarlierRuns) {
    RunHarness h;
    // User 20 stands for a member left by an earlier run with the placeholder salt still in place.
    // It has no holder in the source, so only a replacement that goes by the salt value can reach
    // it.
    h.destination.exec(
        "INSERT INTO users (id, gid, username, salt, empno) VALUES (5, 2, 'tpl', 'tplsalt', 'T'), "
        "(20, 3, 'stale', '40981736', 'S')");
    h.sourceFrom(ornix4Holders("('0001', '', 'A', '', '', 0, 0, ''), ('0002', '', 'B', '', '', 0, 0, '')"));
    h.progress.cancelAfterSteps = 1;  // Cancel is pressed while the first holder is written

    runTables(h, {"HolderData"});

    // Holder A is finished despite the cancel and B is never written. Users 20 and 21 both end
    // with the template's salt, so the replacement must also run when the loop stops early.
    EXPECT_EQ(rowsText(h.destination, "SELECT id, username, salt FROM users ORDER BY id"),
              "5|tpl|tplsalt\n20|stale|tplsalt\n21|A|tplsalt\n");
    EXPECT_TRUE(tallyOf(h, "HolderData").cancelled);
}

// A source date with a time of day gives its day at 00:00:00 (holder A4).
TEST(Holders, Pelmor40NewUsersTakeTheirDatesAndAnEmptyQuitDateStaysEmpty) {
    FixedClock clock;
    RunHarness h;
    h.settings.ornix4 = false;
    h.settings.employeeNo = db::EmployeeNoField::JobTitle;  // an Ornix4 choice: Pelmor40 holders have no job title
    h.destination.exec("INSERT INTO depdata VALUES ('0000', 'Unsorted', ''), ('D01', 'One', '')");
    // Department '0000' is an ordinary one here and A1 is kept, whereas an Ornix4 holder with it
    // is passed over. The quit date 32874.5 of A4 is a day number: 32874 is 1990-01-01, and the
    // half day is dropped.
    h.sourceFrom(
        pelmor40Holders("('A1', 'Dated', '0000', '1980-05-17', '2010-03-01', '2030-12-31', '1'), "
                        "('A2', 'No dates', 'D01', NULL, NULL, NULL, '2'), "
                        "('A3', 'Bad dates', 'D01', 'soon', '31.12.2020', '', '3'), "
                        "('A4', 'Times', ' D01 ', '1890-01-01', '2012-07-18 08:15', 32874.5, '4')"));

    runTables(h, {"HolderData"});

    // Dates that are no dates fail their holder, named in the message, instead of taking defaults.
    EXPECT_EQ(rowsText(h.destination,
                       "SELECT empno, depid, bday, onboard_date, quit_date, last_login FROM users ORDER BY id"),
              "A1|0000|1980-05-17|2010-03-01 00:00:00|2030-12-31 00:00:00|2026-12-15 09:30:05\n"
              "A2|D01|2026-12-15|2026-12-15 09:30:05|<NULL>|2026-12-15 09:30:05\n"
              "A4|D01|1890-01-01|2012-07-18 00:00:00|1990-01-01 00:00:00|2026-12-15 09:30:05\n");
    EXPECT_EQ(tallyOf(h, "HolderData").failed, 1);
    // This must be an ASSERT: front() on an empty list is undefined, so the test has to stop here
    // if nothing was rejected.
    ASSERT_EQ(h.ws.report.rejected().size(), 1u);
    // A3 has a bad start date too, but the message names only the birthday.
    EXPECT_EQ(h.ws.report.rejected().front().error, "field 'Birthday': 'soon' is not a valid date and time");
}

TEST(Holders, DeleteFirstRemovesMembersOnlyAndTwoHoldersOfOneNumberAreBothInserted) {
    RunHarness h;
    h.settings.deleteFirst = true;
    h.destination.exec(
        "INSERT INTO users (id, gid, username, empno) VALUES (1, 1, 'admin', 'A'), (2, 2, 'tpl', 'T'), "
        "(30, 3, 'old member', 'M'), (31, 4, 'other group', 'O')");
    h.sourceFrom(ornix4Holders("('M', '', 'First', '', '', 0, 0, ''), ('M', '', 'Second', '', '', 0, 0, '')"));

    runTables(h, {"HolderData"});

    // Users of groups 1 and 2 stay, while 30 of group 3 and 31 of group 4 are both gone. The
    // highest id left is 2, so the new members get 3 and 4. The second holder numbered M is not
    // taken for an update of the first.
    EXPECT_EQ(rowsText(h.destination, "SELECT id, gid, username, empno FROM users ORDER BY id"),
              "1|1|admin|A\n2|2|tpl|T\n3|3|First|M\n4|3|Second|M\n");
}

TEST(Holders, FailedInsertUsesNoIdAndTheTemplateSecretsNeverReachTheReport) {
    RunHarness h;
    h.destination.exec(
        "INSERT INTO users (id, gid, username, password, salt, hash, empno) VALUES "
        "(1, 2, 'tpl', 'pw-S3CRET', 'salt-S3CRET', 'hash-S3CRET', 'T')");
    // The name of 300 characters is too long for its column, so the insert of this first holder
    // fails at the server.
    h.sourceFrom(ornix4Holders("('0001', '', '" + std::string(300, 'x') +
                               "', '', '', 0, 0, ''), "
                               "('0002', '', 'Fits', '', '', 0, 0, '')"));

    runTables(h, {"HolderData"});

    // The failed holder would have had id 2; the next one gets it, so ids are used up by
    // successful inserts only.
    EXPECT_EQ(rowsText(h.destination, "SELECT id, empno, hash FROM users ORDER BY id"),
              "1|T|hash-S3CRET\n2|0002|hash-S3CRET\n");
    const run::TableTally& tally = tallyOf(h, "HolderData");
    EXPECT_EQ(tally.failed, 1);
    EXPECT_EQ(tally.inserted, 1);
    // A server quotes a value it refuses: each of the template's secrets, quoted as servers quote
    // values, is blotted out.
    const std::string report =
        h.ws.report.toJson().dump() +
        h.ws.report.clean("Key (hash)=(hash-S3CRET) already exists; password 'pw-S3CRET'; salt \"salt-S3CRET\"");
    // The three secrets share the text S3CRET, so one search covers them all, both in the report's
    // JSON and in the cleaned message with its parentheses, single and double quotes.
    EXPECT_EQ(report.find("S3CRET"), std::string::npos) << report;
}

}  // namespace
}  // namespace kaven::test
