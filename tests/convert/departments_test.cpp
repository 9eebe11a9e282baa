// ConvertDepartments: DepartmentData -> depdata through the frame, from hand-made and fixture sources.
#include <gtest/gtest.h>

#include "convert/converters.h"
#include "convert/people.h"
#include "db/language_texts.h"
#include "run/driver.h"
#include "run/run_harness.h"

namespace kaven::test {
namespace {

// The argument is a VALUES list in SQL, one ('number', 'name') tuple per department. It goes into
// the INSERT as it stands, so it needs at least one tuple to parse.
std::vector<std::string> departmentSource(const std::string& values) {
    return {"CREATE TABLE DepartmentData (DepartmentNo TEXT, DepartmentName TEXT)",
            "INSERT INTO DepartmentData VALUES " + values};
}

// One run of the departments row only, through the driver and the converter table.
void runDepartments(RunHarness& h) {
    h.tables.selectOnly({"DepartmentData"});
    run::btnExchangClick(h.ws, convert::converterTable());
}

// In SQL a NULL part makes the whole || expression NULL, and string_agg skips it: a department
// with a NULL name or description would be missing from this text, not shown as blank.
std::string departments(const RunHarness& h) {
    return valueOf(h.destination,
                   "SELECT string_agg(depid || '=' || depname || '/' || depdesc, ',' ORDER BY depid) FROM depdata");
}

TEST(Departments, StoresTrimmedNumbersAndNamesAndTheLaterOfTwoEqualNumbers) {
    RunHarness h;
    h.sourceFrom(departmentSource(
        "(' 0003 ', ' Sales\t'), ('0004', 'Later name'), (' 0004 ', 'Earlier name'), ('A01', '財務會計部')"));

    runDepartments(h);

    // ORDER BY puts " 0004 " before "0004"; both end as one row with the later row's name.
    EXPECT_EQ(departments(h), "0003=Sales/Sales,0004=Later name/Later name,A01=財務會計部/財務會計部");
    // All four records are read. 0003, the first 0004 and A01 are inserted; the second 0004 finds
    // the row just written and counts as an update, so 3 + 1 = 4.
    const run::TableTally& tally = h.ws.report.tables().at(0);
    EXPECT_EQ(tally.read, 4);
    EXPECT_EQ(tally.inserted, 3);
    EXPECT_EQ(tally.updated, 1);
    EXPECT_EQ(tally.failed, 0);
}

TEST(Departments, RunTwiceChangesNothing) {
    RunHarness h;
    // The blank in ' 03' matters: the second run has to compare the trimmed number with the stored
    // 03, or the record would not count as unchanged.
    h.sourceFrom(departmentSource("('01', 'One'), ('02', 'Two'), (' 03', 'Three')"));

    runDepartments(h);
    const std::string afterFirst = dumpDestination(h.destination);
    runDepartments(h);

    EXPECT_EQ(dumpDestination(h.destination), afterFirst);
    EXPECT_EQ(h.ws.report.tables().at(0).updated, 0);
    EXPECT_EQ(h.ws.report.tables().at(0).unchanged, 3);  // nothing was sent
    EXPECT_EQ(h.ws.report.tables().at(0).inserted, 0);
}

TEST(Departments, DeleteFirstKeepsDepartmentsReferencedByUsersOfGroupsOneAndTwo) {
    struct Case {
        const char* name;
        const char* extraUser;
    };
    // The NULL department would upset a delete written with NOT IN: one NULL in the subquery's
    // result keeps the condition from ever being true, and nothing would be deleted. Both cases
    // expect the same departments.
    for (const Case& c :
         {Case{"every user has a department", ""}, Case{"a group-2 user without department", ", (4, 2, NULL)"}}) {
        SCOPED_TRACE(c.name);
        RunHarness h;
        h.settings.deleteFirst = true;
        h.destination.exec(
            "INSERT INTO depdata VALUES ('K1','kept by group 1',''), ('K2','kept by group 2',''), "
            "('G3','only group 3',''), ('NONE','nobody','')");
        h.destination.exec(std::string("INSERT INTO users (id, gid, depid) VALUES (1, 1, 'K1'), (2, 2, 'K2'), "
                                       "(3, 3, 'G3')") +
                           c.extraUser);
        h.sourceFrom(departmentSource("('S1', 'From source')"));

        runDepartments(h);

        // G3 goes although user 3 refers to it, because only users of groups 1 and 2 protect a
        // department. The kept rows end in a bare slash, as their seeded depdesc is the empty
        // text; S1 gets its name as its description.
        EXPECT_EQ(departments(h), "K1=kept by group 1/,K2=kept by group 2/,S1=From source/From source");
    }
}

TEST(Departments, FailedRecordIsCountedAndReportedAndTheNextIsWritten) {
    RunHarness h;
    // Seventy digits exceed the 64 characters of depid. The record stands between two good ones,
    // to show that its failure neither undoes 01 nor stops 03.
    h.sourceFrom(departmentSource("('01', 'One'), ('" + std::string(70, '7') + "', 'Too long'), ('03', 'Three')"));

    runDepartments(h);

    EXPECT_EQ(departments(h), "01=One/One,03=Three/Three");
    const run::TableTally& tally = h.ws.report.tables().at(0);
    EXPECT_EQ(tally.read, 3);
    EXPECT_EQ(tally.inserted, 2);
    EXPECT_EQ(tally.failed, 1);
    ASSERT_EQ(tally.errors.size(), 1u);
    EXPECT_FALSE(tally.errors[0].empty());
    EXPECT_EQ(h.ws.report.toJson()["tables"][0]["failed"], 1);
}

TEST(Departments, ProgressShowsTheLabelOfTheCurrentLanguage) {
    struct Case {
        int language;
        const char* lastStatus;
    };
    const int saved = db::LanguageIndex;
    for (const Case& c : {Case{0, "DepartmentData 2 / 2"}, Case{1, "部門 2 / 2"}, Case{2, "部门 2 / 2"}}) {
        db::LanguageIndex = c.language;
        RunHarness h;
        h.sourceFrom(departmentSource("('01', 'One'), ('02', 'Two')"));
        runDepartments(h);
        // The subtraction below is unsigned: with fewer than two texts it would wrap round to a
        // huge index, so the test stops here instead.
        ASSERT_GE(h.progress.statusTexts.size(), 2u);
        EXPECT_EQ(h.progress.statusTexts[h.progress.statusTexts.size() - 2], c.lastStatus);  // before the clearing
        EXPECT_EQ(h.progress.max, 2);
        EXPECT_EQ(h.progress.position, 2);
    }
    db::LanguageIndex = saved;
}

// Behind the preflight, which refuses such a source before the run (tests/run/preflight_test.cpp),
// the frame still ends the converter on a table that is not there.
TEST(Departments, MissingSourceTableEndsTheConverterAndIsReported) {
    RunHarness h;
    h.sourceFrom({"CREATE TABLE Other (x TEXT)"});

    h.tables.selectOnly({"DepartmentData"});
    run::btnExchangClick(h.ws, undeclared(convert::converterTable()));

    const run::TableTally& tally = h.ws.report.tables().at(0);
    // A missing table is not a failed record: it ends the whole converter, and its text is
    // expected in abortError.
    EXPECT_FALSE(tally.abortError.empty());
    EXPECT_EQ(h.countOf("System Message", "OK!!"), 0);
    EXPECT_EQ(valueOf(h.destination, "SELECT depid FROM depdata"), "1");  // FinishUsers still ran
}

TEST(Departments, DryRunLeavesTheDestinationUnchanged) {
    RunHarness h;
    h.settings.deleteFirst = true;
    h.destination.exec("INSERT INTO depdata VALUES ('OLD','old','')");
    // A user without a department gives FinishUsers something to change, so the comparison covers
    // its writes as well as the converters' deletes and inserts.
    h.destination.exec("INSERT INTO users (id, gid, depid) VALUES (1, 3, NULL)");
    h.sourceFrom(departmentSource("('01', 'One'), ('02', 'Two')"));
    const std::string before = dumpDestination(h.destination);

    h.ws.adoDestination1().setDryRun(true);
    h.tables.selectAll(true);
    // Every converter deletes first, though the source holds only the departments.
    run::btnExchangClick(h.ws, undeclared(convert::converterTable()));

    // The tally counts what the run would have written: two inserts, though the dump below must
    // show neither row.
    EXPECT_EQ(h.ws.report.tables().at(0).inserted, 2);
    EXPECT_TRUE(h.ws.report.finishUsers().ran);
    EXPECT_EQ(dumpDestination(h.destination), before);
}

TEST(Departments, FromTheOrnix4SampleFile) {
    KAVEN_REQUIRE_FIXTURES();
    RunHarness h;
    h.settings.accessPath01 = fixture("ornix4_sample.mdb");

    runDepartments(h);

    const run::TableTally& tally = h.ws.report.tables().at(0);
    EXPECT_EQ(tally.failed, 0) << (tally.errors.empty() ? "" : tally.errors[0]);
    EXPECT_GT(tally.read, 0);
    // Records that repeat a trimmed number count as updates. Unchanged is not in the sum, so a
    // record equal to the row already stored would break it.
    EXPECT_EQ(tally.read, tally.inserted + tally.updated);
    EXPECT_EQ(valueOf(h.destination, "SELECT count(*) FROM depdata WHERE depid LIKE '% %'"), "0");
    EXPECT_EQ(valueOf(h.destination, "SELECT count(*) FROM depdata WHERE depid = '0004'"), "1");
    EXPECT_EQ(valueOf(h.destination, "SELECT depname FROM depdata WHERE depid = '0004'"), "財務會計部");
    EXPECT_EQ(h.countOf("System Message", "OK!!"), 1);
}

}  // namespace
}  // namespace kaven::test
