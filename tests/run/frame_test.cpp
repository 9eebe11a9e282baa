// The converter frame and its helpers: the lookup routines on open, closed and empty datasets, a
// failing unit inside a record, an empty source, NULL keys, and counts that add up.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "run/driver.h"
#include "run/frame.h"
#include "run/run_harness.h"

namespace kaven::test {
namespace {

using LookupBench = OfflineWorkspace;

// NotOpen and Empty are kept apart because a lookup answers false for both, but shows a message
// just for the dataset that is not open.
enum class Filling { NotOpen, Empty, Rows };

// Loads the three fields and opens the dataset, also when there are no rows. Depid 02 stands twice
// with different kinds, so a lookup by two keys has to go past the first 02 to reach the record
// with kind B.
void fill(data::Query& dataset, Filling filling) {
    if (filling == Filling::NotOpen) return;
    std::vector<data::Row> rows;
    if (filling == Filling::Rows)
        rows = {{data::Value::text("01"), data::Value::text("A"), data::Value::text("first")},
                {data::Value::text("02"), data::Value::text("A"), data::Value::text("second")},
                {data::Value::text("02"), data::Value::text("B"), data::Value::text("third")}};
    dataset.load({{"depid"}, {"kind"}, {"name"}}, std::move(rows));
}

TEST(Lookup, BothRoutinesAnswerFoundOnlyForAnOpenDatasetHoldingTheKey) {
    enum class Answer { Found, NotFound, LookupError };
    struct Case {
        const char* name;
        Filling filling;
        std::vector<std::string> fields;  // one field: LocateByKey, two: LocateByKeys2
        std::vector<std::string> values;
        Answer answer;
        const char* currentName;  // the current record after a find
        int activeFalseMessages;
    };
    // Key 02 alone stops at the first match, named second, while 02 with B reaches third. For 01
    // with B both values exist, but in different records, so the answer is not found. An unknown
    // field raises an error instead of answering false, and shows no message.
    const Case cases[] = {
        {"one key, found", Filling::Rows, {"depid"}, {"02"}, Answer::Found, "second", 0},
        {"one key, not found", Filling::Rows, {"depid"}, {"03"}, Answer::NotFound, "", 0},
        {"one key, not open", Filling::NotOpen, {"depid"}, {"01"}, Answer::NotFound, "", 1},
        {"one key, empty", Filling::Empty, {"depid"}, {"01"}, Answer::NotFound, "", 0},
        {"one key, unknown field", Filling::Rows, {"nosuch"}, {"01"}, Answer::LookupError, "", 0},
        {"two keys, found", Filling::Rows, {"depid", "kind"}, {"02", "B"}, Answer::Found, "third", 0},
        {"two keys, second differs", Filling::Rows, {"depid", "kind"}, {"01", "B"}, Answer::NotFound, "", 0},
        {"two keys, not open", Filling::NotOpen, {"depid", "kind"}, {"01", "A"}, Answer::NotFound, "", 1},
        {"two keys, empty", Filling::Empty, {"depid", "kind"}, {"01", "A"}, Answer::NotFound, "", 0},
        {"two keys, unknown field", Filling::Rows, {"depid", "nosuch"}, {"01", "A"}, Answer::LookupError, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LookupBench bench;
        data::Query dataset("adqDepartment");
        fill(dataset, c.filling);
        // Declaring a field does not check it against the dataset: nosuch and the fields of a
        // dataset that is not open are accepted here. The error comes when the lookup uses the
        // field.
        run::FieldList fields(dataset);
        const run::FieldRef first = fields(c.fields[0]);
        const run::FieldRef name = fields("name");
        std::optional<run::FieldRef> second;
        if (c.fields.size() == 2) second = fields(c.fields[1]);

        auto lookup = [&] {
            return second ? run::LocateByKeys2(bench.ws, first, *second, c.values[0], c.values[1])
                          : run::LocateByKey(bench.ws, first, c.values[0]);
        };
        if (c.answer == Answer::LookupError) {
            // Taken as "not found", the record would be appended as a duplicate: it fails instead.
            try {
                lookup();
                ADD_FAILURE() << "no error";
            } catch (const run::LookupError& e) {
                EXPECT_NE(std::string(e.what()).find("nosuch"), std::string::npos) << e.what();
            }
        } else {
            EXPECT_EQ(lookup(), c.answer == Answer::Found);
        }
        // A find also moves the dataset to the record found, so reading another field through its
        // reference tells which record that was.
        if (c.answer == Answer::Found) {
            EXPECT_EQ(name.asStored(), c.currentName);
        }
        ASSERT_EQ(bench.messages.shown.size(), static_cast<std::size_t>(c.activeFalseMessages));
        if (c.activeFalseMessages > 0) {
            EXPECT_EQ(bench.messages.shown[0].text, "Active=false");
            EXPECT_EQ(bench.messages.shown[0].caption, "Wrong Message");
            EXPECT_EQ(bench.messages.shown[0].icon, db::MessageIcon::Error);
        }
        // Holds for each case, also for those that fail or find the dataset closed: a lookup lets
        // the window handle its waiting messages at least once.
        EXPECT_GE(bench.window.pendingMessagesProcessed, 1);
    }
}

const std::vector<std::string> kSource = {
    "CREATE TABLE DepartmentData (DepartmentNo TEXT, DepartmentName TEXT)",
};

// The fields of a test converter over DepartmentData -> depdata.
struct DepartmentFields {
    // The two lists must stay declared above the references. C++ initializes members in the order
    // of their declaration, and the references are made by calling the lists.
    explicit DepartmentFields(run::Workspace& ws) : source(ws.adqMain), depdata(ws.adqDepartment) {}
    run::FieldList source;
    run::FieldList depdata;
    run::FieldRef no = source("DepartmentNo");
    run::FieldRef name = source("DepartmentName");
    run::FieldRef depid = depdata("depid");
    run::FieldRef depname = depdata("depname");
};

using RecordBlock = std::function<run::RecordResult(DepartmentFields&, const run::SourceRecord&)>;

// A converter over DepartmentData -> depdata with the given record block, run through the driver.
void runFrame(RunHarness& h, const RecordBlock& record, const std::function<void()>& before = {},
              const std::function<void()>& after = {}, const std::string& extraSourceField = {},
              const std::string& extraDestinationField = {}) {
    h.tables.selectOnly({"DepartmentData"});
    run::btnExchangClick(
        h.ws,
        {{"DepartmentData", [&](run::Workspace& ws) {
              // Runs inside the converter, after the driver has set up its window and before the
              // frame starts, so a test can change the progress state that the frame will meet.
              if (before) before();
              DepartmentFields fields(ws);
              if (!extraSourceField.empty()) fields.source(extraSourceField);
              if (!extraDestinationField.empty()) fields.depdata(extraDestinationField);
              // The frame gets pointers to the field lists and a block that refers to local
              // objects, so all of them have to live until runConverter returns. The source is
              // sorted by DepartmentNo, which fixes the order of records and errors that the tests
              // expect.
              run::runConverter(
                  ws, {.destination = &fields.depdata,
                       .destinationSql = {"depdata", " "},
                       .source = &fields.source,
                       .sourceSql = [] { return std::string(" SELECT * FROM DepartmentData ORDER BY DepartmentNo "); },
                       .record = [&](const run::SourceRecord& r) { return record(fields, r); }});
              if (after) after();
          }}});
}

// The key field is a parameter of its own, so a test can look up by a field the dataset lacks
// while the same two columns are written. The result says whether a record was found and updated
// or a new one inserted.
run::RecordResult writeDepartment(run::Workspace& ws, DepartmentFields& f, run::FieldRef key, const std::string& depid,
                                  const std::string& name) {
    return run::writeByKey(ws, key, depid, [&](run::Columns& out) {
        out[f.depid] = depid;
        out[f.depname] = name;
    });
}

std::string departmentRows(const RunHarness& h) {
    return valueOf(h.destination, "SELECT string_agg(depid || '=' || depname, ',' ORDER BY depid) FROM depdata");
}

TEST(Frame, EveryRecordReadEndsInExactlyOneCountAndALookupErrorFailsItsRecord) {
    RunHarness h;
    std::vector<std::string> source = kSource;
    // The six records cover the possible ends: 01 exists and is updated, 02 is new, 03 has no name
    // and is passed over, 05 fails in its lookup, 06 loses a unit but is written, and the 80 nines
    // do not fit the key column. As text the nines sort after 06, so that record comes last.
    source.push_back("INSERT INTO DepartmentData VALUES ('01','Changed'),('02','New'),('03',''),('" +
                     std::string(80, '9') + "','Too long key'),('05','Lookup error'),('06','Unit fails')");
    h.sourceFrom(source);
    h.destination.exec("INSERT INTO depdata (depid, depname) VALUES ('01', 'Old')");
    std::vector<data::Dataset::State> afterUnit;

    runFrame(h, [&](DepartmentFields& f, const run::SourceRecord& r) {
        run::Workspace& ws = h.ws;
        const std::string depid = r.trimmed(f.no);
        const std::string name = r.trimmed(f.name);
        if (name.empty()) return run::RecordResult::PassedOver;
        if (depid == "05") {
            // A key field the dataset lacks: the lookup runs into an error.
            run::FieldList other(ws.adqDepartment);
            return writeDepartment(ws, f, other("nosuch"), depid, name);
        }
        // append puts the dataset into a new record, and the throw leaves it there unposted.
        // protectUnit catches the error, books it as a failed part and returns false. If the
        // pending record stayed, the lookup and write of 06 that follow would start from a dataset
        // in the middle of an insert.
        if (depid == "06") {
            // A unit that leaves a pending new record behind when it fails.
            const bool ok = run::protectUnit(ws, [&] {
                ws.adqDepartment.append();
                run::Columns out;
                out[f.depid] = "06-unit";
                throw std::runtime_error("door 3 refused");
            });
            EXPECT_FALSE(ok);
            afterUnit.push_back(ws.adqDepartment.state());
        }
        return writeDepartment(ws, f, f.depid, depid, name);
    });

    const run::TableTally& tally = h.ws.report.tables().at(0);
    EXPECT_EQ(tally.read, 6);
    EXPECT_EQ(tally.updated, 1);
    EXPECT_EQ(tally.inserted, 2);  // 02 and 06
    EXPECT_EQ(tally.passedOver, 1);
    EXPECT_EQ(tally.failed, 2);  // the too long key and the lookup error
    // Here 6 = 2 + 1 + 1 + 2. The failed part is counted beside these, because its record 06 was
    // still inserted; adding it would count that record twice.
    EXPECT_EQ(tally.read, tally.inserted + tally.updated + tally.passedOver + tally.failed);
    EXPECT_EQ(tally.failedParts, 1);
    ASSERT_EQ(tally.errors.size(), 3u);  // in source order: 05, 06, then the long key
    EXPECT_EQ(tally.errors[0], "lookup of nosuch in adqDepartment failed: table depdata has no field \"nosuch\"");
    EXPECT_EQ(tally.errors[1], "door 3 refused");
    EXPECT_NE(tally.errors[2].find("too long"), std::string::npos) << tally.errors[2];
    // The failing unit's pending record was dropped and the record went on.
    EXPECT_EQ(afterUnit, std::vector<data::Dataset::State>{data::Dataset::State::Browse});
    EXPECT_EQ(departmentRows(h), "01=Changed,02=New,06=Unit fails");

    const nlohmann::json json = h.ws.report.toJson();
    EXPECT_EQ(json["failedRecords"], 3);  // two records and the part
    // Written is inserted plus updated: 2 + 1.
    EXPECT_EQ(json["tables"][0]["written"], 3);
}

TEST(Frame, AFieldTheQueriesLackEndsTheConverterNamingItBeforeAnyRecord) {
    struct Case {
        const char* name;
        const char* sourceField;       // declared besides the usual ones
        const char* destinationField;  // declared besides the usual ones
        const char* expectedInError;
    };
    // The record block uses neither extra field, so the error has to come from checking the
    // declared fields against the opened queries, not from reading a value.
    const Case cases[] = {
        {"source field", "DepartmentBoss", "", "table DepartmentData has no field \"DepartmentBoss\""},
        {"destination field", "", "depboss", "table depdata has no field \"depboss\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunHarness h;
        std::vector<std::string> source = kSource;
        source.push_back("INSERT INTO DepartmentData VALUES ('01','One')");
        h.sourceFrom(source);
        int records = 0;

        runFrame(
            h,
            [&](DepartmentFields&, const run::SourceRecord&) {
                ++records;
                return run::RecordResult::Inserted;
            },
            {}, {}, c.sourceField, c.destinationField);

        EXPECT_EQ(records, 0);
        const run::TableTally& tally = h.ws.report.tables().at(0);
        EXPECT_NE(tally.abortError.find(c.expectedInError), std::string::npos) << tally.abortError;
        EXPECT_TRUE(h.ws.report.anyFailed());
        EXPECT_EQ(h.countOf("System Message", "OK!!"), 0);
        // Both datasets have to be closed on this early end as well.
        EXPECT_FALSE(h.ws.adqMain.isOpen());
        EXPECT_FALSE(h.ws.adqDepartment.isOpen());
    }
}

// A deferred check that refuses department "02" only when the transaction commits.
void refuseDepartment02AtCommit(const PgTestDatabase& db) {
    // Returning NULL does not drop the row: PostgreSQL ignores the result of a row trigger that
    // runs after the change.
    db.exec(
        "CREATE FUNCTION refuse_02() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
        "IF NEW.depid = '02' THEN RAISE EXCEPTION 'department 02 refused at commit'; END IF; RETURN NULL; END $$");
    // Being deferred, the check lets the insert of 02 succeed and fails the commit instead. The
    // commit takes the other records of the same transaction with it, although they were already
    // counted as inserted.
    db.exec(
        "CREATE CONSTRAINT TRIGGER refuse_02 AFTER INSERT OR UPDATE ON depdata DEFERRABLE INITIALLY DEFERRED "
        "FOR EACH ROW EXECUTE FUNCTION refuse_02()");
}

TEST(Frame, ALostChunkEndsTheConverterAndItsRecordsAreNotCountedAsWritten) {
    struct Case {
        const char* name;
        bool commitAfterThird;  // the chunk closes in the middle of the converter, or at its end
        std::int64_t read;
    };
    // In the first case the commit comes inside record 03, so 04 and 05 are never read. In the
    // second, all five are read before the closing commit fails.
    for (const Case& c : {Case{"chunk closed mid-converter", true, 3}, Case{"chunk closed at the end", false, 5}}) {
        SCOPED_TRACE(c.name);
        RunHarness h;
        std::vector<std::string> source = kSource;
        source.push_back("INSERT INTO DepartmentData VALUES ('01','A'),('02','B'),('03','C'),('04','D'),('05','E')");
        h.sourceFrom(source);
        refuseDepartment02AtCommit(h.destination);

        runFrame(h, [&](DepartmentFields& f, const run::SourceRecord& r) {
            const std::string depid = r.trimmed(f.no);
            const run::RecordResult result = writeDepartment(h.ws, f, f.depid, depid, r.trimmed(f.name));
            // Commits after the write, so record 03 belongs to the chunk that is lost, as 01 and
            // 02 may.
            if (c.commitAfterThird && depid == "03") h.ws.adoDestination1().commitPending();
            return result;
        });

        const run::TableTally& tally = h.ws.report.tables().at(0);
        EXPECT_EQ(tally.read, c.read);
        // Whatever the chunk boundaries, the report's written rows are those the destination holds.
        // (The closing user pass adds department "1" to an empty depdata.)
        const std::string stored = valueOf(h.destination, "SELECT count(*) FROM depdata WHERE depid <> '1'");
        EXPECT_EQ(std::to_string(tally.inserted), stored);
        EXPECT_EQ(h.ws.report.toJson()["tables"][0]["written"].get<std::int64_t>(), std::stoll(stored));
        EXPECT_GE(tally.failed, 1);
        // Records lost with their chunk have to move from inserted to failed. If they were just
        // taken off, the sum would fall short of the records read.
        EXPECT_EQ(tally.read, tally.inserted + tally.updated + tally.passedOver + tally.failed);
        EXPECT_NE(tally.abortError.find("lost"), std::string::npos) << tally.abortError;
        // The loss is booked on the table's own tally as the error that ended the converter, not
        // among the errors of the run.
        EXPECT_TRUE(h.ws.report.runErrors().empty());
        EXPECT_EQ(h.countOf("System Message", "OK!!"), 0);
    }
}

TEST(Frame, AnEditedKeyIsStoredOnTheRowItWasFoundBy) {
    RunHarness h;
    std::vector<std::string> source = kSource;
    source.push_back("INSERT INTO DepartmentData VALUES ('0001','Renamed')");
    h.sourceFrom(source);
    h.destination.exec("INSERT INTO depdata (depid, depname) VALUES ('0001', 'First'), ('0002', 'Second')");

    // The record is found by 0001 and its key column is then set to 0009. The update has to
    // address the row by the old key: there is no row 0009 yet, so addressing it by the new one
    // would change nothing. Row 0002 shows that no other row is touched.
    runFrame(h, [&](DepartmentFields& f, const run::SourceRecord& r) {
        return run::writeByKey(h.ws, f.depid, r.trimmed(f.no), [&](run::Columns& out) {
            out[f.depid] = "0009";
            out[f.depname] = r.trimmed(f.name);
        });
    });

    EXPECT_EQ(h.ws.report.tables().at(0).updated, 1);
    EXPECT_EQ(departmentRows(h), "0002=Second,0009=Renamed");
}

TEST(Frame, EmptySourceSetsTheBarToZeroAndLeavesTheStatusText) {
    RunHarness h;
    h.sourceFrom(kSource);
    int recordsRun = 0;
    std::size_t statusTextsBefore = 0;
    std::size_t statusTextsAfter = 0;

    runFrame(
        h,
        [&](DepartmentFields&, const run::SourceRecord&) {
            ++recordsRun;
            return run::RecordResult::Inserted;
        },
        [&] {
            // The bar starts at 7 so that the zeros checked below must have been set by the frame
            // and are not left over from the driver.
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
    // The row with the empty key is the one a NULL DepartmentNo must find. If NULL were treated as
    // no match, a second record would be inserted, so the test expects one update; row X shows
    // that the lookup does not settle for some other record.
    h.destination.exec("INSERT INTO depdata (depid, depname) VALUES ('', 'Empty key'), ('X', 'Other')");

    runFrame(h, [&](DepartmentFields& f, const run::SourceRecord& r) {
        return writeDepartment(h.ws, f, f.depid, r.trimmed(f.no), r.trimmed(f.name));
    });

    EXPECT_EQ(h.ws.report.tables().at(0).updated, 1);
    EXPECT_EQ(valueOf(h.destination, "SELECT string_agg(depid || '=' || depname, ',' ORDER BY depid) FROM depdata"),
              "=From NULL,X=Other");
}

}  // namespace
}  // namespace kaven::test
