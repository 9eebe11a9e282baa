// The held and joined writes of a large run under faults that interrupt it or end it: Cancel
// pressed while the writes wait on another session's lock, a lock timeout, a statement timeout, a
// commit refused at its end, and the server ending the session. Each fault runs both ways, joined
// and one statement per record. Each way, the report says of every record what the destination
// holds, and the fault leaves its own marks; the tables the fault cannot reach come out the same
// both ways.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "convert/holders_test_support.h"
#include "convert/write_faults_test_support.h"
#include "odbc/odbc.h"

namespace kaven::test {
namespace {

using Clock = std::chrono::steady_clock;

double secondsBetween(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

// What another session of the server does while the run goes on.
enum class Beside {
    Nothing,
    // Locks carddata once the run writes to it (the lock is granted when the run commits its
    // chunk) and presses Cancel as soon as the run waits on the lock; lets go when the run is over,
    // or ten seconds after the press.
    CancelWhileWaitingOnCards,
    // Locks card_appset once the run writes to it and lets go two and a half seconds after the
    // run first waits on the lock.
    LockCardGroupsBriefly,
    // Ends the server process of the session that a trigger stalls (it names itself "stalled").
    EndTheStalledSession,
};

// Another session of the server, on a thread of its own for the length of a run. Its results are
// read once `finish` has returned.
class OtherSession {
public:
    OtherSession(RunHarness& h, Beside what) : h_(h), what_(what) {
        if (what_ == Beside::Nothing) return;
        thread_ = std::thread([this] {
            try {
                act();
            } catch (const std::exception& e) {
                error = e.what();
            }
        });
    }
    ~OtherSession() { finish(); }
    OtherSession(const OtherSession&) = delete;
    OtherSession& operator=(const OtherSession&) = delete;

    void finish() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (lock_) lock_->release();
    }

    std::optional<Clock::time_point> pressed;  // when Cancel was pressed
    bool waitedOn = false;                     // the run waited on the lock
    int ended = 0;                             // server processes ended
    std::string error;                         // what failed on the session's thread

private:
    // Polls `done` until it holds (true) or the run is over (false).
    template <typename Done>
    bool waitFor(Done done) {
        while (!stop_) {
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    static std::int64_t number(data::odbc::Session& session, const std::string& sql) {
        data::odbc::Statement statement(session);
        statement.execute(sql, {});
        auto rows = statement.fetchAll({{"n", data::FieldType::Integer}});
        return rows.empty() ? 0 : rows.front().front().rawInteger();
    }

    void act() {
        data::odbc::Session session(h_.destination.odbcConnectionString(), 5);
        if (what_ == Beside::EndTheStalledSession) {
            std::int64_t stalled = 0;
            if (!waitFor([&] {
                    stalled = number(session,
                                     "SELECT coalesce(max(pid), 0) FROM pg_stat_activity WHERE datname = "
                                     "current_database() AND application_name = 'stalled'");
                    return stalled != 0;
                }))
                return;
            ended += static_cast<int>(number(
                session, "SELECT CASE WHEN pg_terminate_backend(" + std::to_string(stalled) + ") THEN 1 ELSE 0 END"));
            return;
        }
        const std::string table = what_ == Beside::CancelWhileWaitingOnCards ? "carddata" : "card_appset";
        if (!waitFor([&] {
                return number(session, "SELECT count(*) FROM pg_locks WHERE relation = '" + table +
                                           "'::regclass AND mode = 'RowExclusiveLock' AND granted AND pid <> "
                                           "pg_backend_pid()") > 0;
            }))
            return;
        lock_.emplace(h_.destination.odbcConnectionString(), table);
        if (!waitFor([&] { return lock_->waitingSessions() > 0; })) return;
        waitedOn = true;
        if (what_ == Beside::CancelWhileWaitingOnCards) {
            pressed = Clock::now();
            h_.progress.cancel = true;
            h_.ws.requestCancel();
            // A run that goes on waiting is let go after a while, so that it ends and says so.
            const Clock::time_point letGo = *pressed + std::chrono::seconds(10);
            waitFor([&] { return Clock::now() >= letGo; });
            lock_->release();
            return;
        }
        const Clock::time_point letGo = Clock::now() + std::chrono::milliseconds(2500);
        waitFor([&] { return Clock::now() >= letGo; });
        lock_->release();
    }

    RunHarness& h_;
    Beside what_;
    std::optional<TableLock> lock_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// One run of a fault, as its marks see it.
struct FaultRun {
    const RunHarness& h;
    const OtherSession& other;
    double secondsAfterCancel;  // from Cancel pressed to the end of the run (0 without Cancel)
};

struct FaultCase {
    const char* name;
    int holders;  // the size of the large source
    int lockTimeoutSeconds;
    int statementTimeoutSeconds;
    std::string destinationSql;  // run on the destination before the run: the triggers that make the fault
    Beside beside;
    // Table keys whose records the fault cannot reach: the same rows, counts and rejected records
    // both ways.
    std::vector<std::string> untouched;
    void (*marks)(const FaultRun&);  // what the fault must leave, either way
    // When the run commits its chunks, where the case rests on a commit falling before some record
    // (maximum seconds, maximum statements); none: the tool's own policy.
    std::optional<std::pair<double, int>> commitPolicy{};
};

// gtest names a case by its name, not by its bytes.
void PrintTo(const FaultCase& c, std::ostream* out) { *out << c.name; }

bool ran(const RunHarness& h, const std::string& tableKey) {
    for (const run::TableTally& tally : h.ws.report.tables())
        if (tally.tableKey == tableKey) return true;
    return false;
}

// Every rejected record or part of the run belongs to `tableKey`, says `error`, and is booked as
// failed by the cancel or not.
void expectEveryRejectedSays(const RunHarness& h, const std::string& tableKey, const std::string& error,
                             bool byCancel = false) {
    std::size_t others = 0;
    std::string first;
    for (const run::RejectedRecord& record : h.ws.report.rejected())
        if (record.tableKey != tableKey || record.error.find(error) == std::string::npos ||
            record.byCancel != byCancel) {
            if (others++ == 0) first = record.tableKey + (record.byCancel ? " (by the cancel) " : " ") + record.error;
        }
    EXPECT_EQ(others, 0u) << "rejected otherwise, the first: " << first;
}

// A server on which an insert of more rows than one record writes takes `seconds`: the joined
// writes take a while, so that chunks are committed while the table key runs, either way.
std::string slowJoinedInserts(const std::string& table, const char* seconds) {
    return "CREATE FUNCTION slow_" + table +
           "() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN IF (SELECT count(*) FROM stored) > 3 THEN PERFORM "
           "pg_sleep(" +
           seconds + "); END IF; RETURN NULL; END $$;CREATE TRIGGER slow_" + table + " AFTER INSERT ON " + table +
           " REFERENCING NEW TABLE AS stored FOR EACH STATEMENT EXECUTE FUNCTION slow_" + table + "();";
}

// The card numbers of the records (not parts) a table key rejected.
std::set<std::string> rejectedRecordKeys(const RunHarness& h, const std::string& tableKey) {
    std::set<std::string> keys;
    for (const run::RejectedRecord* record : rejectedOf(h, tableKey))
        if (!record->part) keys.insert(keyValue(*record, "CardNo"));
    return keys;
}

const std::map<std::string, std::vector<std::string>> kDestinationTables = {{"DepartmentData", {"depdata"}},
                                                                            {"HolderData", {"usergroups", "users"}},
                                                                            {"CardData", {"carddata"}},
                                                                            {"DeviceUnit", {"controllers", "doors"}},
                                                                            {"CardAppSet", {"card_appset"}}};

// The counts, rejected records and destination rows of some table keys, as text.
std::string outcomeOf(const RunHarness& h, const std::vector<std::string>& tableKeys) {
    std::string text;
    for (const std::string& key : tableKeys) {
        const run::TableTally& t = tallyOf(h, key);
        text += key + " read " + std::to_string(t.read) + " inserted " + std::to_string(t.inserted) + " updated " +
                std::to_string(t.updated) + " unchanged " + std::to_string(t.unchanged) + " passed " +
                std::to_string(t.passedOver) + " failed " + std::to_string(t.failed) + " parts " +
                std::to_string(t.failedParts) + " stopped: " + t.abortError + "\n";
        for (const run::RejectedRecord* record : rejectedOf(h, key)) {
            text += record->part ? "  part [" : "  record [";
            for (const auto& [name, value] : record->keyFields)
                text += name + "=" + value + ";";
            text += "] " + record->error + "\n";
        }
        for (const std::string& table : kDestinationTables.at(key))
            text += "== " + table + "\n" + rowsText(h.destination, "SELECT t::text FROM " + table + " t ORDER BY 1");
    }
    return text;
}

struct WayOutcome {
    std::string untouched;
    double seconds = 0;
};

WayOutcome runOneWay(const FaultCase& c, bool batched) {
    SCOPED_TRACE(batched ? "joined" : "one statement per record");
    FixedClock clock;
    RunHarness h;
    h.ws.adoDestination1().setBatchedWrites(batched);
    if (c.commitPolicy) h.ws.adoDestination1().setCommitPolicy(c.commitPolicy->first, c.commitPolicy->second);
    h.settings.lockTimeoutSeconds = c.lockTimeoutSeconds;
    h.settings.statementTimeoutSeconds = c.statementTimeoutSeconds;
    if (!c.destinationSql.empty()) h.destination.exec(c.destinationSql);
    h.sourceFrom(largeOrnix4Source(c.holders));

    OtherSession other(h, c.beside);
    const Clock::time_point start = Clock::now();
    runTables(h, kLargeRunKeys);
    const Clock::time_point end = Clock::now();
    other.finish();
    EXPECT_EQ(other.error, "");

    expectReportMatchesDestination(h, c.holders);
    c.marks({h, other, other.pressed ? secondsBetween(*other.pressed, end) : 0.0});
    return {outcomeOf(h, c.untouched), secondsBetween(start, end)};
}

class FaultsAtScale : public ::testing::TestWithParam<FaultCase> {};

TEST_P(FaultsAtScale, TheReportSaysWhatTheDestinationHoldsEitherWay) {
    const FaultCase& c = GetParam();
    const WayOutcome oneByOne = runOneWay(c, false);
    const WayOutcome joined = runOneWay(c, true);
    EXPECT_TRUE(joined.untouched == oneByOne.untouched) << "the tables the fault cannot reach differ";
    std::printf("[ figures  ] %s: joined %.1f s, one statement per record %.1f s\n", c.name, joined.seconds,
                oneByOne.seconds);
}

INSTANTIATE_TEST_SUITE_P(
    LargeRuns, FaultsAtScale,
    ::testing::Values(
        // Cancel while the card writes wait on the web system's lock: the run ends within seconds
        // (no held write is sent again, each would wait once more), every record the cancel failed
        // is booked as such, and the cards committed before the lock stay.
        FaultCase{"CancelWhileTheWritesWaitOnALock",
                  20000,
                  30,
                  600,
                  // Slow enough that the other session takes its lock while the cards are written,
                  // however loaded the machine.
                  slowJoinedInserts("carddata", "1.0"),
                  Beside::CancelWhileWaitingOnCards,
                  {"DepartmentData", "HolderData"},
                  [](const FaultRun& r) {
                      ASSERT_TRUE(r.other.pressed) << "the run never waited on the lock";
                      EXPECT_LT(r.secondsAfterCancel, 6.0);
                      EXPECT_TRUE(r.h.ws.report.cancelled());
                      const run::TableTally& cards = tallyOf(r.h, "CardData");
                      EXPECT_GT(cards.inserted, 0);
                      EXPECT_GT(cards.notWrittenCancelled, 0);
                      EXPECT_EQ(cards.failed, 0);
                      expectEveryRejectedSays(r.h, "CardData", "canceling statement due to", true);
                      EXPECT_FALSE(ran(r.h, "DeviceUnit"));
                      EXPECT_FALSE(ran(r.h, "CardAppSet"));
                  }},
        // The card groups wait on a lock for two and a half seconds with a lock timeout of one (one
        // statement per record then sends a card's groups together, and alone when that fails:
        // the second wait times out too): the writes that time out fail once each with the
        // timeout, and the run goes on.
        FaultCase{"ALockTimeoutWhileCardGroupsAreWritten",
                  10000,
                  1,
                  600,
                  slowJoinedInserts("card_appset", "0.3"),
                  Beside::LockCardGroupsBriefly,
                  {"DepartmentData", "HolderData", "CardData", "DeviceUnit"},
                  [](const FaultRun& r) {
                      EXPECT_TRUE(r.other.waitedOn) << "the run never waited on the lock";
                      const run::TableTally& groups = tallyOf(r.h, "CardAppSet");
                      EXPECT_EQ(groups.abortError, "");
                      EXPECT_GT(groups.failedParts, 0);
                      expectEveryRejectedSays(r.h, "CardAppSet", "canceling statement due to lock timeout");
                  }},
        // Two cards take longer to store than the statement timeout allows: whatever is sent with
        // them fails with the timeout, the rest is stored (card 6000 falls in the second insert
        // of the first writes sent ahead, so the first one is stored), and the groups of the failed
        // cards are passed over.
        FaultCase{"AStatementTimeoutInACardTrigger",
                  10000,
                  30,
                  3,
                  "CREATE FUNCTION slow_card() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN PERFORM pg_sleep(4); "
                  "RETURN NEW; END $$;"
                  "CREATE TRIGGER slow_card BEFORE INSERT ON carddata FOR EACH ROW WHEN (NEW.cardid IN (6000, "
                  "9500)) EXECUTE FUNCTION slow_card();",
                  Beside::Nothing,
                  {"DepartmentData", "HolderData", "DeviceUnit"},
                  [](const FaultRun& r) {
                      const run::TableTally& cards = tallyOf(r.h, "CardData");
                      EXPECT_EQ(cards.abortError, "");
                      EXPECT_GT(cards.inserted, 0);
                      const std::set<std::string> rejected = rejectedRecordKeys(r.h, "CardData");
                      EXPECT_TRUE(rejected.contains("06000") && rejected.contains("09500"));
                      expectEveryRejectedSays(r.h, "CardData", "canceling statement due to statement timeout");
                  }},
        // The commit of the chunk that holds card 19500 is refused at its end: the records written
        // in that chunk are rejected, those committed before stay, and the run goes on with the next
        // table keys.
        FaultCase{"ACommitRefusedAtItsEnd",
                  20000,
                  30,
                  600,
                  slowJoinedInserts("carddata", "0.3") +
                      "CREATE FUNCTION refuse_card() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN RAISE EXCEPTION "
                      "'card 19500 is refused at commit'; END $$;"
                      "CREATE CONSTRAINT TRIGGER refuse_card AFTER INSERT ON carddata DEFERRABLE INITIALLY DEFERRED "
                      "FOR EACH ROW WHEN (NEW.cardid = 19500) EXECUTE FUNCTION refuse_card();",
                  Beside::Nothing,
                  {"DepartmentData", "HolderData", "DeviceUnit"},
                  [](const FaultRun& r) {
                      const run::TableTally& cards = tallyOf(r.h, "CardData");
                      EXPECT_NE(cards.abortError.find("card 19500 is refused at commit"), std::string::npos)
                          << cards.abortError;
                      EXPECT_GT(cards.inserted, 0) << "no chunk was committed before the refused one";
                      EXPECT_TRUE(rejectedRecordKeys(r.h, "CardData").contains("19500"));
                      expectEveryRejectedSays(r.h, "CardData", "card 19500 is refused at commit");
                      EXPECT_GT(tallyOf(r.h, "CardAppSet").passedOver, 0);
                  },
                  // A commit after every record that sent a statement: chunks of cards are committed
                  // long before card 19500, however fast or loaded the machine.
                  std::make_pair(3600.0, 1)},
        // The server ends the session while card 15000's groups are written: the chunk of writes
        // goes with it, its records are rejected, and what was committed before stays.
        FaultCase{"TheServerEndsTheSession",
                  20000,
                  30,
                  600,
                  slowJoinedInserts("card_appset", "0.15") +
                      "CREATE FUNCTION stall() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN PERFORM "
                      "set_config('application_name', 'stalled', true); PERFORM pg_sleep(30); RETURN NEW; END $$;"
                      "CREATE TRIGGER stall BEFORE INSERT ON card_appset FOR EACH ROW WHEN (NEW.cardid = 15000) "
                      "EXECUTE FUNCTION stall();",
                  Beside::EndTheStalledSession,
                  {"DepartmentData", "HolderData", "CardData", "DeviceUnit"},
                  [](const FaultRun& r) {
                      EXPECT_EQ(r.other.ended, 1);
                      const run::TableTally& groups = tallyOf(r.h, "CardAppSet");
                      EXPECT_NE(groups.abortError.find("lost"), std::string::npos) << groups.abortError;
                      EXPECT_GT(groups.inserted, 0) << "no chunk was committed before the session ended";
                      EXPECT_TRUE(rejectedRecordKeys(r.h, "CardAppSet").contains("15000"));
                      expectEveryRejectedSays(r.h, "CardAppSet", "");
                  },
                  // Chunks of groups are committed long before card 15000, however fast the machine.
                  std::make_pair(3600.0, 1)}),
    [](const ::testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kaven::test
