// Batched destination writes against one statement per record: every table key of both sample
// files, converted both ways into destinations of their own, must leave the same rows and the same
// report, also when the destination refuses some rows and when a second run meets the first's rows.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "convert/devices_test_sources.h"
#include "convert/holders_test_support.h"
#include "convert/write_faults_test_support.h"

namespace kaven::test {
namespace {

const std::vector<std::string> kAllKeys = {
    "DepartmentData",  "HolderData", "CardData",    "DeviceUnit", "CardAppSet", "Timer",    "TimeZone",
    "HolidayDataType", "KX480Door",  "KX480AppSet", "KX480DiSet", "KX480DoSet", "KX480Flow"};

// Rows the destination refuses from now on (rows already stored stay): a department, a holder, a
// card, card access groups and a flow.
constexpr const char* kRefusals =
    "ALTER TABLE depdata ADD CONSTRAINT no_dep CHECK (depid <> '0004') NOT VALID;"
    "ALTER TABLE users ADD CONSTRAINT no_user CHECK (empno NOT IN ('0005', '0008')) NOT VALID;"
    "ALTER TABLE carddata ADD CONSTRAINT no_card CHECK (cardid <> 9) NOT VALID;"
    "ALTER TABLE card_appset ADD CONSTRAINT no_group CHECK (group_no IS DISTINCT FROM 3) NOT VALID;"
    "ALTER TABLE kx480_flow ADD CONSTRAINT no_flow CHECK (flow_no <> 2) NOT VALID;";

// Changes made in the web system between two runs, which the second run writes back.
constexpr const char* kChangesBetweenRuns =
    "UPDATE users SET name = name || ' (edited)' WHERE gid = 3 AND id % 2 = 0;"
    "UPDATE carddata SET card_pwd = 'changed' WHERE cardid % 3 = 0;"
    "UPDATE card_appset SET group_no = coalesce(group_no, 0) + 7 WHERE (cardid + ctrlno) % 2 = 0;"
    "DELETE FROM card_appset WHERE cardid % 5 = 0;";

// The report's counts and first errors per table key, and the run's own outcome.
std::string reportText(const run::RunReport& report) {
    std::string text;
    for (const run::TableTally& t : report.tables()) {
        text += t.tableKey + " total " + std::to_string(t.total) + " read " + std::to_string(t.read) + " inserted " +
                std::to_string(t.inserted) + " updated " + std::to_string(t.updated) + " unchanged " +
                std::to_string(t.unchanged) + " passed " + std::to_string(t.passedOver) + " failed " +
                std::to_string(t.failed) + " parts " + std::to_string(t.failedParts) +
                (t.abortError.empty() ? "" : " stopped: " + t.abortError) + "\n";
        for (const std::string& error : t.errors)
            text += "  " + error + "\n";
        EXPECT_EQ(t.read, t.inserted + t.updated + t.unchanged + t.passedOver + t.failed + t.notWrittenCancelled)
            << t.tableKey;
    }
    text += report.toJson()["finishUsers"].dump() + "\n";
    for (const std::string& error : report.runErrors())
        text += "run: " + error + "\n";
    return text;
}

struct Outcome {
    std::string destination;
    std::string firstReport;
    std::string lastReport;
};

struct Case {
    const char* name;
    const char* file;
    bool ornix4;
    bool twice;            // a second run on top of the first
    bool deleteFirst;      // of the second run (the first always starts from an empty destination)
    bool refuseFirstRun;   // the destination refuses some rows already in the first run
    bool refuseSecondRun;  // ... from the second run on
};

Outcome convert(const Case& c, bool batched) {
    FixedClock clock;
    RunHarness h;
    h.settings.ornix4 = c.ornix4;
    h.settings.accessPath01 = fixture(c.file);
    h.settings.accessPath02 = fixture(c.file);
    h.ws.adoDestination1().setBatchedWrites(batched);
    if (c.refuseFirstRun) h.destination.exec(kRefusals);
    runTables(h, kAllKeys);
    Outcome outcome;
    outcome.firstReport = reportText(h.ws.report);
    if (c.twice) {
        h.destination.exec(kChangesBetweenRuns);
        if (c.refuseSecondRun && !c.refuseFirstRun) h.destination.exec(kRefusals);
        h.settings.deleteFirst = c.deleteFirst;
        runTables(h, kAllKeys);
    }
    outcome.lastReport = reportText(h.ws.report);
    outcome.destination = dumpDestination(h.destination);
    return outcome;
}

class BatchedWrites : public ::testing::TestWithParam<Case> {};

TEST_P(BatchedWrites, SameRowsAndReportAsOneStatementPerRecord) {
    KAVEN_REQUIRE_FIXTURES();
    const Case& c = GetParam();
    const Outcome reference = convert(c, false);
    const Outcome batched = convert(c, true);
    EXPECT_EQ(batched.destination, reference.destination);
    EXPECT_EQ(batched.firstReport, reference.firstReport);
    EXPECT_EQ(batched.lastReport, reference.lastReport);
    // The refusals did happen (the ORNIX4 sample has holders 0005 and 0008 and cards in group 3):
    // the comparison is not one of two runs that never met a refusal.
    // A second run that keeps the rows leaves holders 0005 and 0008 as they are (the edits between
    // the runs miss them), so only the card groups it writes back meet a refusal there.
    if (!c.ornix4) return;
    const bool refusals = c.refuseFirstRun || c.refuseSecondRun;
    const bool holdersWritten = c.refuseFirstRun || c.deleteFirst;
    EXPECT_EQ(batched.lastReport.find("no_user") != std::string::npos, refusals && holdersWritten);
    EXPECT_EQ(batched.lastReport.find("no_group") != std::string::npos, refusals);
}

INSTANTIATE_TEST_SUITE_P(
    SampleFiles, BatchedWrites,
    ::testing::Values(Case{"Ornix4OneRun", "ornix4_sample.mdb", true, false, false, false, false},
                      Case{"Pelmor40OneRun", "pelmor40_sample.mdb", false, false, false, false, false},
                      Case{"Ornix4Refusals", "ornix4_sample.mdb", true, false, false, true, false},
                      Case{"Pelmor40Refusals", "pelmor40_sample.mdb", false, false, false, true, false},
                      Case{"Ornix4SecondRunKeepsRowsRefusals", "ornix4_sample.mdb", true, true, false, false, true},
                      Case{"Ornix4SecondRunDeletesFirstRefusals", "ornix4_sample.mdb", true, true, true, false, true},
                      Case{"Pelmor40SecondRunKeepsRowsRefusals", "pelmor40_sample.mdb", false, true, false, false,
                           true},
                      Case{"Pelmor40SecondRunDeletesFirst", "pelmor40_sample.mdb", false, true, true, false, false}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// Every rejected record of the run: table key, key fields, whether a part, and the error.
std::string rejectedText(const run::RunReport& report) {
    std::string text;
    for (const run::RejectedRecord& record : report.rejected()) {
        text += record.tableKey + (record.part ? " part" : "") + " [";
        for (const auto& [name, value] : record.keyFields)
            text += name + "=" + value + ";";
        text += "] " + record.error + "\n";
    }
    return text;
}

// Rows the destination refuses here and there, in every table the large run writes.
constexpr const char* kLargeRefusals =
    "ALTER TABLE depdata ADD CONSTRAINT no_dep CHECK (depid <> '050');"
    "ALTER TABLE users ADD CONSTRAINT no_user CHECK (right(empno, 3) <> '777');"
    "ALTER TABLE carddata ADD CONSTRAINT no_card CHECK (cardid % 1999 <> 0);"
    "ALTER TABLE card_appset ADD CONSTRAINT no_group CHECK (cardid % 997 <> 0 OR ctrlno <> 2);";

struct LargeOutcome {
    std::string destination;
    std::string report;
    std::string rejected;
};

LargeOutcome convertLarge(bool batched) {
    FixedClock clock;
    RunHarness h;
    h.ws.adoDestination1().setBatchedWrites(batched);
    h.destination.exec(kLargeRefusals);
    h.sourceFrom(largeOrnix4Source());
    runTables(h, kLargeRunKeys);
    expectReportMatchesDestination(h, 20000);
    return {dumpDestination(h.destination), reportText(h.ws.report), rejectedText(h.ws.report)};
}

TEST(BatchedWritesAtScale, SameRowsReportAndRejectedRecordsAsOneStatementPerRecord) {
    const LargeOutcome reference = convertLarge(false);
    const LargeOutcome batched = convertLarge(true);
    EXPECT_EQ(batched.report, reference.report);
    EXPECT_EQ(batched.rejected, reference.rejected);
    EXPECT_TRUE(batched.destination == reference.destination) << "the destinations differ";
    // The refusals did happen in every table: the comparison is not one of two clean runs.
    for (const char* constraint : {"no_dep", "no_user", "no_card", "no_group"})
        EXPECT_NE(batched.rejected.find(constraint), std::string::npos) << constraint;
}

}  // namespace
}  // namespace kaven::test
