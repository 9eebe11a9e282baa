// Blocked statements and concurrent runs through the real department converter: a delete-first
// that waits on a lock held by a web session gives up at the lock timeout or at once on a cancel
// from another thread, naming the web session; a second run against a destination that a run is
// writing to is refused at once with its message naming that run's session, never interleaved; a
// run lock that a killed run's session still holds is waited for.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "connect/connection.h"
#include "convert/converters.h"
#include "db/language_texts.h"
#include "odbc/odbc.h"
#include "odbc/odbc_backend.h"
#include "run/driver.h"
#include "run/run_harness.h"
#include "run/run_lock.h"

namespace kaven::test {
namespace {

using Clock = std::chrono::steady_clock;

std::vector<std::string> threeDepartments() {
    return {"CREATE TABLE DepartmentData (DepartmentNo TEXT, DepartmentName TEXT)",
            "INSERT INTO DepartmentData VALUES ('01', 'One'), ('02', 'Two'), ('03', 'Three')"};
}

// A session of the live web system on the destination: it locks the departments table in a
// transaction of its own and keeps the lock until it is released or goes away.
class WebSession {
public:
    explicit WebSession(const std::string& odbcConnectionString) : session_(odbcConnectionString, 5) {
        data::odbc::Statement named(session_);
        named.execute("SET application_name = 'kaven web'", {});
        data::odbc::Statement backend(session_);
        backend.execute("SELECT pg_backend_pid()", {});
        pid_ = backend.fetchAll({{"pid", data::FieldType::Integer}}).front().front().rawInteger();
        session_.setAutocommit(false);
        data::odbc::Statement lock(session_);
        lock.execute("LOCK TABLE depdata IN ACCESS EXCLUSIVE MODE", {});
    }
    // How an error of a statement that waited for this session's lock names it.
    std::string namedAs() const { return "process " + std::to_string(pid_) + " (application \"kaven web\""; }
    // Number of sessions waiting for the departments table right now.
    int waitingSessions() {
        data::odbc::Statement count(session_);
        count.execute("SELECT count(*) FROM pg_locks WHERE NOT granted AND relation = 'depdata'::regclass", {});
        auto rows = count.fetchAll({{"count", data::FieldType::Integer}});
        return rows.empty() ? 0 : static_cast<int>(rows.front().front().rawInteger());
    }
    void release() { session_.rollback(); }

private:
    data::odbc::Session session_;
    std::int64_t pid_ = 0;
};

// Cancels the statements in flight once `due` returns true (polled), or after 20 s whatever it
// says, so that a statement that waits for ever cannot hang the test program.
class Canceller {
public:
    Canceller(std::shared_ptr<data::CancelToken> token, std::function<bool()> due) {
        thread_ = std::thread([this, token, due] {
            const auto giveUp = Clock::now() + std::chrono::seconds(20);
            while (!stop_ && Clock::now() < giveUp) {
                if (due && due()) break;
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            if (!stop_) {
                // Cancel: the run's token is marked and interrupts what its sessions run.
                const std::uint64_t before = token->statementsInterrupted();
                token->cancel();
                interrupted = static_cast<int>(token->statementsInterrupted() - before);
            }
        });
    }
    ~Canceller() {
        stop_ = true;
        thread_.join();
    }
    std::atomic<int> interrupted{-1};

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

std::string abortErrorOf(const run::RunReport& report, const std::string& tableKey) {
    for (const run::TableTally& tally : report.tables())
        if (tally.tableKey == tableKey) return tally.abortError;
    return "<no tally of " + tableKey + ">";
}

TEST(BlockedStatements, ACancelledRunDoesNotWaitLongForTheLockedTableInItsClosingPass) {
    RunHarness h;
    h.sourceFrom(threeDepartments());
    h.destination.exec("INSERT INTO depdata VALUES ('77', 'Kept', 'Kept')");
    h.settings.deleteFirst = true;
    h.settings.lockTimeoutSeconds = 60;
    h.tables.selectOnly({"DepartmentData"});
    WebSession web(h.destination.odbcConnectionString());

    // The installer presses Cancel while the delete waits: the flag, then the interrupt.
    std::atomic<bool> pressed{false};
    Canceller canceller(h.ws.cancelToken, [&] {
        if (web.waitingSessions() == 0) return false;
        h.progress.cancel = true;
        pressed = true;
        return true;
    });
    const auto start = Clock::now();
    run::btnExchangClick(h.ws, convert::converterTable());
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();

    ASSERT_TRUE(pressed);
    EXPECT_TRUE(h.ws.report.cancelled());
    EXPECT_NE(abortErrorOf(h.ws.report, "DepartmentData").find("canceling statement due to user request"),
              std::string::npos);
    // The closing pass still ran, but gave up on the departments the web session holds within
    // seconds instead of waiting the minute the lock timeout allows; the cancel meant for the
    // delete did not stop the closing pass's own statement.
    EXPECT_LT(seconds, 15.0);
    EXPECT_TRUE(h.ws.report.finishUsers().ran);
    // A step left undone by the cancel is no failure.
    EXPECT_TRUE(h.ws.report.finishUsers().errors.empty());
    const std::string closing = h.ws.report.toJson()["finishUsers"]["notDoneCancelled"].dump();
    EXPECT_NE(closing.find("canceling statement due to lock timeout"), std::string::npos) << closing;
    web.release();
    EXPECT_EQ(valueOf(h.destination, "SELECT string_agg(depid, ',' ORDER BY depid) FROM depdata"), "77");
}

TEST(BlockedStatements, DeleteFirstWaitingOnAWebSessionEndsAtTheLockTimeoutOrAtOnceOnCancelNamingIt) {
    struct Case {
        const char* name;
        int lockTimeoutSeconds;
        bool cancelWhileWaiting;
        const char* errorText;  // PostgreSQL's text for the interrupted delete
        double atMostSeconds;   // from the start of the run
    };
    const Case cases[] = {
        {"lock timeout", 1, false, "canceling statement due to lock timeout", 6.0},
        {"cancel while waiting", 30, true, "canceling statement due to user request", 6.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunHarness h;
        h.sourceFrom(threeDepartments());
        h.destination.exec("INSERT INTO depdata VALUES ('77', 'Kept', 'Kept')");
        h.settings.deleteFirst = true;
        h.settings.lockTimeoutSeconds = c.lockTimeoutSeconds;
        h.tables.selectOnly({"DepartmentData"});
        WebSession web(h.destination.odbcConnectionString());

        // Without a cancel the canceller still fires after 20 s: a run that waits for ever fails the
        // time check instead of hanging the test.
        // A cancel is what the window's Cancel and the CLI's Ctrl-C do: the flag, then the interrupt.
        Canceller canceller(h.ws.cancelToken, c.cancelWhileWaiting ? std::function<bool()>([&] {
                                if (web.waitingSessions() == 0) return false;
                                h.progress.cancel = true;
                                return true;
                            })
                                                                   : std::function<bool()>());
        const auto start = Clock::now();
        run::btnExchangClick(h.ws, convert::converterTable());
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();

        EXPECT_LT(seconds, c.atMostSeconds);
        // The cancel found the delete running; the timeout case never needed it.
        EXPECT_EQ(canceller.interrupted, c.cancelWhileWaiting ? 1 : -1);
        EXPECT_NE(abortErrorOf(h.ws.report, "DepartmentData").find(c.errorText), std::string::npos)
            << abortErrorOf(h.ws.report, "DepartmentData");
        // The error names the session that holds the lock, so that it can be found and ended.
        EXPECT_NE(abortErrorOf(h.ws.report, "DepartmentData").find("the lock is held by " + web.namedAs()),
                  std::string::npos)
            << abortErrorOf(h.ws.report, "DepartmentData");
        // A delete the cancel interrupted is no failure; one that timed out is.
        EXPECT_EQ(h.ws.report.anyFailed(), !c.cancelWhileWaiting);
        web.release();
        // The delete did not happen and no department was written after it.
        EXPECT_EQ(valueOf(h.destination, "SELECT string_agg(depid, ',' ORDER BY depid) FROM depdata"), "77");
    }
}

// A session that holds the run lock: one a killed run left behind (the server has not ended it
// yet), or one of another program.
class RunLockHolder {
public:
    RunLockHolder(const std::string& odbcConnectionString, const std::string& application)
        : session_(std::make_unique<data::odbc::Session>(odbcConnectionString, 5)) {
        data::odbc::Statement named(*session_);
        named.execute("SET application_name = '" + application + "'", {});
        data::odbc::Statement backend(*session_);
        backend.execute("SELECT pg_backend_pid()", {});
        pid = backend.fetchAll({{"pid", data::FieldType::Integer}}).front().front().rawInteger();
        data::odbc::Statement lock(*session_);
        lock.execute("SELECT pg_advisory_lock(" + std::to_string(run::kRunLockKey) + ")", {});
    }
    void end() { session_.reset(); }
    std::int64_t pid = 0;

private:
    std::unique_ptr<data::odbc::Session> session_;
};

TEST(ConcurrentRuns, ARunLockLeftBehindByARunIsWaitedForAndAnotherHolderIsNamed) {
    struct Case {
        const char* application;
        bool endsAfterTwoSeconds;  // as the server ends a killed client's session once it notices
        bool converts;
    };
    const Case cases[] = {{"kaven-migrate", true, true}, {"kaven web", false, false}};
    const int savedLanguage = db::LanguageIndex;
    db::LanguageIndex = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.application);
        RunHarness h;
        h.sourceFrom(threeDepartments());
        h.tables.selectOnly({"DepartmentData"});
        RunLockHolder holder(h.destination.odbcConnectionString(), c.application);
        std::thread ender([&] {
            if (!c.endsAfterTwoSeconds) return;
            std::this_thread::sleep_for(std::chrono::seconds(2));
            holder.end();
        });
        const auto start = Clock::now();
        run::btnExchangClick(h.ws, convert::converterTable());
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        ender.join();

        ASSERT_EQ(h.messages.shown.size(), 1u);
        const std::string& text = h.messages.shown[0].text;
        if (c.converts) {
            EXPECT_GE(seconds, 1.5);
            EXPECT_EQ(text, "OK!!");
            EXPECT_FALSE(h.ws.report.connectionFailed());
            EXPECT_EQ(valueOf(h.destination, "SELECT string_agg(depid, ',' ORDER BY depid) FROM depdata"), "01,02,03");
        } else {
            EXPECT_LT(seconds, 2.0);
            EXPECT_TRUE(text.starts_with("Another conversion run is writing to this KAVEN database.")) << text;
            EXPECT_NE(text.find("It is held by the database session of process " + std::to_string(holder.pid) +
                                " (application \"kaven web\", user postgres, client 127.0.0.1, since 20"),
                      std::string::npos)
                << text;
            EXPECT_TRUE(h.ws.report.connectionFailed());
            EXPECT_EQ(valueOf(h.destination, "SELECT count(*) FROM depdata"), "0");
        }
    }
    db::LanguageIndex = savedLanguage;
}

TEST(ConcurrentRuns, ASecondRunOnTheSameDestinationIsRefusedAtOnceAndWritesNothing) {
    const int savedLanguage = db::LanguageIndex;
    db::LanguageIndex = 0;
    RunHarness first;
    first.sourceFrom(threeDepartments());
    first.settings.deleteFirst = true;
    first.tables.selectOnly({"DepartmentData"});

    RunHarness second;
    second.sourceFrom({"CREATE TABLE DepartmentData (DepartmentNo TEXT, DepartmentName TEXT)",
                       "INSERT INTO DepartmentData VALUES ('09', 'Second run')"});
    second.tables.selectOnly({"DepartmentData"});
    // The second run's destination is the first run's database.
    const std::string sharedDestination = first.destination.odbcConnectionString();
    second.ws.connections.setConnectionOpener([&](data::Connection& connection) {
        if (&connection == &second.ws.adoDestination1())
            connection.attach(data::openOdbcBackend(sharedDestination, 5, true, false));
        else
            connection.attach(second.openSource());
    });

    // The first run waits in its delete-first on a web session's lock, holding the run lock.
    auto web = std::make_unique<WebSession>(sharedDestination);
    auto firstRun = std::async(std::launch::async, [&] { run::btnExchangClick(first.ws, convert::converterTable()); });
    const auto waitUntil = Clock::now() + std::chrono::seconds(10);
    while (web->waitingSessions() == 0 && Clock::now() < waitUntil)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_GT(web->waitingSessions(), 0) << "the first run never reached its delete";
    // The run lock's key "KAVEN" is kept as its high and low 32 bits, in the lock's database.
    const std::string firstRunSession =
        valueOf(first.destination,
                "SELECT pid FROM pg_locks WHERE locktype = 'advisory' AND granted AND classid = 75 AND objid = "
                "1096172878 AND database = (SELECT oid FROM pg_database WHERE datname = current_database())");

    const auto start = Clock::now();
    run::btnExchangClick(second.ws, convert::converterTable());
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    web->release();
    web.reset();
    firstRun.get();

    EXPECT_LT(seconds, 2.0);
    ASSERT_EQ(second.messages.shown.size(), 1u);
    // The first run's session is named: it runs a statement for a client that is still there.
    EXPECT_EQ(second.messages.shown[0].text.substr(0, second.messages.shown[0].text.find('\n')),
              "Another conversion run is writing to this KAVEN database. Wait until it has ended, then start again.");
    EXPECT_NE(second.messages.shown[0].text.find("It is held by the database session of process " + firstRunSession +
                                                 " (application \"kaven-migrate\", user postgres, client 127.0.0.1"),
              std::string::npos)
        << second.messages.shown[0].text;
    EXPECT_EQ(second.messages.shown[0].caption, "Wrong Message");
    EXPECT_EQ(second.messages.shown[0].icon, db::MessageIcon::Error);
    EXPECT_TRUE(second.ws.report.connectionFailed());
    EXPECT_TRUE(second.ws.report.tables().empty());
    EXPECT_FALSE(second.ws.report.finishUsers().ran);
    // The first run went on alone: its departments, none of the second run's.
    EXPECT_FALSE(first.ws.report.anyFailed());
    EXPECT_EQ(valueOf(first.destination, "SELECT string_agg(depid, ',' ORDER BY depid) FROM depdata"), "01,02,03");

    // The lock ends with the first run's session: a third run is not refused.
    second.messages.shown.clear();
    run::btnExchangClick(second.ws, convert::converterTable());
    EXPECT_FALSE(second.ws.report.connectionFailed());
    ASSERT_EQ(second.messages.shown.size(), 1u);
    EXPECT_EQ(second.messages.shown[0].text, "OK!!");
    EXPECT_EQ(valueOf(first.destination, "SELECT string_agg(depid, ',' ORDER BY depid) FROM depdata"), "01,02,03,09");
    db::LanguageIndex = savedLanguage;
}

}  // namespace
}  // namespace kaven::test
