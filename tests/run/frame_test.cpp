// The converter frame and its helpers: the lookup routines on open, closed and empty datasets, a
// failing unit inside a record, an empty source, NULL keys, and counts that add up.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "run/driver.h"
#include "run/frame.h"
#include "run/run_harness.h"

namespace kaven::test {
namespace {

// A workspace without databases, for the lookups on in-memory datasets.
struct LookupBench {
    db::Settings settings;
    RecordingMessages messages;
    RecordingWindow window;
    RecordingProgress progress;
    run::TableRows tables;
    run::Workspace ws{settings, messages, window, progress, tables};
};

enum class Filling { NotOpen, Empty, Rows };

void fill(data::Dataset& dataset, Filling filling) {
    if (filling == Filling::NotOpen) return;
    std::vector<data::Row> rows;
    if (filling == Filling::Rows)
        rows = {{data::Value::text("01"), data::Value::text("A"), data::Value::text("first")},
                {data::Value::text("02"), data::Value::text("A"), data::Value::text("second")},
                {data::Value::text("02"), data::Value::text("B"), data::Value::text("third")}};
    dataset.load({{"depid"}, {"kind"}, {"name"}}, std::move(rows));
}

TEST(Lookup, BothRoutinesAnswerFoundOnlyForAnOpenDatasetHoldingTheKey) {
    struct Case {
        const char* name;
        Filling filling;
        std::vector<std::string> fields;  // one field: LocateByKey, two: LocateByKeys2
        std::vector<std::string> values;
        bool found;
        const char* currentName;  // the current record after a find
        int activeFalseMessages;
        int lookupErrors;
    };
    const Case cases[] = {
        {"one key, found", Filling::Rows, {"depid"}, {"02"}, true, "second", 0, 0},
        {"one key, not found", Filling::Rows, {"depid"}, {"03"}, false, "", 0, 0},
        {"one key, not open", Filling::NotOpen, {"depid"}, {"01"}, false, "", 1, 0},
        {"one key, empty", Filling::Empty, {"depid"}, {"01"}, false, "", 0, 0},
        {"one key, unknown field", Filling::Rows, {"nosuch"}, {"01"}, false, "", 0, 1},
        {"two keys, found", Filling::Rows, {"depid", "kind"}, {"02", "B"}, true, "third", 0, 0},
        {"two keys, second differs", Filling::Rows, {"depid", "kind"}, {"01", "B"}, false, "", 0, 0},
        {"two keys, not open", Filling::NotOpen, {"depid", "kind"}, {"01", "A"}, false, "", 1, 0},
        {"two keys, empty", Filling::Empty, {"depid", "kind"}, {"01", "A"}, false, "", 0, 0},
        {"two keys, unknown field", Filling::Rows, {"depid", "nosuch"}, {"01", "A"}, false, "", 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LookupBench bench;
        bench.ws.currentTableKey = "DepartmentData";
        data::Dataset dataset;
        fill(dataset, c.filling);

        const bool found =
            c.fields.size() == 1
                ? run::LocateByKey(bench.ws, dataset, c.fields[0], c.values[0])
                : run::LocateByKeys2(bench.ws, dataset, c.fields[0], c.fields[1], c.values[0], c.values[1]);

        EXPECT_EQ(found, c.found);
        if (c.found) {
            EXPECT_EQ(dataset.fieldByName("name").asString(), c.currentName);
        }
        ASSERT_EQ(bench.messages.shown.size(), static_cast<std::size_t>(c.activeFalseMessages));
        if (c.activeFalseMessages > 0) {
            EXPECT_EQ(bench.messages.shown[0].text, "Active=false");
            EXPECT_EQ(bench.messages.shown[0].caption, "Wrong Message");
            EXPECT_EQ(bench.messages.shown[0].icon, db::MessageIcon::Error);
        }
        EXPECT_GE(bench.window.pendingMessagesProcessed, 1);
        // An error inside the lookup is a note of the converter, never a failed record.
        const run::TableTally& tally = bench.ws.report.table("DepartmentData");
        EXPECT_EQ(tally.lookupErrors, c.lookupErrors);
        EXPECT_EQ(tally.failed, 0);
        EXPECT_FALSE(bench.ws.report.anyFailed());
    }
}

const std::vector<std::string> kSource = {
    "CREATE TABLE DepartmentData (DepartmentNo TEXT, DepartmentName TEXT)",
};

// A converter over DepartmentData -> depdata with the given record block, run through the driver.
void runFrame(RunHarness& h, const std::function<run::RecordResult(const run::SourceRecord&)>& record,
              const std::function<void()>& before = {}, const std::function<void()>& after = {}) {
    h.tables.selectOnly({"DepartmentData"});
    run::btnExchangClick(h.ws, {{"DepartmentData", [&](run::Workspace& ws) {
                                     if (before) before();
                                     run::runConverter(
                                         ws, {.tableKey = "DepartmentData",
                                              .destination = &ws.adqDepartment,
                                              .destinationSql = " SELECT * FROM depdata ",
                                              .sourceSql = [] {
                                                  return std::string(
                                                      " SELECT * FROM DepartmentData ORDER BY DepartmentNo ");
                                              },
                                              .record = record,
                                              .closing = {&ws.adqDepartment, &ws.adqMain}});
                                     if (after) after();
                                 }}});
}

run::RecordResult writeDepartment(run::Workspace& ws, const std::string& keyField, const std::string& depid,
                                  const std::string& name) {
    return run::writeByKey(ws, ws.adqDepartment, keyField, depid, [&](run::Columns& out) {
        out["depid"] = depid;
        out["depname"] = name;
    });
}

TEST(Frame, EveryRecordReadEndsInExactlyOneCountAndLookupErrorsAreNotes) {
    RunHarness h;
    std::vector<std::string> source = kSource;
    source.push_back("INSERT INTO DepartmentData VALUES ('01','Changed'),('02','New'),('03',''),('" +
                     std::string(80, '9') + "','Too long key'),('05','Lookup error'),('06','Unit fails')");
    h.sourceFrom(source);
    h.destination.exec("INSERT INTO depdata (depid, depname) VALUES ('01', 'Old')");
    std::vector<data::Dataset::State> afterUnit;

    runFrame(h, [&](const run::SourceRecord& r) {
        run::Workspace& ws = h.ws;
        const std::string depid = r.trimmed("DepartmentNo");
        const std::string name = r.trimmed("DepartmentName");
        if (name.empty()) return run::RecordResult::PassedOver;
        if (depid == "05") return writeDepartment(ws, "nosuch", depid, name);  // the lookup runs into an error
        if (depid == "06") {
            // A unit that leaves a pending new record behind when it fails.
            const bool ok = run::protectUnit(ws, [&] {
                ws.adqDepartment.append();
                ws.adqDepartment.fieldByName("depid").setAsString("06-unit");
                throw std::runtime_error("door 3 refused");
            });
            EXPECT_FALSE(ok);
            afterUnit.push_back(ws.adqDepartment.state());
        }
        return writeDepartment(ws, "depid", depid, name);
    });

    const run::TableTally& tally = h.ws.report.tables().at(0);
    EXPECT_EQ(tally.read, 6);
    EXPECT_EQ(tally.updated, 1);
    EXPECT_EQ(tally.inserted, 3);  // 02, 05 (taken as not found) and 06
    EXPECT_EQ(tally.passedOver, 1);
    EXPECT_EQ(tally.failed, 1);
    EXPECT_EQ(tally.read, tally.inserted + tally.updated + tally.passedOver + tally.failed);
    EXPECT_EQ(tally.failedParts, 1);
    EXPECT_EQ(tally.lookupErrors, 1);
    ASSERT_EQ(tally.lookupErrorTexts.size(), 1u);
    EXPECT_NE(tally.lookupErrorTexts[0].find("nosuch"), std::string::npos) << tally.lookupErrorTexts[0];
    ASSERT_EQ(tally.errors.size(), 2u);  // the failed unit's, then the failed record's (its key sorts last)
    EXPECT_EQ(tally.errors[0], "door 3 refused");
    EXPECT_NE(tally.errors[1].find("too long"), std::string::npos) << tally.errors[1];
    // The failing unit's pending record was dropped and the record went on.
    EXPECT_EQ(afterUnit, std::vector<data::Dataset::State>{data::Dataset::State::Browse});
    EXPECT_EQ(valueOf(h.destination, "SELECT string_agg(depid || '=' || depname, ',' ORDER BY depid) FROM depdata"),
              "01=Changed,02=New,05=Lookup error,06=Unit fails");

    const nlohmann::json json = h.ws.report.toJson();
    EXPECT_EQ(json["tables"][0]["lookupErrors"], 1);
    EXPECT_EQ(json["failedRecords"], 2);  // the record and the part
}

TEST(Frame, EmptySourceSetsTheBarToZeroAndLeavesTheStatusText) {
    RunHarness h;
    h.sourceFrom(kSource);
    int recordsRun = 0;
    std::size_t statusTextsBefore = 0;
    std::size_t statusTextsAfter = 0;

    runFrame(
        h,
        [&](const run::SourceRecord&) {
            ++recordsRun;
            return run::RecordResult::Inserted;
        },
        [&] {
            h.progress.min = h.progress.max = h.progress.position = 7;
            statusTextsBefore = h.progress.statusTexts.size();
        },
        [&] { statusTextsAfter = h.progress.statusTexts.size(); });

    EXPECT_EQ(recordsRun, 0);
    EXPECT_EQ(h.progress.min, 0);
    EXPECT_EQ(h.progress.max, 0);
    EXPECT_EQ(h.progress.position, 0);
    EXPECT_EQ(statusTextsAfter, statusTextsBefore);
    EXPECT_EQ(h.ws.report.tables().at(0).read, 0);
    EXPECT_EQ(h.countOf("System Message", "OK!!"), 1);
}

TEST(Frame, NullKeyIsLookedUpAsTheEmptyText) {
    RunHarness h;
    std::vector<std::string> source = kSource;
    source.push_back("INSERT INTO DepartmentData VALUES (NULL, 'From NULL')");
    h.sourceFrom(source);
    h.destination.exec("INSERT INTO depdata (depid, depname) VALUES ('', 'Empty key'), ('X', 'Other')");

    runFrame(h, [&](const run::SourceRecord& r) {
        return writeDepartment(h.ws, "depid", r.trimmed("DepartmentNo"), r.trimmed("DepartmentName"));
    });

    EXPECT_EQ(h.ws.report.tables().at(0).updated, 1);
    EXPECT_EQ(valueOf(h.destination, "SELECT string_agg(depid || '=' || depname, ',' ORDER BY depid) FROM depdata"),
              "=From NULL,X=Other");
}

}  // namespace
}  // namespace kaven::test
