// FinishUsers: the default department, a department for every user without one, onboard dates.
#include <gtest/gtest.h>

#include "core/conversions.h"
#include "odbc/odbc_backend.h"
#include "run/finish_users.h"
#include "run/run_harness.h"

namespace kaven::test {
namespace {

// Runs the pass alone on the harness's destination, with today fixed.
void finishUsers(RunHarness& h) {
    // No driver run opens the connections here, so the pass gets its own destination session. The
    // checks read through another session, which sees committed rows only, so this one is closed
    // before they start.
    h.ws.adoDestination1().attach(data::openOdbcBackend(h.destination.odbcConnectionString(), 5, true, false));
    data::Clock::set(data::DateTime::fromParts(2026, 12, 15, 10, 11, 12));
    run::FinishUsers(h.ws);
    // The fixed time is set on the class, not on the harness, so it has to be cleared or later
    // tests would run at that moment too.
    data::Clock::set(std::nullopt);
    h.ws.adoDestination1().close();
}

TEST(FinishUsers, GivesUsersWithoutDepartmentTheFirstDepartment) {
    struct Case {
        const char* name;
        const char* departments;  // INSERT values for depdata, or "" for none
        const char* expectedDepartments;
        const char* expectedDefault;
        bool departmentCreated;
    };
    // Depids are ordered as text, so A10 comes before A2 because 1 sorts before 2. B is inserted
    // first to show that the order of insertion does not decide.
    const Case cases[] = {
        {"empty depdata gets Department #1", "", "1|Department #1|", "1", true},
        {"first in order of depid", "('B','Bee',''),('A2','A two',''),('A10','A ten','')",
         "A10|A ten|,A2|A two|,B|Bee|", "A10", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunHarness h;
        if (*c.departments) h.destination.exec(std::string("INSERT INTO depdata VALUES ") + c.departments);
        // Users 1 to 3 count as having no department, whether depid is NULL or empty and whatever
        // their gid. User 4 keeps B even in the first case, where depdata holds no such
        // department.
        h.destination.exec(
            "INSERT INTO users (id, gid, depid) VALUES (1, 3, NULL), (2, 3, ''), (3, 1, NULL), (4, 3, 'B')");

        finishUsers(h);

        EXPECT_EQ(valueOf(h.destination,
                          "SELECT string_agg(depid || '|' || depname || '|' || coalesce(depdesc, "
                          "'<NULL>'), ',' ORDER BY depid) FROM depdata"),
                  c.expectedDepartments);
        // A NULL depid makes the whole concatenation NULL and string_agg leaves it out, so a user
        // still without a department would be missing from the list and fail the comparison.
        EXPECT_EQ(
            valueOf(h.destination, "SELECT string_agg(id || '=' || depid, ',' ORDER BY id) FROM users"),
            std::string("1=") + c.expectedDefault + ",2=" + c.expectedDefault + ",3=" + c.expectedDefault + ",4=B");
        EXPECT_TRUE(h.ws.report.finishUsers().errors.empty());
        EXPECT_EQ(h.ws.report.finishUsers().departmentCreated, c.departmentCreated);
        EXPECT_EQ(h.ws.report.toJson()["finishUsers"]["departmentCreated"], c.departmentCreated);
        EXPECT_EQ(h.ws.report.finishUsers().usersGivenDepartment, 3);
    }
}

// A cancel that came before the departments were converted: a default department would stay
// beside the real ones after a complete rerun, and the users would keep it.
TEST(FinishUsers, AfterACancelCreatesNoDepartmentButStillGivesTheFirstOneAndOnboardDates) {
    struct Case {
        const char* name;
        const char* departments;
        const char* expectedUsers;
    };
    // With no department to give, the users stay exactly as they were: NULL stays NULL and the
    // empty text stays empty. With A2 present, the three users without a department get it as in a
    // complete run.
    const Case cases[] = {
        {"empty depdata stays empty", "", "1=<NULL>,2=,3=<NULL>,4=B"},
        {"an existing department is given", "('A2','A two','')", "1=A2,2=A2,3=A2,4=B"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunHarness h;
        if (*c.departments) h.destination.exec(std::string("INSERT INTO depdata VALUES ") + c.departments);
        h.destination.exec(
            "INSERT INTO users (id, gid, depid) VALUES (1, 3, NULL), (2, 3, ''), (3, 1, NULL), (4, 3, 'B')");
        // The pass reads the cancel from the run report, so the mark has to be set before it
        // starts.
        h.ws.report.setCancelled(true);

        finishUsers(h);

        EXPECT_EQ(valueOf(h.destination, "SELECT count(*) FROM depdata"), *c.departments ? "1" : "0");
        EXPECT_EQ(valueOf(h.destination,
                          "SELECT string_agg(id || '=' || coalesce(depid, '<NULL>'), ',' ORDER BY id) FROM users"),
                  c.expectedUsers);
        EXPECT_FALSE(h.ws.report.finishUsers().departmentCreated);
        EXPECT_EQ(valueOf(h.destination, "SELECT count(*) FROM users WHERE onboard_date IS NULL"), "0");
        EXPECT_TRUE(h.ws.report.finishUsers().errors.empty());
    }
}

// The first pass dates users 1 and 2 and leaves user 3's date of 2001 alone. The clock is the same
// in both passes, so a date written again would not show in the dump; the zero count at the end is
// what rules that out. It also shows that the counts are those of the latest pass, since the first
// one gave two dates.
TEST(FinishUsers, GivesOnboardDateOnlyToUsersWithoutOneAndChangesNothingTheSecondTime) {
    RunHarness h;
    h.destination.exec("INSERT INTO depdata VALUES ('01','One','One')");
    h.destination.exec(
        "INSERT INTO users (id, gid, depid, onboard_date) VALUES "
        "(1, 3, '01', NULL), (2, 2, '01', NULL), (3, 3, '01', '2001-02-03 04:05:06')");

    finishUsers(h);
    const std::string afterFirst = dumpDestination(h.destination);
    finishUsers(h);

    EXPECT_EQ(valueOf(h.destination, "SELECT string_agg(id || '=' || onboard_date, ',' ORDER BY id) FROM users"),
              "1=2026-12-15 10:11:12,2=2026-12-15 10:11:12,3=2001-02-03 04:05:06");
    EXPECT_EQ(dumpDestination(h.destination), afterFirst);
    EXPECT_EQ(h.ws.report.finishUsers().usersGivenOnboardDate, 0);
    EXPECT_EQ(h.ws.report.finishUsers().usersGivenDepartment, 0);
}

TEST(FinishUsers, FailingDepartmentStepStillGivesOnboardDates) {
    RunHarness h;
    // Without depdata the department step runs into an SQL error. That must cost one entry in the
    // error list and leave depid NULL, while the onboard dates are still written and kept.
    h.destination.exec("DROP TABLE depdata");
    h.destination.exec("INSERT INTO users (id, gid) VALUES (1, 3)");

    finishUsers(h);

    EXPECT_EQ(valueOf(h.destination, "SELECT onboard_date FROM users"), "2026-12-15 10:11:12");
    EXPECT_EQ(valueOf(h.destination, "SELECT depid IS NULL FROM users"), "t");
    EXPECT_EQ(h.ws.report.finishUsers().errors.size(), 1u);
}

}  // namespace
}  // namespace kaven::test
