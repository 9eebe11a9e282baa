// Runs of the real department converter through the driver: a cancel in the middle of it, two runs
// in a row, failed records in the end message, and the destination's refusals as the lines of the
// rejects file.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "convert/converters.h"
#include "convert/people.h"
#include "db/language_texts.h"
#include "run/driver.h"
#include "run/driver_test_support.h"
#include "run/rejects.h"
#include "run/run_harness.h"

namespace kaven::test {
namespace {

std::string fileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(Driver, CancelDuringConverterStopsBeforeNextSelectedRowThenFinishesUsers) {
    struct Case {
        const char* name;
        bool furtherRowSelected;
    };
    for (const Case& c : {Case{"further row selected", true}, Case{"no further row", false}}) {
        SCOPED_TRACE(c.name);
        RunHarness h;
        h.sourceFrom(kFiveDepartments);
        h.destination.exec("INSERT INTO users (id, gid) VALUES (7, 3)");
        h.tables.selectOnly(c.furtherRowSelected ? std::vector<std::string>{"DepartmentData", "HolderData"}
                                                 : std::vector<std::string>{"DepartmentData"});
        h.progress.cancelAfterSteps = 2;  // Cancel pressed while the second department is written
        CallLog log;

        run::btnExchangClick(
            h.ws, {{"DepartmentData", convert::ConvertDepartments}, {"HolderData", log.recorder("HolderData")}});

        // The record under way is finished, the loop stops at its next check, the walk at its next row.
        EXPECT_EQ(valueOf(h.destination, "SELECT string_agg(depid, ',' ORDER BY depid) FROM depdata"), "01,02");
        EXPECT_TRUE(log.calls.empty());
        EXPECT_TRUE(h.ws.report.cancelled());
        EXPECT_TRUE(h.ws.report.tables().at(0).cancelled);
        EXPECT_EQ(valueOf(h.destination, "SELECT depid FROM users WHERE id = 7"), "01");  // FinishUsers ran
        // The end message says that the run was cancelled and what it had written, in the
        // interface language (Traditional Chinese at start).
        EXPECT_EQ(h.countOf("System Message", "轉換已取消。取消前已寫入 2 筆資料。"), 1);
        expectWindowRestored(h);
    }
}

TEST(Driver, TwoRunsInARowRepeatTheConnectionTestWithoutItsSuccessMessage) {
    RunHarness h;
    h.sourceFrom(kFiveDepartments);
    h.tables.selectOnly({"DepartmentData"});

    for (int run = 1; run <= 2; ++run) {
        run::btnExchangClick(h.ws, {{"DepartmentData", convert::ConvertDepartments}});
        EXPECT_EQ(h.progress.created, run);
        EXPECT_EQ(h.destinationOpens, run);
    }

    EXPECT_EQ(h.countOf("System Message", "OK!!"), 2);
    EXPECT_EQ(h.messages.shown.size(), 2u);  // no "DataBase Connect OK!!" in either run
    EXPECT_EQ(valueOf(h.destination, "SELECT count(*) FROM depdata"), "5");
    EXPECT_TRUE(h.ws.connections.AnnounceConnectOk);
    // The report is the second run's, which found every department as it would have written it.
    EXPECT_EQ(h.ws.report.tables().at(0).updated, 0);
    EXPECT_EQ(h.ws.report.tables().at(0).unchanged, 5);
    expectWindowRestored(h);
}

TEST(Driver, FailedRecordsTurnTheEndMessageIntoAListOfFailures) {
    RunHarness h;
    h.sourceFrom({"CREATE TABLE DepartmentData (DepartmentNo TEXT, DepartmentName TEXT)",
                  "INSERT INTO DepartmentData VALUES ('01','One'),('" + std::string(80, '9') + "','Too long')"});
    h.tables.selectOnly({"DepartmentData"});

    const int language = db::LanguageIndex;
    db::LanguageIndex = 0;
    run::btnExchangClick(h.ws, {{"DepartmentData", convert::ConvertDepartments}});
    db::LanguageIndex = language;

    ASSERT_EQ(h.messages.shown.size(), 1u);
    const std::string& text = h.messages.shown[0].text;
    EXPECT_NE(text, "OK!!");
    EXPECT_NE(text.find("DepartmentData: 1 failed, first error: "), std::string::npos) << text;
    EXPECT_EQ(h.messages.shown[0].caption, "System Message");
    EXPECT_EQ(valueOf(h.destination, "SELECT string_agg(depid, ',') FROM depdata"), "01");
}

TEST(RejectedRecords, DepartmentsTheDestinationRefusesAreTheLinesOfTheFile) {
    RunHarness h;
    const std::string longNumber = std::string(40, '8') + "\t" + std::string(40, '9');  // over 64 characters
    h.sourceFrom({"CREATE TABLE DepartmentData (DepartmentNo TEXT, DepartmentName TEXT)",
                  "INSERT INTO DepartmentData VALUES ('01','One'),('" + longNumber + "','Long number'),('03','" +
                      std::string(300, 'n') + "'),('04','Four')"});
    h.tables.selectOnly({"DepartmentData"});
    TempDir dir;

    run::btnExchangClick(h.ws, convert::converterTable());
    ASSERT_TRUE(run::writeRejectsFile(h.ws.report, dir.file("rejects"), nullptr));

    const std::string text = fileText(dir.file("rejects"));
    std::vector<std::string> lines;
    for (std::size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
        if (text[at] != '#') lines.push_back(text.substr(at, end - at));  // the header line aside
    ASSERT_EQ(lines.size(), 2u) << text;
    // In the order of the source query: by department number.
    const std::string firstKeys = "DepartmentData\tDepartmentNo=03\t";
    EXPECT_EQ(lines[0].substr(0, firstKeys.size()), firstKeys);
    EXPECT_NE(lines[0].find("value too long for type character varying(255)"), std::string::npos) << lines[0];
    // The refusal came after the record, with its batch: its source values are read again for it.
    EXPECT_NE(lines[0].find("\t03\t" + std::string(300, 'n') + "\t"), std::string::npos) << lines[0];
    const std::string secondKeys =
        "DepartmentData\tDepartmentNo=" + std::string(40, '8') + "\\t" + std::string(40, '9') + "\t";
    EXPECT_EQ(lines[1].substr(0, secondKeys.size()), secondKeys);
    EXPECT_NE(lines[1].find("value too long for type character varying(64)"), std::string::npos) << lines[1];
    EXPECT_EQ(valueOf(h.destination, "SELECT string_agg(depid, ',' ORDER BY depid) FROM depdata"), "01,04");
}

}  // namespace
}  // namespace kaven::test
