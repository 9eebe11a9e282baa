// RunReport: error texts never carry secrets or quoted rows; the end message and the JSON form.
#include <gtest/gtest.h>

#include "core/dataset.h"
#include "core/errors.h"
#include "db/language_texts.h"
#include "run/run_report.h"

namespace kaven::run {
namespace {

// The interface language for the life of the object.
class Language {
public:
    // Saves the index in the initializer, before the body overwrites it. LanguageIndex is global,
    // so a test that reads interface texts sets it through this object and not directly.
    explicit Language(int index) : saved_(db::LanguageIndex) { db::LanguageIndex = index; }
    // Runs on any way out of the scope, also when a failed ASSERT returns early, so later tests
    // find the language they would have had. Nested objects restore in reverse order.
    ~Language() { db::LanguageIndex = saved_; }

private:
    int saved_;
};

TEST(RunReport, ErrorTextsLoseSecretsAndQuotedRows) {
    struct Case {
        const char* name;
        const char* text;
        const char* expected;
    };
    // The password in the connection string is not the registered secret, so it has to be
    // recognized by its PWD key. In {x;y}};z} the doubled brace is an escaped one and the
    // semicolons belong to the value, so the replacement runs to the last brace and Server=b
    // survives. In the quoted row, hash(x) nests parentheses: stopping at the first closing one
    // would leave ", y)" of the row behind.
    const Case cases[] = {
        {"quoted secret replaced", "login failed for 's3cret-pw'", "login failed for '***'"},
        {"secret in parentheses replaced", "Key (hash)=(s3cret-pw) already exists", "Key (hash)=(***) already exists"},
        {"a connection string's password replaced", "bad string: UID=a;PWD={x;y}};z};Server=b",
         "bad string: UID=a;PWD=***;Server=b"},
        // The letters of a secret inside other words are those words: nothing is given away.
        {"secret inside a word kept", "login failed for s3cret-pw-user", "login failed for s3cret-pw-user"},
        {"quoted row removed", "ERROR: null value; DETAIL: Failing row contains (1, hash(x), y). more",
         "ERROR: null value; DETAIL: Failing row contains (...). more"},
        {"plain text kept", "value too long", "value too long"},
        // A message box offers details only when there are some.
        {"empty stays empty", "", ""},
    };
    RunReport report;
    // Registered once for all the cases. The first two depend on it, and so does the one that
    // shows a longer word is left alone.
    report.addSecret("s3cret-pw");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(report.clean(c.text), c.expected);
    }
}

TEST(RunReport, EndMessageIsOkOnlyWhenNothingFailedAndKeepsTheFirstFewErrors) {
    // endMessage follows the global language, so the English texts compared below need index 0
    // whatever ran before.
    Language english(0);
    RunReport report;
    report.beginRun();
    // table() creates the tally at the first use of a key, and counting through the returned
    // reference changes the report itself.
    ++report.table("DepartmentData").inserted;
    EXPECT_EQ(report.endMessage(), "OK!!");

    // Seven failures are more than the report keeps texts for: the counter goes on to 7 while the
    // list stops at kKeptErrors. The texts kept are the earliest, so "error 1" is still there to
    // be quoted.
    for (int i = 1; i <= 7; ++i)
        report.recordFailure("HolderData", "error " + std::to_string(i));
    EXPECT_EQ(report.table("HolderData").failed, 7);
    EXPECT_EQ(report.table("HolderData").errors.size(), RunReport::kKeptErrors);
    EXPECT_NE(report.endMessage().find("HolderData: 7 failed, first error: error 1"), std::string::npos);
    // A table with writes and no failure gets no line in the message.
    EXPECT_EQ(report.endMessage().find("DepartmentData"), std::string::npos);

    const nlohmann::json json = report.toJson();
    EXPECT_EQ(json["result"], "failures");
    EXPECT_EQ(json["failedRecords"], 7);
    // Tables stand in the order their keys were first used, so the index 0 is DepartmentData,
    // which was counted before any failure.
    EXPECT_EQ(json["tables"][0]["tableKey"], "DepartmentData");
    EXPECT_EQ(json["tables"][0]["written"], 1);

    // A new run forgets the tallies of the last one; otherwise the seven failures would still keep
    // the message from being "OK!!".
    report.beginRun();
    EXPECT_EQ(report.endMessage(), "OK!!");
}

TEST(RunReport, TallyStaysInPlaceWhileFurtherKeysAreAdded) {
    RunReport report;
    report.beginRun();
    // This reference is held across the hundred additions below. A container that moves its
    // elements when it grows would leave it dangling.
    TableTally& first = report.table("DepartmentData");
    for (int i = 0; i < 100; ++i)
        report.table("Key" + std::to_string(i));
    ++first.inserted;
    // Comparing addresses shows that the key still leads to the same object, and the next line
    // that the late increment arrived in the report and not in a stale copy.
    EXPECT_EQ(&report.table("DepartmentData"), &first);
    EXPECT_EQ(report.tables().front().inserted, 1);
    EXPECT_FALSE(report.anyFailed());
}

// An empty text would hide the event: an empty abortError is what a table that was not stopped
// has. Both ways of recording therefore put a text in its place.
TEST(RunReport, AFailureWithoutTextIsKeptAsUnknownError) {
    RunReport report;
    report.beginRun();
    report.recordFailure("HolderData", "");
    report.recordAbort("CardData", "");
    EXPECT_EQ(report.table("HolderData").errors, std::vector<std::string>{"unknown error"});
    EXPECT_EQ(report.table("CardData").abortError, "unknown error");
}

// A driver's message of several lines stays one line of the text report, the JSON keeps it as it is.
TEST(RunReport, MessagesWithLineBreaksKeepTheTextTableOneLineEach) {
    struct Case {
        const char* name;
        std::string error;
        std::string line;
    };
    // A line break together with the blanks around it becomes one space, and a break at the end
    // disappears. So "first  \r\n  second\r\rthird" gives "first second third": CR LF counts as
    // one gap, and so do two CRs in a row.
    const Case cases[] = {
        {"psqlODBC's query error", "[HY000] ERROR: value too long;\nError while executing the query",
         "[HY000] ERROR: value too long; Error while executing the query"},
        {"CR LF and blanks around it", "first  \r\n  second\r\rthird", "first second third"},
        {"a trailing line break", "refused\n", "refused"},
        {"one line stays", "value too long", "value too long"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunReport report;
        report.beginRun();
        // The same message goes in through four entrances, since each is printed at a place of its
        // own in the text. HolderData is recorded before CardData, which fixes their indexes in
        // the JSON below.
        report.recordFailure("HolderData", c.error);
        report.recordAbort("CardData", c.error);
        report.recordFinishUsersError(c.error);
        report.recordRunError(c.error);
        const std::string text = report.toText();
        // Searching on into the next table's name proves that the error's line ends right after
        // the message and that nothing of it spills over before CardData.
        EXPECT_NE(text.find("    error: " + c.line + "\nCardData "), std::string::npos) << text;
        EXPECT_NE(text.find("    stopped early: " + c.line + "\n"), std::string::npos) << text;
        EXPECT_NE(text.find("run error: " + c.line + "\n"), std::string::npos) << text;
        // Every line of the text is a line of the table or of its notes: none starts with the
        // second half of a message.
        for (std::size_t at = 0; at < text.size();) {
            // The walk counts on the report's last line ending in a line break: at then becomes
            // text.size() and the loop ends.
            const std::size_t end = text.find('\n', at);
            const std::string line = text.substr(at, end - at);
            // An unflattened message would show here, for example as a line starting with "Error
            // while executing the query". This also covers the finish-users error, whose line is
            // not searched for above.
            EXPECT_TRUE(line.starts_with("table ") || line.starts_with("HolderData ") ||
                        line.starts_with("CardData ") || line.starts_with("    ") || line.starts_with("run error: "))
                << line;
            at = end + 1;
        }
        const nlohmann::json json = report.toJson();
        EXPECT_EQ(json["tables"][0]["errors"][0], c.error);
        EXPECT_EQ(json["tables"][1]["abortError"], c.error);
        EXPECT_EQ(json["finishUsers"]["errors"][0], c.error);
        EXPECT_EQ(json["runErrors"][0], c.error);
    }
}

// Stores whatever it is given: the refusal below is the dataset's own, before anything is sent.
class AcceptingWriter : public data::RowWriter {
public:
    // The returned row stands for what the database stored; giving the same row back means no
    // value was changed on the way.
    data::Row insertRow(const std::vector<data::Column>&, const data::Row& row, const std::vector<bool>&) override {
        return row;
    }
    void updateRow(const std::vector<data::Column>&, const data::Row&, const data::Row&,
                   const std::vector<bool>&) override {}
};

// The card ABC17 of the sample fails in a card number column of integers: the tool's own words
// about it are said in the interface language, the server's are not touched, and the JSON report
// keeps the English text.
TEST(RunReport, TheToolsOwnWordsAboutAValueFollowTheInterfaceLanguage) {
    data::Dataset cards;
    // cardid is declared an integer although the test puts a card number with letters into it.
    // That mismatch is what makes the dataset refuse the record.
    cards.load({{"cardid", data::FieldType::Integer}, {"cardno", data::FieldType::Text}}, {},
               std::make_shared<AcceptingWriter>());
    RunReport report;
    report.beginRun();
    cards.append();
    // Stands outside the try block: taking the text must succeed, and the refusal is expected from
    // post().
    cards.fieldByName("cardid").setAsString("ABC17");
    try {
        cards.post();
        // Reached only if post() accepted the value. ADD_FAILURE records the failure without
        // throwing, so the handler below is not entered by it.
        ADD_FAILURE() << "ABC17 was stored in an integer column";
    } catch (...) {
        cards.cancel();
        // currentError() takes no argument and works on the exception being handled, so it has to
        // be called inside the handler. A text copied from what() alone would lose the phrase that
        // the translation needs.
        report.recordFailure("CardData", currentError(), {{"CardNo", "ABC17"}});
    }
    // The phrase travels beside the English what() text, which lets the end message say it in
    // another language. The server's text recorded next is a plain string and has no phrase, so it
    // appears unchanged in each language.
    const data::DataError vanished(data::Phrase{data::PhraseId::RowToUpdateNotFound});
    report.recordAbort("Timer", ErrorText(vanished.what(), vanished.phrase()));
    report.recordFailure("HolderData", "[22001] ERROR: value too long for type character varying(20)");

    struct Case {
        int language;
        std::string expected;
    };
    const Case cases[] = {
        {0,
         "Finished, but not everything was written:\n"
         "HolderData: 1 failed, first error: [22001] ERROR: value too long for type character varying(20)\n"
         "CardData: 1 failed, first error: field 'cardid': 'ABC17' is not a valid value for an integer column\n"
         "Timer: stopped early: row to update was not found"},
        {1,
         "已完成，但有資料未寫入：\n"
         "員工：1 筆失敗，第一個錯誤：[22001] ERROR: value too long for type character varying(20)\n"
         "卡片資料：1 筆失敗，第一個錯誤：欄位 'cardid'：'ABC17' 不是整數欄位的有效值\n"
         "時段：提前中止：找不到要更新的資料列"},
        {2,
         "已完成，但有资料未写入：\n"
         "员工：1 笔失败，第一个错误：[22001] ERROR: value too long for type character varying(20)\n"
         "卡片资料：1 笔失败，第一个错误：字段 'cardid'：'ABC17' 不是整数字段的有效值\n"
         "时段：提前中止：找不到要更新的数据行"},
    };
    // The order of the lines is the order in which the table keys were first used.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.language);
        Language language(c.language);
        std::string expected = c.expected;
        // The heading is compared by itself because it is the one line without a line break before
        // it, which the loop below uses to find the others.
        EXPECT_EQ(report.endMessage().substr(0, report.endMessage().find('\n')),
                  expected.substr(0, expected.find('\n')));
        // Each line is looked up separately with its leading break, so the order does not matter:
        // the cases start with HolderData while the report met CardData first. For the last line
        // end is npos, substr takes the rest, and the loop ends.
        for (std::size_t at = expected.find('\n'); at != std::string::npos;) {
            const std::size_t end = expected.find('\n', at + 1);
            EXPECT_NE(report.endMessage().find(expected.substr(at, end - at)), std::string::npos)
                << report.endMessage();
            at = end;
        }
    }
    // What other tools read stays English, whatever the interface language.
    Language chinese(2);
    const nlohmann::json json = report.toJson();
    EXPECT_EQ(json["tables"][0]["errors"][0], "field 'cardid': 'ABC17' is not a valid value for an integer column");
    // Two rejected records come from the two recordFailure calls; the abort of Timer adds none.
    // ASSERT stops the test here, since the next line indexes the list.
    ASSERT_EQ(report.rejected().size(), 2u);
    EXPECT_EQ(report.rejected()[0].error, "field 'cardid': 'ABC17' is not a valid value for an integer column");
}

// Three records written, a holder refused by the server, a card and the controllers interrupted
// by a cancel (a record and a converter's delete-first).
RunReport reportWithACancelledStatement(bool cancelled) {
    const std::string interrupted = "[57014] ERROR: canceling statement due to user request";
    RunReport report;
    report.beginRun();
    // The flag tells an insert (true) from an update (false). Two inserts and one update make the
    // 3 written records of the messages below.
    report.recordWritten("DepartmentData", true);
    report.recordWritten("DepartmentData", true);
    report.recordWritten("DepartmentData", false);
    // Settling marks the writes so far as stored, so a chunk lost later can no longer take them
    // back.
    report.settleWritten();
    report.recordFailure("HolderData", "value too long", {{"HolderNo", "7"}});
    // byCancel puts the record under "not written" instead of "failed", whatever setCancelled says
    // later.
    report.recordFailure("CardData", interrupted, {{"CardNo", "1"}}, /*byCancel=*/true);
    report.recordAbort("DeviceUnit", interrupted, /*byCancel=*/true);
    report.setCancelled(cancelled);
    return report;
}

TEST(RunReport, EndMessageInEachLanguageLeavesOutWhatTheCancelInterrupted) {
    struct Case {
        int language;
        bool cancelled;
        const char* expected;
    };
    // CardData is missing from all five messages, since its record was never counted as failed.
    // DeviceUnit's early stop is named when the run was not cancelled and left out when it was.
    const Case cases[] = {
        {0, false,
         "Finished, but not everything was written:\n"
         "HolderData: 1 failed, first error: value too long\n"
         "DeviceUnit: stopped early: [57014] ERROR: canceling statement due to user request"},
        {2, false,
         "已完成，但有资料未写入：\n"
         "员工：1 笔失败，第一个错误：value too long\n"
         "装置：提前中止：[57014] ERROR: canceling statement due to user request"},
        {0, true,
         "The run was cancelled. 3 record(s) had been written before that.\n"
         "Not everything was written before that:\n"
         "HolderData: 1 failed, first error: value too long"},
        {1, true,
         "轉換已取消。取消前已寫入 3 筆資料。\n"
         "取消前有資料未寫入：\n"
         "員工：1 筆失敗，第一個錯誤：value too long"},
        {2, true,
         "转换已取消。取消前已写入 3 笔资料。\n"
         "取消前有资料未写入：\n"
         "员工：1 笔失败，第一个错误：value too long"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        Language language(c.language);
        const RunReport report = reportWithACancelledStatement(c.cancelled);
        EXPECT_EQ(report.endMessage(), c.expected);
        // The refused HolderData record is a real failure, so this holds for the cancelled runs
        // too.
        EXPECT_TRUE(report.anyFailed());
        // A record the cancel kept from being written is never a failed one.
        EXPECT_EQ(report.failedRecords(), 1);
        // Index 2 is CardData, after DepartmentData and HolderData. DeviceUnit's abort concerns a
        // converter and adds no record to this count.
        EXPECT_EQ(report.toJson()["tables"][2]["notWrittenCancelled"], 1);
        EXPECT_EQ(report.writtenRecords(), 3);
    }
}

TEST(RunReport, ACancelThatInterruptedOnlyItsOwnStatementsIsNoFailure) {
    Language english(0);
    RunReport report;
    report.beginRun();
    report.recordWritten("DepartmentData", true);
    report.settleWritten();
    // Not settled before the cancel, so this write is still open when the chunk is lost.
    report.recordWritten("HolderData", true);
    report.recordFailure("HolderData", "[57014] ERROR: canceling statement due to user request", {{"HolderNo", "3"}},
                         /*byCancel=*/true);
    // The loss moves HolderData's open write to "not written". With the interrupted record before
    // it that makes 2, while DepartmentData's settled record remains the 1 of the message.
    report.recordLostChunk("HolderData", "[57014] ERROR: canceling statement due to user request", /*byCancel=*/true);
    report.setCancelled(true);

    EXPECT_EQ(report.endMessage(), "The run was cancelled. 1 record(s) had been written before that.");
    EXPECT_FALSE(report.anyFailed());
    EXPECT_EQ(report.failedRecords(), 0);
    // The result speaks of failures, not of completeness: a cancelled run without a real failure
    // is "ok".
    EXPECT_EQ(report.toJson()["result"], "ok");
    EXPECT_EQ(report.toJson()["tables"][1]["notWrittenCancelled"], 2);
    EXPECT_EQ(report.toJson()["tables"][1]["failed"], 0);
    EXPECT_NE(report.toText().find("    not written: cancelled 2\n"), std::string::npos) << report.toText();

    // A cancelled run in which nothing was interrupted says so as well, never "OK!!".
    RunReport quiet;
    quiet.beginRun();
    quiet.setCancelled(true);
    EXPECT_EQ(quiet.endMessage(), "The run was cancelled. 0 record(s) had been written before that.");

    // A timeout is the server's own cancel: it stays a failure.
    RunReport timedOut;
    timedOut.beginRun();
    // The text carries the same code 57014 as the interrupted statements above, but byCancel is
    // left out. The flag decides, not the code, so even a cancelled run reports this as a failure.
    timedOut.recordAbort("DeviceUnit", "[57014] ERROR: canceling statement due to lock timeout");
    timedOut.setCancelled(true);
    EXPECT_TRUE(timedOut.anyFailed());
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

    // The loss is reported under HolderData but takes back the open writes of both tables.
    // DepartmentData goes from 2 inserted to 1 with 1 failed; HolderData loses its insert and its
    // update and has 2 failed.
    report.recordLostChunk("HolderData", "the writes since the last commit are lost: refused");

    const TableTally& departments = report.tables().at(0);
    const TableTally& holders = report.tables().at(1);
    EXPECT_EQ(departments.inserted, 1);
    EXPECT_EQ(departments.updated, 1);
    EXPECT_EQ(departments.failed, 1);
    EXPECT_EQ(holders.inserted, 0);
    EXPECT_EQ(holders.updated, 0);
    EXPECT_EQ(holders.failed, 2);
    // The reason is noted at the table named in the call alone, so one lost commit is not told
    // twice.
    EXPECT_TRUE(departments.abortError.empty());
    EXPECT_EQ(holders.abortError, "the writes since the last commit are lost: refused");
    EXPECT_EQ(report.toJson()["tables"][1]["written"], 0);
    EXPECT_TRUE(report.anyFailed());
}

TEST(RunReport, PassedOverRecordsAreCountedByReasonInJsonAndText) {
    RunReport report;
    report.beginRun();
    report.recordPassedOver("Timer", PassOverReason::NumberOutsideRange);
    report.recordPassedOver("Timer", PassOverReason::NumberOutsideRange);
    report.recordPassedOver("Timer", PassOverReason::MidnightToMidnight);
    report.recordPassedOver("Timer", PassOverReason::LaterRecordSameRow);
    // A record passed over, then refused after all, is no longer passed over for its reason.
    report.withdrawPassedOver("Timer", PassOverReason::LaterRecordSameRow);

    const nlohmann::json timer = report.toJson()["tables"][0];
    // Four records passed over less the one withdrawn.
    EXPECT_EQ(timer["passedOver"], 3);
    // A reason whose count has gone back to zero is left out of the object, not listed with 0;
    // comparing the whole object would show a leftover.
    EXPECT_EQ(timer["passedOverBy"],
              nlohmann::json::parse(R"({"numberOutsideUpdatedRange": 2, "midnightToMidnight": 1})"));
    EXPECT_NE(report.toText().find("    passed over: numberOutsideUpdatedRange 2, midnightToMidnight 1\n"),
              std::string::npos)
        << report.toText();
}

}  // namespace
}  // namespace kaven::run
