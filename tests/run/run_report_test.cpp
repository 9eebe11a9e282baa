// RunReport: error texts never carry secrets or quoted rows; the end message and the JSON form.
#include <gtest/gtest.h>

#include "run/run_report.h"

namespace kaven::run {
namespace {

TEST(RunReport, ErrorTextsLoseSecretsAndQuotedRows) {
    struct Case {
        const char* name;
        const char* text;
        const char* expected;
    };
    const Case cases[] = {
        {"secret replaced", "login failed for s3cret-pw", "login failed for ***"},
        {"quoted row removed", "ERROR: null value; DETAIL: Failing row contains (1, hash(x), y). more",
         "ERROR: null value; DETAIL: Failing row contains (...). more"},
        {"plain text kept", "value too long", "value too long"},
    };
    RunReport report;
    report.addSecret("s3cret-pw");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(report.clean(c.text), c.expected);
    }
}

TEST(RunReport, EndMessageIsOkOnlyWhenNothingFailedAndKeepsTheFirstFewErrors) {
    RunReport report;
    report.beginRun();
    ++report.table("DepartmentData").inserted;
    EXPECT_EQ(report.endMessage(), "OK!!");

    for (int i = 1; i <= 7; ++i)
        report.recordFailure("HolderData", "error " + std::to_string(i));
    EXPECT_EQ(report.table("HolderData").failed, 7);
    EXPECT_EQ(report.table("HolderData").errors.size(), RunReport::kKeptErrors);
    EXPECT_NE(report.endMessage().find("HolderData: 7 failed, first error: error 1"), std::string::npos);
    EXPECT_EQ(report.endMessage().find("DepartmentData"), std::string::npos);

    const nlohmann::json json = report.toJson();
    EXPECT_EQ(json["result"], "failures");
    EXPECT_EQ(json["failedRecords"], 7);
    EXPECT_EQ(json["tables"][0]["tableKey"], "DepartmentData");
    EXPECT_EQ(json["tables"][0]["written"], 1);

    report.beginRun();
    EXPECT_EQ(report.endMessage(), "OK!!");
}

TEST(RunReport, TallyStaysInPlaceWhileFurtherKeysAreAdded) {
    RunReport report;
    report.beginRun();
    TableTally& first = report.table("DepartmentData");
    for (int i = 0; i < 100; ++i)
        report.table("Key" + std::to_string(i));
    ++first.inserted;
    EXPECT_EQ(&report.table("DepartmentData"), &first);
    EXPECT_EQ(report.tables().front().inserted, 1);
    EXPECT_FALSE(report.anyFailed());
}

TEST(RunReport, LostChunkMovesEveryUncommittedWriteToFailed) {
    RunReport report;
    report.beginRun();
    report.recordWritten("DepartmentData", true);
    report.recordWritten("DepartmentData", false);
    report.settleWritten();  // the first two are stored
    report.recordWritten("DepartmentData", true);
    report.recordWritten("HolderData", true);
    report.recordWritten("HolderData", false);

    report.recordLostChunk("HolderData", "the writes since the last commit are lost: refused");

    const TableTally& departments = report.tables().at(0);
    const TableTally& holders = report.tables().at(1);
    EXPECT_EQ(departments.inserted, 1);
    EXPECT_EQ(departments.updated, 1);
    EXPECT_EQ(departments.failed, 1);
    EXPECT_EQ(holders.inserted, 0);
    EXPECT_EQ(holders.updated, 0);
    EXPECT_EQ(holders.failed, 2);
    EXPECT_TRUE(departments.abortError.empty());
    EXPECT_EQ(holders.abortError, "the writes since the last commit are lost: refused");
    EXPECT_EQ(report.toJson()["tables"][1]["written"], 0);
    EXPECT_TRUE(report.anyFailed());
}

}  // namespace
}  // namespace kaven::run
