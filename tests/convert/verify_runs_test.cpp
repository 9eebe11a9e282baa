// Verify after a run: nothing differs and nothing is written; one change in the destination is
// listed exactly once, with its columns and values; the session cannot write. A run stopped by its
// limit of failures; the rejects file of the sample's refused card with the card's source values.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "convert/converters.h"
#include "core/conversions.h"
#include "destination_state_support.h"
#include "odbc/odbc_backend.h"
#include "run/driver.h"
#include "run/rejects.h"
#include "run/run_harness.h"
#include "run/verify.h"
#include "schedules_test_support.h"

namespace kaven::test {
namespace {

using schedules::tallyOf;
using schedules::TodayIsFixed;

std::string fileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void runAll(RunHarness& h) {
    h.ws.report.setVerify(false);
    run::btnExchangClick(h.ws, convert::converterTable());
}

// A verify; the report stays a verify's until the next run.
void verifyAll(RunHarness& h) {
    h.ws.report.setVerify(true);
    run::btnExchangClick(h.ws, convert::converterTable());
}

// The listed differences in one line each, for a failure's message.
std::string described(const run::RunReport& report) {
    std::string text;
    for (const run::Difference& difference : report.differences()) {
        text += std::string(run::differenceName(difference.kind)) + " " + difference.tableKey + " " + difference.table;
        for (const run::ColumnValues& column : difference.columns)
            text += " " + column.column + ":" + column.destination.value_or("NULL") + ">" + column.run.value_or("NULL");
        text += "\n";
    }
    return text;
}

struct SampleFile {
    const char* file;
    bool ornix4;
};

// The two products' files: the samples with their edge cases, the large ones.
const auto kSampleFiles =
    testing::Values(SampleFile{"ornix4_sample.mdb", true}, SampleFile{"pelmor40_sample.mdb", false});
const auto kLargeFiles = testing::Values(SampleFile{"ornix4_large.mdb", true}, SampleFile{"pelmor40_large.mdb", false});

void useSample(RunHarness& h, const SampleFile& sample) {
    seedWebSystem(h.destination);
    h.settings.ornix4 = sample.ornix4;
    (sample.ornix4 ? h.settings.accessPath01 : h.settings.accessPath02) = fixture(sample.file);
}

class VerifyAfterARun : public testing::TestWithParam<SampleFile> {};

TEST_P(VerifyAfterARun, FindsNoDifferenceWritesNothingAndCountsWhatTheRulesPassOver) {
    KAVEN_REQUIRE_FIXTURES();
    const TodayIsFixed today;
    RunHarness h;
    useSample(h, GetParam());
    runAll(h);
    ASSERT_FALSE(h.ws.report.connectionFailed());
    // The refresh's own counts, to compare with the verify's.
    runAll(h);
    const std::deque<run::TableTally> refresh = h.ws.report.tables();
    const std::string afterRuns = destinationState(h.destination);

    verifyAll(h);

    EXPECT_EQ(h.ws.report.differenceCount(), 0);
    EXPECT_TRUE(h.ws.report.differences().empty());
    EXPECT_EQ(destinationState(h.destination), afterRuns);
    ASSERT_EQ(h.ws.report.tables().size(), refresh.size());
    for (std::size_t i = 0; i < refresh.size(); ++i) {
        const run::TableTally& tally = h.ws.report.tables()[i];
        SCOPED_TRACE(tally.tableKey);
        EXPECT_EQ(tally.inserted + tally.updated, 0);
        EXPECT_EQ(tally.unchanged, refresh[i].unchanged);
        EXPECT_EQ(tally.passedOverBy, refresh[i].passedOverBy);
        EXPECT_EQ(tally.failed, refresh[i].failed);  // what the destination refuses, a verify finds refused too
    }
    const nlohmann::json json = h.ws.report.toJson();
    EXPECT_EQ(json["verify"]["differences"], 0);
    EXPECT_EQ(json["result"], "no differences");
}

INSTANTIATE_TEST_SUITE_P(Samples, VerifyAfterARun, kSampleFiles);
INSTANTIATE_TEST_SUITE_P(LargeFiles, VerifyAfterARun, kLargeFiles);

// One change in the destination after a run of the ORNIX4 sample, as a change in the source would
// give it: each is listed exactly once, under its table key, with its row and its columns.
TEST(VerifyOneChange, EachChangeIsListedOnceWithItsColumnsAndValues) {
    KAVEN_REQUIRE_FIXTURES();
    const TodayIsFixed today;
    RunHarness h;
    useSample(h, {"ornix4_sample.mdb", true});
    runAll(h);
    ASSERT_FALSE(h.ws.report.connectionFailed());
    const std::string holder = valueOf(h.destination, "SELECT uid FROM carddata WHERE cardid = 1");
    const std::string otherHolder = valueOf(h.destination, "SELECT min(id) FROM users WHERE id <> " + holder);
    ASSERT_FALSE(holder.empty());
    const std::string flow =
        valueOf(h.destination,
                "SELECT concat_ws('|', event_type_no, event_id, event_ch, delay_time, action_type_no, "
                "action_id, action_ch, action_method, action_time) FROM kx480_flow "
                "WHERE ctrlno = 3 AND flow_no = 2");
    ASSERT_FALSE(flow.empty());
    // A department that holders belong to, other than the first one (which the closing pass gives
    // users without one, and which a verify finds by a read that does not show missing rows).
    const std::string department =
        valueOf(h.destination, "SELECT max(depid) FROM depdata WHERE depid IN (SELECT depid FROM users WHERE gid > 2)");
    ASSERT_FALSE(department.empty());
    ASSERT_NE(department, valueOf(h.destination, "SELECT min(depid) FROM depdata"));
    // Credentials are listed as set (***), empty or NULL, never as they are.
    const auto credential = [&](const std::string& sql) -> std::optional<std::string> {
        const std::string value = valueOf(h.destination, "SELECT coalesce((" + sql + "), '<null>')");
        if (value == "<null>") return std::nullopt;
        return value.empty() ? value : std::string("***");
    };
    const std::optional<std::string> cardPassword = credential("SELECT card_pwd FROM carddata WHERE cardid = 1");
    const std::string door = valueOf(h.destination, "SELECT min(id) FROM doors WHERE door_pin IS NOT NULL");
    ASSERT_FALSE(door.empty());
    const std::optional<std::string> doorPin = credential("SELECT door_pin FROM doors WHERE id = " + door);

    struct Case {
        const char* name;
        std::string change;  // SQL on the destination
        run::DifferenceKind kind;
        const char* tableKey;
        const char* table;
        std::vector<run::KeyField> key;
        // Changed: the differing columns; missing and extra: a few of the row's columns.
        std::vector<run::ColumnValues> columns;
        std::string undo{};  // SQL that puts back what a run leaves as it is
    };
    using run::DifferenceKind;
    const Case cases[] = {
        {"one card's holder",
         "UPDATE carddata SET uid = " + otherHolder + " WHERE cardid = 1",
         DifferenceKind::Changed,
         "CardData",
         "carddata",
         {{"cardid", "1"}},
         {{"uid", otherHolder, holder}}},
        {"one card's password",
         "UPDATE carddata SET card_pwd = '4321' WHERE cardid = 1",
         DifferenceKind::Changed,
         "CardData",
         "carddata",
         {{"cardid", "1"}},
         {{"card_pwd", "***", cardPassword}}},
        {"one door's PIN",
         "UPDATE doors SET door_pin = '5555' WHERE id = " + door,
         DifferenceKind::Changed,
         "KX480Door",
         "doors",
         {{"id", door}},
         {{"door_pin", "***", doorPin}}},
        {"one period's end time",
         "UPDATE period SET end_time = '19:00' WHERE id = 1",
         DifferenceKind::Changed,
         "Timer",
         "period",
         {{"id", "1"}},
         {{"end_time", "19:00:00", "18:00:00"}}},
        {"one card group",
         "UPDATE card_appset SET group_no = 7 WHERE cardid = 1 AND ctrlno = 2",
         DifferenceKind::Changed,
         "CardAppSet",
         "card_appset",
         {{"cardid", "1"}, {"ctrlno", "2"}},
         {{"group_no", "7", "5"}}},
        {"one flow removed",
         "DELETE FROM kx480_flow WHERE ctrlno = 3 AND flow_no = 2",
         DifferenceKind::Missing,
         "KX480Flow",
         "kx480_flow",
         {{"ctrlno", "3"}, {"flow_no", "2"}},
         {{"ctrlno", std::nullopt, "3"}, {"flow_no", std::nullopt, "2"}}},
        {"one flow too many",
         "INSERT INTO kx480_flow (ctrlno, flow_no, event_type_no) VALUES (5, 9, 1)",
         DifferenceKind::Extra,
         "KX480Flow",
         "kx480_flow",
         {{"ctrlno", "5"}, {"flow_no", "9"}},
         {{"ctrlno", "5", std::nullopt}, {"flow_no", "9", std::nullopt}, {"event_type_no", "1", std::nullopt}}},
        {"a stray card group of a converted card (a run leaves it)",
         "INSERT INTO card_appset (cardid, ctrlno, group_no) VALUES (1, 98, 4)",
         DifferenceKind::Extra,
         "CardAppSet",
         "card_appset",
         {{"cardid", "1"}, {"ctrlno", "98"}},
         {{"cardid", "1", std::nullopt}, {"ctrlno", "98", std::nullopt}, {"group_no", "4", std::nullopt}},
         "DELETE FROM card_appset WHERE cardid = 1 AND ctrlno = 98"},
        {"one department missing (its holders find it all the same)",
         "DELETE FROM depdata WHERE depid = '" + department + "'",
         DifferenceKind::Missing,
         "DepartmentData",
         "depdata",
         {{"depid", department}},
         {{"depid", std::nullopt, department}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        h.destination.exec(c.change);
        const std::string changed = destinationState(h.destination);

        verifyAll(h);

        EXPECT_EQ(destinationState(h.destination), changed);  // a verify writes nothing
        ASSERT_EQ(h.ws.report.differenceCount(), 1) << described(h.ws.report);
        ASSERT_EQ(h.ws.report.differences().size(), 1u);
        const run::Difference& difference = h.ws.report.differences().front();
        EXPECT_EQ(difference.kind, c.kind);
        EXPECT_EQ(difference.tableKey, c.tableKey);
        EXPECT_EQ(difference.table, c.table);
        EXPECT_EQ(difference.key, c.key);
        EXPECT_FALSE(difference.sourceKey.empty());
        if (c.kind == DifferenceKind::Changed) {
            EXPECT_EQ(difference.columns, c.columns);
        } else {
            for (const run::ColumnValues& column : c.columns)
                EXPECT_NE(std::find(difference.columns.begin(), difference.columns.end(), column),
                          difference.columns.end())
                    << column.column;
        }
        // The run puts the destination back as it was; a verify then finds nothing again.
        if (!c.undo.empty()) h.destination.exec(c.undo);
        runAll(h);
        verifyAll(h);
        EXPECT_EQ(h.ws.report.differenceCount(), 0);
    }
    // The removed flow comes back with its values.
    EXPECT_EQ(valueOf(h.destination,
                      "SELECT concat_ws('|', event_type_no, event_id, event_ch, delay_time, action_type_no, action_id, "
                      "action_ch, action_method, action_time) FROM kx480_flow WHERE ctrlno = 3 AND flow_no = 2"),
              flow);
}

// Right after a run with delete-first nothing differs. A card group that no source record gives is
// extra when its card is one the run converts, and is no difference when the run never touches
// its card.
class VerifyAfterADeleteFirstRun : public testing::TestWithParam<SampleFile> {};

TEST_P(VerifyAfterADeleteFirstRun, FindsNothingThenOnlyTheStrayGroupOfAConvertedCard) {
    KAVEN_REQUIRE_FIXTURES();
    const TodayIsFixed today;
    RunHarness h;
    useSample(h, GetParam());
    h.settings.deleteFirst = true;
    runAll(h);
    ASSERT_FALSE(h.ws.report.connectionFailed());
    h.settings.deleteFirst = false;

    verifyAll(h);
    EXPECT_EQ(h.ws.report.differenceCount(), 0) << described(h.ws.report);

    const std::string card = valueOf(h.destination, "SELECT min(cardid) FROM card_appset");
    ASSERT_FALSE(card.empty());
    ASSERT_EQ(valueOf(h.destination, "SELECT count(*) FROM card_appset WHERE ctrlno = 98"), "0");
    h.destination.exec("INSERT INTO card_appset (cardid, ctrlno, group_no) VALUES (" + card +
                       ", 98, NULL), (987654321, 1, 3)");
    ASSERT_EQ(valueOf(h.destination, "SELECT count(*) FROM carddata WHERE cardid = 987654321"), "0");

    verifyAll(h);

    ASSERT_EQ(h.ws.report.differenceCount(), 1) << described(h.ws.report);
    ASSERT_EQ(h.ws.report.differences().size(), 1u);
    const run::Difference& difference = h.ws.report.differences().front();
    EXPECT_EQ(difference.kind, run::DifferenceKind::Extra);
    EXPECT_EQ(difference.tableKey, "CardAppSet");
    EXPECT_EQ(difference.table, "card_appset");
    EXPECT_EQ(difference.key, (std::vector<run::KeyField>{{"cardid", card}, {"ctrlno", "98"}}));
    EXPECT_EQ(difference.columns, (std::vector<run::ColumnValues>{{"cardid", card, std::nullopt},
                                                                  {"ctrlno", "98", std::nullopt},
                                                                  {"group_no", std::nullopt, std::nullopt}}));
    ASSERT_FALSE(difference.sourceKey.empty());
    EXPECT_EQ(difference.sourceKey.front().first, "CardNo");
    EXPECT_EQ(data::wholeNumberOr(difference.sourceKey.front().second, 0), std::stoll(card));
    // A run leaves both rows.
    runAll(h);
    EXPECT_EQ(valueOf(h.destination, "SELECT count(*) FROM card_appset WHERE ctrlno = 98 OR cardid = 987654321"), "2");
}

INSTANTIATE_TEST_SUITE_P(Samples, VerifyAfterADeleteFirstRun, kSampleFiles);

// The stored card groups of a card the run converts but that no card-group record names (an
// ORNIX4 card without holder or with an unknown one, a PELMOR-40 card without CardAppSet row) stay
// after a run, and no source record gives them: each row is extra once, with the card as source
// key. Those of a card the run does not convert (an empty card code) are no difference.
TEST(VerifyCardGroups, TheGroupsOfAConvertedCardWithoutCardGroupRecordsAreExtra) {
    KAVEN_REQUIRE_FIXTURES();
    const TodayIsFixed today;
    struct Case {
        const char* name;
        SampleFile sample;
        const char* cardNo;  // as the source's CardData writes it
        std::int64_t cardid;
        const char* group;  // nullptr: NULL
        bool extra;
    };
    const Case cases[] = {
        {"ORNIX4 card without holder", {"ornix4_sample.mdb", true}, "00005", 5, "3", true},
        {"ORNIX4 card of an unknown holder", {"ornix4_sample.mdb", true}, "00006", 6, nullptr, true},
        {"ORNIX4 card without card code (never converted)", {"ornix4_sample.mdb", true}, "00004", 4, "3", false},
        {"PELMOR-40 card without CardAppSet row", {"pelmor40_sample.mdb", false}, "00013", 13, "2", true},
        {"PELMOR-40 stopped card without CardAppSet row", {"pelmor40_sample.mdb", false}, "00006", 6, nullptr, true},
        {"PELMOR-40 card without card code (never converted)", {"pelmor40_sample.mdb", false}, "00004", 4, "2", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunHarness h;
        useSample(h, c.sample);
        h.settings.deleteFirst = true;
        runAll(h);
        ASSERT_FALSE(h.ws.report.connectionFailed());
        h.settings.deleteFirst = false;
        const std::string card = std::to_string(c.cardid);
        ASSERT_EQ(valueOf(h.destination, "SELECT count(*) FROM carddata WHERE cardid = " + card), c.extra ? "1" : "0");
        ASSERT_EQ(valueOf(h.destination, "SELECT count(*) FROM card_appset WHERE cardid = " + card), "0");
        const std::string group = c.group ? c.group : "NULL";
        h.destination.exec("INSERT INTO card_appset (cardid, ctrlno, group_no) VALUES (" + card + ", 1, " + group +
                           "), (" + card + ", 2, " + group + ")");

        verifyAll(h);

        if (!c.extra) {
            EXPECT_EQ(h.ws.report.differenceCount(), 0) << described(h.ws.report);
            continue;
        }
        ASSERT_EQ(h.ws.report.differenceCount(), 2) << described(h.ws.report);
        ASSERT_EQ(h.ws.report.differences().size(), 2u);
        for (const std::string ctrlno : {"1", "2"}) {
            SCOPED_TRACE("controller " + ctrlno);
            const run::Difference& difference = h.ws.report.differences()[ctrlno == "1" ? 0 : 1];
            EXPECT_EQ(difference.kind, run::DifferenceKind::Extra);
            EXPECT_EQ(difference.tableKey, "CardAppSet");
            EXPECT_EQ(difference.table, "card_appset");
            EXPECT_EQ(difference.sourceKey, (std::vector<run::KeyField>{{"CardNo", c.cardNo}}));
            EXPECT_EQ(difference.key, (std::vector<run::KeyField>{{"cardid", card}, {"ctrlno", ctrlno}}));
            EXPECT_EQ(difference.columns,
                      (std::vector<run::ColumnValues>{
                          {"cardid", card, std::nullopt},
                          {"ctrlno", ctrlno, std::nullopt},
                          {"group_no", c.group ? std::optional<std::string>(c.group) : std::nullopt, std::nullopt}}));
        }
        // A run leaves them.
        runAll(h);
        EXPECT_EQ(valueOf(h.destination, "SELECT count(*) FROM card_appset WHERE cardid = " + card), "2");
    }
}

// The differences as "kind table key table key-fields" lines, sorted.
std::vector<std::string> listed(const run::RunReport& report) {
    std::vector<std::string> lines;
    for (const run::Difference& difference : report.differences()) {
        std::string line =
            std::string(run::differenceName(difference.kind)) + " " + difference.tableKey + " " + difference.table;
        for (const auto& [name, value] : difference.key)
            line += " " + name + "=" + value;
        lines.push_back(line);
    }
    std::sort(lines.begin(), lines.end());
    return lines;
}

// Verify with delete-first compares with what a run with delete-first would leave. Right after such
// a run nothing differs and nothing is written.
class VerifyWithDeleteFirstAfterARun : public testing::TestWithParam<SampleFile> {};

TEST_P(VerifyWithDeleteFirstAfterARun, FindsNothingAndWritesNothing) {
    KAVEN_REQUIRE_FIXTURES();
    const TodayIsFixed today;
    RunHarness h;
    useSample(h, GetParam());
    h.settings.deleteFirst = true;
    runAll(h);
    ASSERT_FALSE(h.ws.report.connectionFailed());
    const std::string afterRun = destinationState(h.destination);

    const auto seconds = [&] {
        const auto started = std::chrono::steady_clock::now();
        verifyAll(h);
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    };
    const double withDeleteFirst = seconds();

    EXPECT_EQ(h.ws.report.differenceCount(), 0) << described(h.ws.report);
    EXPECT_EQ(destinationState(h.destination), afterRun);
    for (const run::TableTally& tally : h.ws.report.tables())
        EXPECT_TRUE(tally.abortError.empty()) << tally.tableKey << ": " << tally.abortError;
    h.settings.deleteFirst = false;
    const double refresh = seconds();
    EXPECT_EQ(h.ws.report.differenceCount(), 0) << described(h.ws.report);
    std::cout << "[ figures  ] " << GetParam().file << ": verify --delete-first " << withDeleteFirst << " s, verify "
              << refresh << " s\n";
}

INSTANTIATE_TEST_SUITE_P(Samples, VerifyWithDeleteFirstAfterARun, kSampleFiles);
INSTANTIATE_TEST_SUITE_P(LargeFiles, VerifyWithDeleteFirstAfterARun, kLargeFiles);

class VerifyWithDeleteFirst : public testing::TestWithParam<SampleFile> {};

// After a run with delete-first, a stray member user, a member card of that user with a card group
// and a department no user refers to: delete-first would remove them and no source record gives
// them back, so each is extra once; a refresh leaves all of them, so a verify without delete-first
// finds nothing.
TEST_P(VerifyWithDeleteFirst, ListsWhatDeleteFirstWouldRemoveAndNoRecordGivesBack) {
    KAVEN_REQUIRE_FIXTURES();
    const TodayIsFixed today;
    RunHarness h;
    useSample(h, GetParam());
    h.settings.deleteFirst = true;
    runAll(h);
    ASSERT_FALSE(h.ws.report.connectionFailed());
    h.destination.exec(
        "CREATE TEMP TABLE stray_user AS SELECT * FROM users WHERE gid = 3 AND depid IS NOT NULL ORDER BY id LIMIT 1;"
        "UPDATE stray_user SET id = 900001, empno = 'STRAY-1', username = 'stray', \"name\" = 'stray';"
        "INSERT INTO users SELECT * FROM stray_user;"
        "CREATE TEMP TABLE stray_card AS SELECT * FROM carddata WHERE uid IN (SELECT id FROM users WHERE gid = 3) "
        "ORDER BY cardid LIMIT 1;"
        "UPDATE stray_card SET cardid = 900002, uid = 900001, cardcode = '0000000000900002';"
        "INSERT INTO carddata SELECT * FROM stray_card;"
        "INSERT INTO card_appset (cardid, ctrlno, group_no) VALUES (900002, 1, 2);"
        "INSERT INTO depdata (depid, depname) VALUES ('ZZ-UNUSED', 'nobody works here')");
    ASSERT_EQ(valueOf(h.destination, "SELECT count(*) FROM users WHERE id = 900001"), "1");
    ASSERT_EQ(valueOf(h.destination, "SELECT count(*) FROM carddata WHERE cardid = 900002"), "1");
    const std::string changed = destinationState(h.destination);

    verifyAll(h);

    EXPECT_EQ(destinationState(h.destination), changed);
    EXPECT_EQ(listed(h.ws.report), (std::vector<std::string>{
                                       "extra CardAppSet card_appset cardid=900002 ctrlno=1",
                                       "extra CardData carddata cardid=900002",
                                       "extra DepartmentData depdata depid=ZZ-UNUSED",
                                       "extra HolderData users id=900001",
                                   }))
        << described(h.ws.report);
    EXPECT_EQ(h.ws.report.differenceCount(), 4);
    for (const run::Difference& difference : h.ws.report.differences()) {
        SCOPED_TRACE(difference.table);
        // Every column of the row, with the stored value.
        const std::string columns =
            valueOf(h.destination,
                    "SELECT count(*) FROM information_schema.columns WHERE table_schema = 'public' "
                    "AND table_name = '" +
                        difference.table + "'");
        EXPECT_EQ(std::to_string(difference.columns.size()), columns);
        for (const run::ColumnValues& column : difference.columns)
            EXPECT_FALSE(column.run.has_value()) << column.column;
        if (difference.table == "users") {
            const auto empno = std::find_if(difference.columns.begin(), difference.columns.end(),
                                            [](const run::ColumnValues& c) { return c.column == "empno"; });
            ASSERT_NE(empno, difference.columns.end());
            EXPECT_EQ(empno->destination, std::optional<std::string>("STRAY-1"));
        }
    }

    // A refresh leaves them as they are.
    h.settings.deleteFirst = false;
    verifyAll(h);
    EXPECT_EQ(h.ws.report.differenceCount(), 0) << described(h.ws.report);

    // A run with delete-first removes the user, the card group and the department; verify then
    // finds nothing again.
    h.settings.deleteFirst = true;
    runAll(h);
    EXPECT_EQ(valueOf(h.destination,
                      "SELECT (SELECT count(*) FROM users WHERE id = 900001) + (SELECT count(*) FROM card_appset WHERE "
                      "cardid = 900002) + (SELECT count(*) FROM depdata WHERE depid = 'ZZ-UNUSED')"),
              "0");
    verifyAll(h);
    EXPECT_EQ(h.ws.report.differenceCount(), 0) << described(h.ws.report);
}

INSTANTIATE_TEST_SUITE_P(Samples, VerifyWithDeleteFirst, kSampleFiles);

// Every difference is counted; only the first few are listed, in the report and in the file.
TEST(VerifyOneChange, TheListIsCappedAndTheFileHoldsOneLinePerDifference) {
    KAVEN_REQUIRE_FIXTURES();
    const TodayIsFixed today;
    RunHarness h;
    useSample(h, {"ornix4_sample.mdb", true});
    runAll(h);
    h.destination.exec(
        "UPDATE period SET end_time = '19:00' WHERE id = 1;"
        "UPDATE period SET \"name\" = E'tab\\there' WHERE id = 1;"
        "DELETE FROM kx480_flow WHERE ctrlno = 3");

    h.ws.report.setVerify(true, 2);
    run::btnExchangClick(h.ws, convert::converterTable());

    EXPECT_EQ(h.ws.report.differenceCount(), 4);  // the period, and controller 3's three flows
    ASSERT_EQ(h.ws.report.differences().size(), 2u);
    TempDir dir;
    ASSERT_TRUE(run::writeDifferencesFile(h.ws.report, dir.file("differences.tsv"), nullptr));
    const std::string text = fileText(dir.file("differences.tsv"));
    EXPECT_EQ(text.substr(0, text.find('\n')),
              "# kind\ttable key\tsource key fields\tdestination table\tdestination key\tcolumn\tdestination "
              "value\trun value\t(column, destination value, run value again for each further column)");
    EXPECT_NE(text.find("\nchanged\tTimer\tControllerNo=1; TimerNo=1\tperiod\tid=1\t"), std::string::npos) << text;
    EXPECT_NE(text.find("\tname\ttab\\there\t"), std::string::npos) << text;
    EXPECT_NE(text.find("\tend_time\t19:00:00\t18:00:00"), std::string::npos) << text;
    EXPECT_NE(text.find("\nmissing\tKX480Flow\t"), std::string::npos) << text;
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3);
    const nlohmann::json json = h.ws.report.toJson();
    EXPECT_EQ(json["verify"]["differences"], 4);
    EXPECT_EQ(json["verify"]["listed"], 2);
    EXPECT_EQ(json["verify"]["missing"], 3);
    EXPECT_EQ(json["result"], "differences");
}

// The session a verify reads through lets no write reach the server, even one it does not know.
TEST(VerifySession, IsReadOnly) {
    PgTestDatabase db;
    run::RunReport report;
    const std::string noTableKey;
    const std::unique_ptr<data::Backend> session =
        run::verifyingBackend(data::openOdbcBackend(db.odbcConnectionString(), 5, true, false), report, noTableKey);
    try {
        session->execute("CREATE TABLE verify_probe (a integer)", {});
        session->commitPending();
        ADD_FAILURE() << "the statement went through";
    } catch (const data::DataError& error) {
        EXPECT_NE(std::string(error.what()).find("read-only"), std::string::npos) << error.what();
        session->rollbackPending();
    }
    // A write it knows becomes a difference and is never sent.
    EXPECT_EQ(session->execute("INSERT INTO depdata (depid, depname) VALUES (?, 'x')", {data::Value::text("D1")}), 1);
    session->commitPending();
    EXPECT_EQ(db.scalar("SELECT count(*) FROM depdata"), "0");
    ASSERT_EQ(report.differences().size(), 1u);
    EXPECT_EQ(report.differences()[0].tableKey, "FinishUsers");
    EXPECT_EQ(report.differences()[0].key, (std::vector<run::KeyField>{{"depid", "D1"}}));
}

// A destination that refuses every card: the run stops after the tenth failed card, as a cancel
// stops it; the closing pass runs, the report says why it stopped.
TEST(MaxFailures, TheRunStopsAfterTheLimitAndTheClosingPassStillRuns) {
    KAVEN_REQUIRE_FIXTURES();
    const TodayIsFixed today;
    for (const bool batched : {false, true}) {
        SCOPED_TRACE(batched ? "writes sent in batches" : "one statement per write");
        RunHarness h;
        useSample(h, {"ornix4_sample.mdb", true});
        h.destination.exec("ALTER TABLE carddata ADD CONSTRAINT refuses_every_card CHECK (cardid < 0)");
        h.ws.adoDestination1().setBatchedWrites(batched);
        h.ws.maxFailures = 10;

        run::btnExchangClick(h.ws, convert::converterTable());

        const run::TableTally& cards = tallyOf(h, "CardData");
        EXPECT_TRUE(h.ws.report.cancelled());
        EXPECT_EQ(h.ws.report.stoppedAfterFailures(), 10);
        if (!batched) {
            EXPECT_EQ(cards.failed, 10);
            EXPECT_LT(cards.read, cards.total);
            EXPECT_TRUE(cards.cancelled);
        } else {
            EXPECT_GE(cards.failed, 10);  // the batch that reached the limit is refused as a whole
        }
        // No table key after the cards ran; the closing pass did.
        EXPECT_EQ(h.ws.report.tables().back().tableKey, "CardData");
        EXPECT_TRUE(h.ws.report.finishUsers().ran);
        EXPECT_NE(h.ws.report.toText().find("The run stopped after"), std::string::npos) << h.ws.report.toText();
        EXPECT_EQ(h.ws.report.toJson()["stoppedAfterFailures"], 10);
    }
}

// The refused card of the sample: its line holds the fields the converter read of it, as the
// source holds them (its holder's password masked), and reads back into the same fields.
TEST(RejectsOfTheSample, TheRefusedCardKeepsItsSourceValues) {
    KAVEN_REQUIRE_FIXTURES();
    const TodayIsFixed today;
    RunHarness h;
    useSample(h, {"ornix4_sample.mdb", true});
    h.tables.selectOnly({"DepartmentData", "HolderData", "CardData"});
    run::btnExchangClick(h.ws, convert::converterTable());
    TempDir dir;
    ASSERT_TRUE(run::writeRejectsFile(h.ws.report, dir.file("rejects.tsv"), nullptr));
    const std::string text = fileText(dir.file("rejects.tsv"));

    EXPECT_EQ(text,
              "# table key\tkey fields\tCardNo\tCardID\tJobTitle\tpwd\tDisableCard\tAPB\treason\n"
              "CardData\tCardNo=ABC17; CardID=4242\tABC17\t4242\t0012\t***\tFalse\tFalse\tfield 'cardid': 'ABC17' is "
              "not a valid value for an integer column\n");
    const std::vector<run::RejectedRecord> read = run::readRejects(text);
    ASSERT_EQ(read.size(), 1u);
    ASSERT_EQ(h.ws.report.rejected().size(), 1u);
    const run::RejectedRecord& rejected = h.ws.report.rejected().front();
    EXPECT_EQ(read[0].tableKey, rejected.tableKey);
    EXPECT_EQ(read[0].keyFields, rejected.keyFields);
    EXPECT_EQ(read[0].sourceFields, rejected.sourceFields);
    EXPECT_EQ(read[0].error, rejected.error);
}

// Card passwords and PINs and door PINs never stand in the rejects file in the clear: a set one is
// "***", an empty or NULL one stays as it is, the column keeps its place, and every other field
// reads back as the source holds it.
TEST(RejectsOfTheSample, CredentialsAreMaskedAndTheOtherFieldsKeptAsTheSourceHoldsThem) {
    KAVEN_REQUIRE_FIXTURES();
    const TodayIsFixed today;
    struct Case {
        const char* name;
        SampleFile sample;
        std::vector<std::string> tables;
        std::string refusal;  // SQL on the destination that makes it refuse the record
        const char* tableKey;
        run::KeyField identifying;               // one of the record's key fields
        std::vector<run::SourceField> expected;  // some of its source fields
    };
    const std::vector<std::string> cards{"DepartmentData", "HolderData", "CardData"};
    const std::vector<std::string> doors{"DeviceUnit", "KX480Door"};
    const std::string refusesPin0000 = "ALTER TABLE doors ADD CONSTRAINT refuses_pin CHECK (door_pin <> '0000')";
    const Case cases[] = {
        {"ORNIX4 card whose holder has a password",
         {"ornix4_sample.mdb", true},
         cards,
         "",
         "CardData",
         {"CardNo", "ABC17"},
         {{"CardID", "4242"}, {"JobTitle", "0012"}, {"pwd", "***"}, {"DisableCard", "False"}}},
        {"PELMOR-40 card whose holder has a PIN",
         {"pelmor40_sample.mdb", false},
         cards,
         "ALTER TABLE carddata ADD CONSTRAINT refuses_card CHECK (cardid <> 12)",
         "CardData",
         {"CardNo", "00012"},
         {{"CardID", "8001"}, {"JobTitle", "A0006"}, {"pwd", "***"}}},
        {"PELMOR-40 card without holder (no PIN)",
         {"pelmor40_sample.mdb", false},
         cards,
         "ALTER TABLE carddata ADD CONSTRAINT refuses_card CHECK (cardid <> 5)",
         "CardData",
         {"CardNo", "00005"},
         {{"CardID", "556677"}, {"JobTitle", std::nullopt}, {"pwd", std::nullopt}}},
        {"ORNIX4 door: the PINs of all four doors of its controller row",
         {"ornix4_sample.mdb", true},
         doors,
         refusesPin0000,
         "KX480Door",
         {"ControllerNo", "3"},
         {{"DoorName1", "正門"},
          {"Door1SecurityPin", "***"},
          {"Door1APBLevel", "3"},
          {"Door2SecurityPin", ""},
          {"Door3SecurityPin", "***"},
          {"Door4SecurityPin", "***"}}},
        {"PELMOR-40 door",
         {"pelmor40_sample.mdb", false},
         doors,
         refusesPin0000,
         "KX480Door",
         {"DoorNo", "2"},
         {{"DoorName", "側門"}, {"DoorPIN", "***"}, {"APBLevel", "2"}, {"RelayTime", "5"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunHarness h;
        useSample(h, c.sample);
        if (!c.refusal.empty()) h.destination.exec(c.refusal);
        h.tables.selectOnly(c.tables);
        run::btnExchangClick(h.ws, convert::converterTable());
        TempDir dir;
        ASSERT_TRUE(run::writeRejectsFile(h.ws.report, dir.file("rejects.tsv"), nullptr));
        const std::string text = fileText(dir.file("rejects.tsv"));

        const std::vector<run::RejectedRecord> read = run::readRejects(text);
        const auto record = std::find_if(read.begin(), read.end(), [&](const run::RejectedRecord& r) {
            return r.tableKey == c.tableKey &&
                   std::find(r.keyFields.begin(), r.keyFields.end(), c.identifying) != r.keyFields.end();
        });
        ASSERT_NE(record, read.end()) << text;
        for (const run::SourceField& field : c.expected) {
            SCOPED_TRACE(field.name);
            const auto found = std::find_if(record->sourceFields.begin(), record->sourceFields.end(),
                                            [&](const run::SourceField& f) { return f.name == field.name; });
            ASSERT_NE(found, record->sourceFields.end()) << text;
            // A NULL and an empty text are one for the Access reader.
            EXPECT_EQ(found->text.value_or(""), field.text.value_or("")) << text;
        }
        // No credential of the record is anywhere in the file.
        for (const char* secret : {"9999", "1111", "0000", "1234"}) {
            EXPECT_EQ(text.find(std::string("\t") + secret + "\t"), std::string::npos) << secret << "\n" << text;
        }
    }
}

// Which fields are credentials, and how a value of one is kept: set ones masked, empty and NULL
// as they are; a door's PIN time zone and every other field as they are.
TEST(RejectsFile, CredentialFieldsAreMaskedOnlyWhenSet) {
    run::RunReport report;
    report.recordFailure("KX480AppSet", "refused", {{"DeviceNo", "1"}}, false,
                         {{"pwd", "4321"},
                          {"PWD", ""},
                          {"DoorPIN", std::nullopt},
                          {"Door1SecurityPin", "\t12"},
                          {"Door4SecurityPin", " "},
                          {"Door1SecurityPinTZ", "03"},
                          {"DoorPINTimeZone", "01"},
                          {"DoorSecurityPin", "5"},
                          {"Password", "kept"},
                          {"HolderNo", "1234"}});
    TempDir dir;
    ASSERT_TRUE(run::writeRejectsFile(report, dir.file("rejects.tsv"), nullptr));
    const std::string text = fileText(dir.file("rejects.tsv"));
    EXPECT_EQ(text,
              "# table key\tkey fields\tpwd\tPWD\tDoorPIN\tDoor1SecurityPin\tDoor4SecurityPin\tDoor1SecurityPinTZ\t"
              "DoorPINTimeZone\tDoorSecurityPin\tPassword\tHolderNo\treason\n"
              "KX480AppSet\tDeviceNo=1\t***\t\t\\N\t***\t***\t03\t01\t5\tkept\t1234\trefused\n");
    const std::vector<run::RejectedRecord> read = run::readRejects(text);
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0].sourceFields, report.rejected().front().sourceFields);
}

}  // namespace
}  // namespace kaven::test
