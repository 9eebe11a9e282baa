// Rejected records: the escaped line of one record, what the run report keeps of failed records
// (secrets removed, records lost with a chunk of writes), the file, and the failed records and parts
// of a run named by their source keys. The department converter's refusals as the file's lines are
// in tests/convert/department_runs_test.cpp.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "run/driver.h"
#include "run/frame.h"
#include "run/rejects.h"
#include "run/run_harness.h"

namespace kaven::test {
namespace {

// The header line of records without source fields (the report's own records here).
constexpr const char* kHeader = "# table key\tkey fields\treason\n";

std::string fileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(RejectLine, ColumnsAreSeparatedByTabsAndEveryValueIsEscaped) {
    struct Case {
        const char* name;
        run::RejectedRecord record;
        std::string line;
    };
    const Case cases[] = {
        {"one key field",
         {"DepartmentData", {{"DepartmentNo", "07"}}, "value too long"},
         "DepartmentData\tDepartmentNo=07\tvalue too long\n"},
        {"two key fields in the converter's order",
         {"KX480Door", {{"DeviceNo", "3"}, {"DoorNo", "1"}}, "refused"},
         "KX480Door\tDeviceNo=3; DoorNo=1\trefused\n"},
        {"separators inside a value",
         {"CardData", {{"CardNo", "A\tB\nC\rD\\E;F"}}, "x\ty\nz;w\\"},
         "CardData\tCardNo=A\\tB\\nC\\rD\\\\E\\;F\tx\\ty\\nz;w\\\\\n"},
        {"other control characters",
         {"HolderData", {{"HolderNo", std::string("\x01\x1f\x7f", 3)}}, std::string("a\0b", 3)},
         "HolderData\tHolderNo=\\x01\\x1F\\x7F\ta\\x00b\n"},
        {"bytes that are not UTF-8 stay as they are",
         {"HolderData", {{"HolderNo", "\xff\xfe"}}, "bad \xc3"},
         "HolderData\tHolderNo=\xff\xfe\tbad \xc3\n"},
        {"an empty value", {"HolderData", {{"HolderNo", ""}}, "empty"}, "HolderData\tHolderNo=\tempty\n"},
        {"no key fields", {"Timer", {}, "stopped early: x"}, "Timer\t\tstopped early: x\n"},
        {"source fields between the key fields and the reason, NULL as \\N",
         {.tableKey = "CardData",
          .keyFields = {{"CardNo", "7"}},
          .error = "refused",
          .sourceFields = {{"CardNo", "7"}, {"pwd", std::nullopt}, {"Name", "a\tb;\\N"}}},
         "CardData\tCardNo=7\t7\t\\N\ta\\tb;\\\\N\trefused\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(run::rejectLine(c.record), c.line);
    }
}

// What the file says reads back into the same records: table key, key fields, source fields (NULL
// apart from every text), reason; each table key under the header line that names its fields.
TEST(RejectsFile, ReadsBackIntoTheSameFields) {
    const std::vector<run::RejectedRecord> records = {
        {.tableKey = "CardData",
         .keyFields = {{"CardNo", "A;B=C"}, {"CardID", "x\ty"}},
         .error = "refused\nhere \\ there",
         .sourceFields = {{"CardNo", "A;B=C"}, {"CardID", "x\ty"}, {"JobTitle", std::nullopt}, {"Note", "\\N"}}},
        {.tableKey = "CardData",
         .keyFields = {{"CardNo", "7"}, {"CardID", ""}},
         .error = "too long",
         .sourceFields = {{"CardNo", "7"}, {"CardID", ""}, {"JobTitle", std::string("\x01\r", 2)}, {"Note", ""}}},
        {.tableKey = "KX480Door",
         .keyFields = {{"DeviceNo", "3"}},
         .error = "door refused",
         .sourceFields = {{"DeviceNo", "3"}, {"DoorName", "\xe5\x89\x8d\xe9\x96\x80"}}},
        {.tableKey = "Timer", .error = "stopped early: gone"},
    };
    run::RunReport report;
    for (const run::RejectedRecord& record : records)
        report.recordFailure(record.tableKey, record.error, record.keyFields, false, record.sourceFields);
    TempDir dir;
    ASSERT_TRUE(run::writeRejectsFile(report, dir.file("rejects.tsv"), nullptr));
    const std::string text = fileText(dir.file("rejects.tsv"));
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 7) << text;  // three header lines, four records

    const std::vector<run::RejectedRecord> read = run::readRejects(text);

    ASSERT_EQ(read.size(), records.size()) << text;
    for (std::size_t i = 0; i < records.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(read[i].tableKey, records[i].tableKey);
        EXPECT_EQ(read[i].keyFields, records[i].keyFields);
        EXPECT_EQ(read[i].sourceFields, records[i].sourceFields);
        EXPECT_EQ(read[i].error, records[i].error);
    }
}

TEST(RejectedRecords, ReportKeepsEveryFailureWithItsKeysAndNoSecret) {
    run::RunReport report;
    report.addSecret("Pw;'7{x}");
    for (int i = 1; i <= 7; ++i)  // more than the report keeps as error texts
        report.recordFailure("HolderData", "refused " + std::to_string(i), {{"HolderNo", "H" + std::to_string(i)}});
    report.recordFailure("CardData", "login with \"Pw;'7{x}\" refused", {{"CardNo", "Pw;'7{x}"}});
    report.recordFailure("CardData", "Pw;'7{x}-1 refused", {{"CardNo", "Pw;'7{x}-1"}});
    report.recordPartFailure("KX480Door", "door 2 refused", {{"ControllerNo", "5"}});

    const std::vector<run::RejectedRecord>& rejected = report.rejected();
    ASSERT_EQ(rejected.size(), 10u);
    EXPECT_EQ(rejected[6].tableKey, "HolderData");
    EXPECT_EQ(rejected[6].keyFields, (std::vector<run::KeyField>{{"HolderNo", "H7"}}));
    EXPECT_EQ(rejected[6].error, "refused 7");
    EXPECT_FALSE(rejected[6].part);
    EXPECT_EQ(rejected[7].keyFields, (std::vector<run::KeyField>{{"CardNo", "***"}}));
    EXPECT_EQ(rejected[7].error, "login with \"***\" refused");
    // A key that only begins with the secret's letters is another value: masking it would tell them.
    EXPECT_EQ(rejected[8].keyFields, (std::vector<run::KeyField>{{"CardNo", "Pw;'7{x}-1"}}));
    EXPECT_EQ(rejected[8].error, "Pw;'7{x}-1 refused");
    EXPECT_EQ(rejected[9].tableKey, "KX480Door");
    EXPECT_TRUE(rejected[9].part);

    report.beginRun();
    EXPECT_TRUE(report.rejected().empty());
}

TEST(RejectedRecords, RecordsLostWithTheOpenChunkBecomeRejectedOnes) {
    run::RunReport report;
    report.recordWritten("DepartmentData", true, {{"DepartmentNo", "01"}});
    report.settleWritten();  // 01 is stored
    report.recordWritten("DepartmentData", false, {{"DepartmentNo", "02"}});
    report.recordWritten("HolderData", true, {{"HolderNo", "H1"}});
    report.recordLostChunk("HolderData", "server closed the connection");

    std::string lines;
    for (const run::RejectedRecord& record : report.rejected())
        lines += run::rejectLine(record);
    EXPECT_EQ(lines,
              "DepartmentData\tDepartmentNo=02\twritten, then lost with the destination's uncommitted writes: server "
              "closed the connection\n"
              "HolderData\tHolderNo=H1\twritten, then lost with the destination's uncommitted writes: server closed "
              "the connection\n");
    EXPECT_EQ(report.failedRecords(), 2);

    // Once lost, they are not lost a second time.
    report.recordLostChunk("HolderData", "again");
    EXPECT_EQ(report.rejected().size(), 2u);
}

TEST(RejectsFile, HoldsTheRejectedRecordsThenOneLineForEachConverterThatStoppedEarly) {
    TempDir dir;
    run::RunReport report;
    report.recordFailure("DepartmentData", "too long", {{"DepartmentNo", "7"}});
    report.recordAbort("Timer", "no such table: CRTimerData");
    report.recordPartFailure("KX480Door", "door\t2", {{"ControllerNo", "5"}});
    const std::string path = dir.file("rejects.tsv");
    std::string error = "untouched";

    ASSERT_TRUE(run::writeRejectsFile(report, path, &error));

    // A header line before each table key's records.
    EXPECT_EQ(fileText(path), std::string(kHeader) + "DepartmentData\tDepartmentNo=7\ttoo long\n" + kHeader +
                                  "KX480Door\tControllerNo=5\tdoor\\t2\n" + kHeader +
                                  "Timer\t\tstopped early: no such table: CRTimerData\n");
    EXPECT_EQ(error, "untouched");

    // Nothing rejected: an empty file, so that an old one never stays behind.
    ASSERT_TRUE(run::writeRejectsFile(run::RunReport{}, path, nullptr));
    EXPECT_EQ(fileText(path), "");

    EXPECT_FALSE(run::writeRejectsFile(report, dir.file("missing-folder/rejects.tsv"), &error));
    EXPECT_NE(error.find("missing-folder/rejects.tsv"), std::string::npos) << error;
}

// What a cancel interrupted is no fault of the source: a cancelled run's file leaves it out, a
// run that was not cancelled keeps it (an administrator's cancel of the session, say).
TEST(RejectsFile, LeavesOutWhatTheCancelOfACancelledRunInterrupted) {
    TempDir dir;
    const std::string interrupted = "[57014] ERROR: canceling statement due to user request";
    for (const bool cancelled : {true, false}) {
        SCOPED_TRACE(cancelled ? "cancelled" : "not cancelled");
        run::RunReport report;
        report.recordFailure("DepartmentData", "too long", {{"DepartmentNo", "7"}});
        report.recordFailure("HolderData", interrupted, {{"HolderNo", "3"}}, /*byCancel=*/true);
        report.recordAbort("DeviceUnit", interrupted, /*byCancel=*/true);
        report.setCancelled(cancelled);
        const std::string path = dir.file("rejects.tsv");

        ASSERT_TRUE(run::writeRejectsFile(report, path, nullptr));

        // A record the cancel kept from being written is never a refused one; a converter the cancel
        // stopped is told only when the run does not know it was cancelled.
        EXPECT_EQ(fileText(path),
                  std::string(kHeader) + "DepartmentData\tDepartmentNo=7\ttoo long\n" +
                      (cancelled ? "" : kHeader + ("DeviceUnit\t\tstopped early: " + interrupted + "\n")));
    }
}

// A converter over DepartmentData -> depdata whose source key is the number and the name.
void runKeyedConverter(
    RunHarness& h,
    const std::function<run::RecordResult(run::Workspace&, const std::string&, run::FieldRef, run::FieldRef)>& record) {
    h.tables.selectOnly({"DepartmentData"});
    run::btnExchangClick(
        h.ws, {{"DepartmentData", [&](run::Workspace& ws) {
                    run::FieldList source(ws.adqMain), depdata(ws.adqDepartment);
                    const run::FieldRef no = source("DepartmentNo"), name = source("DepartmentName");
                    const run::FieldRef depid = depdata("depid"), depname = depdata("depname");
                    run::runConverter(
                        ws, {.destination = &depdata,
                             .destinationSql = {"depdata", " "},
                             .source = &source,
                             .sourceKey = {no, name},
                             .sourceSql = [] { return std::string(" SELECT * FROM DepartmentData ORDER BY 1 "); },
                             .record =
                                 [&](const run::SourceRecord& r) {
                                     const std::string key = r.trimmed(no);
                                     if (const run::RecordResult result = record(ws, key, depid, depname);
                                         result != run::RecordResult::Inserted)
                                         return result;
                                     return run::writeByKey(ws, depid, key, [&](run::Columns& out) {
                                         out[depid] = key;
                                         out[depname] = r.trimmed(name);
                                     });
                                 }});
                }}});
}

TEST(RejectedRecords, FailedRecordsAndPartsOfARunAreNamedByTheirSourceKeys) {
    RunHarness h;
    h.sourceFrom({"CREATE TABLE DepartmentData (DepartmentNo TEXT, DepartmentName TEXT)",
                  "INSERT INTO DepartmentData VALUES ('01','One'),('02','Two'),('03','Th;ree'),('04','Four')"});
    TempDir dir;

    runKeyedConverter(h, [](run::Workspace& ws, const std::string& key, run::FieldRef, run::FieldRef) {
        if (key == "02") throw std::runtime_error("refused:\tsee\nbelow");
        if (key == "03") run::protectUnit(ws, [] { throw std::runtime_error("door 3 refused"); });
        return run::RecordResult::Inserted;  // go on and write it
    });
    ASSERT_TRUE(run::writeRejectsFile(h.ws.report, dir.file("rejects"), nullptr));

    // Every field the converter read of the record, as the source holds it, under a header line naming them.
    EXPECT_EQ(fileText(dir.file("rejects")),
              "# table key\tkey fields\tDepartmentNo\tDepartmentName\treason\n"
              "DepartmentData\tDepartmentNo=02; DepartmentName=Two\t02\tTwo\trefused:\\tsee\\nbelow\n"
              "DepartmentData\tDepartmentNo=03; DepartmentName=Th\\;ree\t03\tTh;ree\tdoor 3 refused\n");
    // Nothing else was lost: the part's record went on.
    EXPECT_EQ(valueOf(h.destination, "SELECT string_agg(depid, ',' ORDER BY depid) FROM depdata"), "01,03,04");
}

}  // namespace
}  // namespace kaven::test
