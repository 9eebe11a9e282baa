// The held and joined writes under faults: a lock wait that is cancelled or times out, a statement
// that runs out of time, interrupts that land at any moment, a trigger that drops a row, a commit
// refused at its end, and refusals of a record's nested parts. After each, the report's counts and
// rejected records must say what the destination holds, as they do with one statement per record.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "convert/devices_test_sources.h"
#include "convert/holders_test_support.h"
#include "convert/write_faults_test_support.h"

namespace kaven::test {
namespace {

using Clock = std::chrono::steady_clock;

// An ORNIX4 department source of `count` departments "01", "02", ...
std::vector<std::string> departments(int count) {
    return {"CREATE TABLE DepartmentData (DepartmentNo TEXT, DepartmentName TEXT)",
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(count) +
                ") INSERT INTO DepartmentData SELECT printf('%02d', i), 'Department ' || i FROM n"};
}

// An ORNIX4 source of `count` holders "H01", "H02", ... without cards.
std::vector<std::string> holders(int count) {
    return {
        "CREATE TABLE HolderData (HolderNo TEXT, JobTitle TEXT, HolderName TEXT, DepartmentNo TEXT, Password TEXT, "
        "DisableCard BOOLEAN, ExecAPB BOOLEAN, AppSetData TEXT)",
        "CREATE TABLE CardData (CardNo TEXT, CardID TEXT, GetCardHolder TEXT)",
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(count) +
            ") INSERT INTO HolderData (HolderNo, JobTitle, HolderName, Password, DisableCard, ExecAPB) SELECT "
            "printf('H%02d', i), 'Guard', 'Holder ' || i, '1234', 0, 0 FROM n"};
}

// An ORNIX4 source of one holder with the given access groups and `count` cards "00001", "00002",
// ... of it (card numbers of one length: the source's order is their number's).
std::vector<std::string> cardsOfOneHolder(int count, const std::string& appSetData) {
    return {
        "CREATE TABLE HolderData (HolderNo TEXT, JobTitle TEXT, HolderName TEXT, DepartmentNo TEXT, Password TEXT, "
        "DisableCard BOOLEAN, ExecAPB BOOLEAN, AppSetData TEXT)",
        "CREATE TABLE CardData (CardNo TEXT, CardID TEXT, GetCardHolder TEXT)",
        "INSERT INTO HolderData (HolderNo, JobTitle, Password, DisableCard, ExecAPB, AppSetData) VALUES ('H1', "
        "'Guard', '1234', 0, 0, '" +
            appSetData + "')",
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(count) +
            ") INSERT INTO CardData SELECT printf('%05d', i), i, 'H1' FROM n"};
}

// The card numbers of the rejected records of a table key, as the destination writes them.
std::set<std::string> rejectedCards(const RunHarness& h, const std::string& tableKey) {
    std::set<std::string> cards;
    for (const run::RejectedRecord* record : rejectedOf(h, tableKey))
        cards.insert(std::to_string(std::stoll(keyValue(*record, "CardNo"))));
    return cards;
}

// Every record the report rejects is one it counts as failed, none of them is stored, and the one
// named by `mustBeRejected` is among them: `storedKeys` lists the keys the destination holds.
void expectRejectedExactlyTheFailed(const RunHarness& h, const run::TableTally& tally,
                                    const std::set<std::string>& rejected, const std::string& storedKeys,
                                    const std::string& mustBeRejected = {}) {
    EXPECT_EQ(static_cast<std::int64_t>(rejected.size()), tally.failed + tally.notWrittenCancelled);
    if (!mustBeRejected.empty()) {
        EXPECT_TRUE(rejected.contains(mustBeRejected)) << mustBeRejected;
    }
    for (const auto& row : rowsOf(h.destination, storedKeys))
        EXPECT_FALSE(rejected.contains(row[0])) << row[0] << " is stored and rejected";
}

// Every record read is counted exactly once.
void expectEveryRecordCountedOnce(const run::TableTally& t) {
    EXPECT_EQ(t.read, t.inserted + t.updated + t.unchanged + t.passedOver + t.failed + t.notWrittenCancelled)
        << t.tableKey;
}

// The new users of 40 holders are held and sent as one insert, which waits on the lock a web
// session holds: Cancel, or the lock timeout, fails their records once, naming the web session,
// and nothing is sent again.
TEST(WriteFaults, AJoinedInsertWaitingOnALockFailsItsRecordsOnceAndIsNeverSentAgain) {
    struct Case {
        const char* name;
        bool pressCancel;
        int lockTimeoutSeconds;
        const char* error;
    };
    for (const Case& c : {Case{"cancel pressed while the flush waits", true, 30, "canceling statement due to user"},
                          Case{"lock timeout", false, 1, "canceling statement due to lock timeout"}}) {
        SCOPED_TRACE(c.name);
        RunHarness h;
        h.sourceFrom(holders(40));
        h.settings.lockTimeoutSeconds = c.lockTimeoutSeconds;
        TableLock web(h.destination.odbcConnectionString(), "users");
        std::atomic<bool> stop{false};
        std::thread canceller([&] {
            while (!stop && !(c.pressCancel && web.waitingSessions() > 0))
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            if (stop) return;
            h.progress.cancel = true;
            h.ws.requestCancel();
        });
        const auto start = Clock::now();
        runTables(h, {"HolderData"});
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        stop = true;
        canceller.join();
        web.release();

        // Halving the insert and sending each half again would wait on the lock once per half.
        EXPECT_LT(seconds, 12.0);
        const run::TableTally& tally = tallyOf(h, "HolderData");
        expectEveryRecordCountedOnce(tally);
        EXPECT_EQ(tally.read, 40);
        // Cancelled, they were not written; timed out, they failed.
        EXPECT_EQ(c.pressCancel ? tally.notWrittenCancelled : tally.failed, 40);
        EXPECT_EQ(c.pressCancel ? tally.failed : tally.notWrittenCancelled, 0);
        const auto rejected = rejectedOf(h, "HolderData");
        ASSERT_EQ(rejected.size(), 40u);
        for (std::size_t i = 0; i < rejected.size(); ++i) {
            EXPECT_EQ(keyValue(*rejected[i], "HolderNo"), fmt::format("H{:02}", i + 1));
            EXPECT_NE(rejected[i]->error.find(c.error), std::string::npos) << rejected[i]->error;
            EXPECT_NE(rejected[i]->error.find(web.namedAs()), std::string::npos) << rejected[i]->error;
        }
        EXPECT_EQ(valueOf(h.destination, "SELECT count(*) FROM users WHERE gid = 3"), "0");
    }
}

// One card's insert sleeps past the statement timeout in the middle of a large run whose cards go
// as arrays of thousands, some of them sent ahead from another thread: the one statement that ran
// out of time is undone alone. Exactly the cards it carried fail, once, with the timeout; every
// other card is stored, in that chunk too, and the report says what the destination holds.
TEST(WriteFaults, AStatementTimeoutFailsOnlyTheCardsOfTheStatementThatRanOutOfTime) {
    constexpr int kCards = 20000;
    struct Case {
        const char* name;
        int slowCard;
    };
    // The first statement of the run's cards, and one sent while later ones are held.
    for (const Case& c : {Case{"first array", 1}, Case{"array in the middle", 9000}}) {
        SCOPED_TRACE(c.name);
        RunHarness h;
        h.settings.statementTimeoutSeconds = 1;
        h.destination.exec(fmt::format(
            "CREATE FUNCTION slow_card() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN IF NEW.cardid = {} THEN "
            "PERFORM pg_sleep(3); END IF; RETURN NEW; END $$;"
            "CREATE TRIGGER slow_card BEFORE INSERT ON carddata FOR EACH ROW EXECUTE FUNCTION slow_card();",
            c.slowCard));
        h.sourceFrom(cardsOfOneHolder(kCards, "01"));
        runTables(h, {"CardData"});

        const run::TableTally& tally = tallyOf(h, "CardData");
        expectEveryRecordCountedOnce(tally);
        EXPECT_EQ(tally.read, kCards) << tally.abortError;
        const auto rejected = rejectedOf(h, "CardData");
        const std::set<std::string> cards = rejectedCards(h, "CardData");
        EXPECT_EQ(cards.size(), rejected.size()) << "a card is rejected twice";
        EXPECT_TRUE(cards.contains(std::to_string(c.slowCard)));
        // One statement's cards: a run of card numbers around the slow one, no more than one array.
        ASSERT_FALSE(cards.empty());
        EXPECT_LE(cards.size(), 4000u);
        std::vector<long> numbers;
        for (const std::string& card : cards)
            numbers.push_back(std::stol(card));
        std::sort(numbers.begin(), numbers.end());
        EXPECT_EQ(numbers.back() - numbers.front() + 1, static_cast<long>(numbers.size()))
            << numbers.front() << ".." << numbers.back();
        for (const run::RejectedRecord* record : rejected)
            EXPECT_NE(record->error.find("canceling statement due to statement timeout"), std::string::npos)
                << record->error;
        EXPECT_EQ(tally.inserted, kCards - static_cast<std::int64_t>(cards.size()));
        EXPECT_EQ(valueOf(h.destination, "SELECT count(*) FROM carddata"), std::to_string(tally.inserted));
        expectRejectedExactlyTheFailed(h, tally, cards, "SELECT cardid::text FROM carddata",
                                       std::to_string(c.slowCard));
    }
}

TEST(WriteFaults, ATriggerThatDropsARowGivesTheOutcomeOfOneStatementPerRecord) {
    std::string outcomes[2];
    for (const bool batched : {false, true}) {
        SCOPED_TRACE(batched ? "joined" : "one statement per record");
        RunHarness h;
        h.ws.adoDestination1().setBatchedWrites(batched);
        h.destination.exec(
            "CREATE FUNCTION drop_07() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN IF NEW.depid = '07' THEN RETURN "
            "NULL; END IF; RETURN NEW; END $$;"
            "CREATE TRIGGER drop_07 BEFORE INSERT ON depdata FOR EACH ROW EXECUTE FUNCTION drop_07();");
        h.sourceFrom(departments(20));
        runTables(h, {"DepartmentData"});

        const run::TableTally& tally = tallyOf(h, "DepartmentData");
        expectEveryRecordCountedOnce(tally);
        EXPECT_EQ(tally.inserted, 19);
        EXPECT_EQ(tally.failed, 1);
        const auto rejected = rejectedOf(h, "DepartmentData");
        ASSERT_EQ(rejected.size(), 1u);
        EXPECT_EQ(keyValue(*rejected.front(), "DepartmentNo"), "07");
        EXPECT_EQ(valueOf(h.destination, "SELECT count(*) FROM depdata"), "19");
        outcomes[batched ? 1 : 0] = rejected.front()->error + "\n" + dumpDestination(h.destination);
    }
    EXPECT_EQ(outcomes[1], outcomes[0]);
}

// The same for rows that are not read back (a card's access groups): a dropped row is no refusal,
// alone or joined.
TEST(WriteFaults, ATriggerThatDropsAGroupRowGivesTheOutcomeOfOneStatementPerRecord) {
    std::string outcomes[2];
    for (const bool batched : {false, true}) {
        SCOPED_TRACE(batched ? "joined" : "one statement per record");
        RunHarness h;
        h.ws.adoDestination1().setBatchedWrites(batched);
        h.destination.exec(
            "INSERT INTO controllers (ctrlno) VALUES (1), (2);"
            "INSERT INTO carddata (cardid) SELECT generate_series(1, 20);"
            "CREATE FUNCTION drop_7() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN IF NEW.cardid = 7 AND NEW.ctrlno = "
            "2 THEN RETURN NULL; END IF; RETURN NEW; END $$;"
            "CREATE TRIGGER drop_7 BEFORE INSERT ON card_appset FOR EACH ROW EXECUTE FUNCTION drop_7();");
        h.sourceFrom(cardsOfOneHolder(20, "0102"));
        runTables(h, {"CardAppSet"});

        const run::TableTally& tally = tallyOf(h, "CardAppSet");
        expectEveryRecordCountedOnce(tally);
        EXPECT_EQ(tally.inserted, 20);
        EXPECT_EQ(tally.failed + tally.failedParts, 0);
        EXPECT_EQ(valueOf(h.destination, "SELECT count(*) FROM card_appset"), "39");
        outcomes[batched ? 1 : 0] = dumpDestination(h.destination);
    }
    EXPECT_EQ(outcomes[1], outcomes[0]);
}

// A commit refused at its end (a deferred check) loses its chunk: every card the report still
// counts as written has all three of its groups, and the cards of the lost chunk are rejected.
TEST(WriteFaults, AChunkRefusedAtItsCommitRejectsEveryRecordWrittenInIt) {
    constexpr int kCards = 20000;
    RunHarness h;
    h.destination.exec(
        "INSERT INTO controllers (ctrlno) VALUES (1), (2), (3);"
        "INSERT INTO carddata (cardid) SELECT generate_series(1, " +
        std::to_string(kCards) +
        ");"
        "CREATE FUNCTION refuse_last() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN IF NEW.cardid = " +
        std::to_string(kCards) +
        " THEN RAISE EXCEPTION 'the last card is refused at commit'; END IF; RETURN NULL; END $$;"
        "CREATE CONSTRAINT TRIGGER refuse_last AFTER INSERT ON card_appset DEFERRABLE INITIALLY "
        "DEFERRED FOR EACH ROW EXECUTE FUNCTION refuse_last();"
        // Each statement takes a while, so that chunks are committed during the run.
        "CREATE FUNCTION slowly() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN PERFORM pg_sleep(0.25); RETURN "
        "NULL; END $$;"
        "CREATE TRIGGER slowly AFTER INSERT ON card_appset FOR EACH STATEMENT EXECUTE FUNCTION slowly();");
    h.sourceFrom(cardsOfOneHolder(kCards, "010203"));
    runTables(h, {"CardAppSet"});

    const run::TableTally& tally = tallyOf(h, "CardAppSet");
    expectEveryRecordCountedOnce(tally);
    EXPECT_GT(tally.inserted, kCards / 2)
        << tally.abortError << " read " << tally.read << " failed " << tally.failed << " passed " << tally.passedOver;
    EXPECT_NE(tally.abortError.find("the last card is refused at commit"), std::string::npos) << tally.abortError;
    EXPECT_EQ(valueOf(h.destination,
                      "SELECT count(*) FROM (SELECT cardid FROM card_appset GROUP BY cardid HAVING count(*) <> 3) t"),
              "0");
    EXPECT_EQ(valueOf(h.destination, "SELECT count(DISTINCT cardid) FROM card_appset"), std::to_string(tally.inserted));
    expectRejectedExactlyTheFailed(h, tally, rejectedCards(h, "CardAppSet"),
                                   "SELECT DISTINCT cardid::text FROM card_appset", std::to_string(kCards));
}

// A controller is one record of five writes (the controller and its four doors). Chunks are
// committed as the run goes; the last one is refused at its commit: every controller the report
// still counts as written has its four doors, and the controllers of the lost chunk are rejected.
TEST(WriteFaults, ACommitFallsBetweenRecordsNeverInsideOne) {
    constexpr int kControllers = 1000;
    RunHarness h;
    h.destination.exec(
        "CREATE FUNCTION refuse_last_door() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN IF NEW.ctrlno = " +
        std::to_string(kControllers) +
        " THEN RAISE EXCEPTION 'the last controller is refused at commit'; END IF; RETURN NULL; END $$;"
        "CREATE CONSTRAINT TRIGGER refuse_last_door AFTER INSERT ON doors DEFERRABLE INITIALLY DEFERRED FOR EACH ROW "
        "EXECUTE FUNCTION refuse_last_door();");
    devices::Ornix4Controllers controllers;
    for (int n = 1; n <= kControllers; ++n)
        controllers.row(n, "KX480NT", true);
    h.sourceFrom(controllers.statements());
    runTables(h, {"DeviceUnit"});

    const run::TableTally& tally = tallyOf(h, "DeviceUnit");
    expectEveryRecordCountedOnce(tally);
    EXPECT_NE(tally.abortError.find("the last controller is refused at commit"), std::string::npos) << tally.abortError;
    EXPECT_GT(tally.inserted, 0) << "no chunk was committed before the refused one";
    EXPECT_EQ(valueOf(h.destination,
                      "SELECT count(*) FROM controllers c WHERE (SELECT count(*) FROM doors d WHERE "
                      "d.ctrlno = c.ctrlno) <> 4"),
              "0");
    EXPECT_EQ(valueOf(h.destination, "SELECT count(*) FROM controllers"), std::to_string(tally.inserted));
    std::set<std::string> rejected;
    for (const run::RejectedRecord* record : rejectedOf(h, "DeviceUnit"))
        if (!record->part) rejected.insert(keyValue(*record, "ControllerNo"));
    expectRejectedExactlyTheFailed(h, tally, rejected, "SELECT ctrlno::text FROM controllers",
                                   std::to_string(kControllers));
}

// Interrupts every few milliseconds, from another thread, while cards are written: statements
// fail, and some results are lost on the way, but what the report says is what is stored.
TEST(WriteFaults, AnInterruptStormLeavesAReportThatEqualsTheDestination) {
    constexpr int kCards = 20000;
    RunHarness h;
    h.sourceFrom(cardsOfOneHolder(kCards, "01"));
    std::atomic<bool> stop{false};
    std::atomic<int> interrupts{0};
    std::thread storm([&] {
        // From the first card on: the connection test before it is not what is tried here.
        while (!stop && h.progress.steps == 0)
            std::this_thread::yield();
        while (!stop) {
            std::this_thread::sleep_for(std::chrono::microseconds(200 * (interrupts % 7)));
            h.ws.cancelToken->interrupt();
            ++interrupts;
        }
    });
    runTables(h, {"CardData"});
    stop = true;
    storm.join();
    ASSERT_GT(h.ws.cancelToken->statementsInterrupted(), 0u) << interrupts << " interrupts reached no statement";

    const run::TableTally& tally = tallyOf(h, "CardData");
    expectEveryRecordCountedOnce(tally);
    EXPECT_EQ(tally.read, kCards) << tally.abortError;
    EXPECT_EQ(valueOf(h.destination, "SELECT count(*) FROM carddata"), std::to_string(tally.inserted));
    expectRejectedExactlyTheFailed(h, tally, rejectedCards(h, "CardData"), "SELECT cardid::text FROM carddata");
}

// A refused door is a part of its controller's record, however deeply the part that wrote it is
// nested: its rejected line names the controller.
TEST(WriteFaults, ARefusedNestedPartNamesItsRecord) {
    for (const bool batched : {false, true}) {
        SCOPED_TRACE(batched ? "joined" : "one statement per record");
        RunHarness h;
        h.ws.adoDestination1().setBatchedWrites(batched);
        h.destination.exec("ALTER TABLE doors ADD CONSTRAINT no_door CHECK (doorname <> '7-2')");
        h.sourceFrom(devices::Ornix4Controllers().row(7, "KX480NT", true).row(8, "KX480NT", true).statements());
        runTables(h, {"DeviceUnit"});

        const auto rejected = rejectedOf(h, "DeviceUnit");
        ASSERT_FALSE(rejected.empty());
        for (const run::RejectedRecord* record : rejected) {
            EXPECT_TRUE(record->part);
            EXPECT_EQ(keyValue(*record, "ControllerNo"), "7") << record->error;
        }
    }
}

}  // namespace
}  // namespace kaven::test
