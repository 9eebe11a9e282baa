// Blocked statements and concurrent runs: the wait limits and the name a run sets on its
// destination session, their defaults, which holders of the run lock a run waits for, and the
// text that refuses a second run on a destination. Runs that meet a lock or
// another run are in tests/convert/blocked_department_runs_test.cpp.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/language_texts.h"
#include "run/run_harness.h"
#include "run/run_lock.h"

namespace kaven::test {
namespace {

std::vector<std::string> threeDepartments() {
    return {"CREATE TABLE DepartmentData (DepartmentNo TEXT, DepartmentName TEXT)",
            "INSERT INTO DepartmentData VALUES ('01', 'One'), ('02', 'Two'), ('03', 'Three')"};
}

TEST(BlockedStatements, WaitLimitsAreSetOnTheDestinationSession) {
    struct Case {
        int lockTimeoutSeconds;
        int statementTimeoutSeconds;
        const char* lockTimeout;
        const char* statementTimeout;
    };
    const Case cases[] = {{30, 600, "30s", "10min"}, {0, 0, "0", "0"}, {2, 45, "2s", "45s"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lockTimeout);
        RunHarness h;
        h.sourceFrom(threeDepartments());
        h.settings.lockTimeoutSeconds = c.lockTimeoutSeconds;
        h.settings.statementTimeoutSeconds = c.statementTimeoutSeconds;
        h.ws.connections.btnTestMSSQLClick();
        ASSERT_TRUE(h.ws.connections.ConnectionsReady);
        // Committed with the session: a rollback of the open chunk keeps them.
        h.ws.adoDestination1().backend().rollbackPending();
        auto rows = h.ws.adoDestination1()
                        .backend()
                        .select(
                            "SELECT current_setting('lock_timeout'), current_setting('statement_timeout'), "
                            "current_setting('application_name'), "
                            "current_setting('client_connection_check_interval', true)",
                            {})
                        .rows;
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0][0].asText(), c.lockTimeout);
        EXPECT_EQ(rows[0][1].asText(), c.statementTimeout);
        // A session of this tool shows as one in the server's list of sessions, and the server
        // looks during a long statement whether its client is still there (PostgreSQL 14 on).
        EXPECT_EQ(rows[0][2].asText(), "kaven-migrate");
        EXPECT_EQ(rows[0][3].asText(), "2s");
    }
}

TEST(BlockedStatements, DefaultLimitsAreThirtySecondsForALockAndTenMinutesForAStatement) {
    db::Settings settings;
    EXPECT_EQ(settings.lockTimeoutSeconds, 30);
    EXPECT_EQ(settings.statementTimeoutSeconds, 600);
}

// A TCP connection on this machine's loopback whose client end can be closed while the server's
// end stays open, as a killed client leaves it until the server notices.
class LoopbackConnection {
public:
    LoopbackConnection() {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), length);
        ::listen(listener_, 1);
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        client_ = ::socket(AF_INET, SOCK_STREAM, 0);
        ::connect(client_, reinterpret_cast<sockaddr*>(&address), length);
        server_ = ::accept(listener_, nullptr, nullptr);
        sockaddr_in local{};
        length = sizeof local;
        ::getsockname(client_, reinterpret_cast<sockaddr*>(&local), &length);
        clientPort = ntohs(local.sin_port);
    }
    ~LoopbackConnection() {
        for (int fd : {client_, server_, listener_})
            if (fd >= 0) ::close(fd);
    }
    void closeClient() {
        ::close(client_);
        client_ = -1;
    }
    int clientPort = 0;

private:
    int listener_ = -1, client_ = -1, server_ = -1;
};

// Which holders of the run lock a run waits for: those that end by themselves within seconds.
TEST(ConcurrentRuns, ARunWaitsOnlyForAHolderThatEndsSoon) {
    LoopbackConnection live, killed;
    killed.closeClient();
    struct Case {
        const char* name;
        const char* application;
        const char* state;
        const char* client;
        int port;
        bool endsSoon;
    };
    const Case cases[] = {
        {"ending, gone from the list of sessions", "", "", "local", 0, true},
        {"a run's session, idle", "kaven-migrate", "idle", "127.0.0.1", live.clientPort, true},
        {"a run's session, idle in its transaction", "kaven-migrate", "idle in transaction", "10.0.0.7", 50000, true},
        {"a run's statement for a client that is there", "kaven-migrate", "active", "127.0.0.1", live.clientPort,
         false},
        {"a run's statement for a killed client", "kaven-migrate", "active", "127.0.0.1", killed.clientPort, true},
        {"a run's statement for a client elsewhere", "kaven-migrate", "active", "10.0.0.7", 50000, false},
        {"another program's idle session", "psql", "idle", "127.0.0.1", killed.clientPort, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const data::ServerSession holder{.processId = 4242,
                                         .application = c.application,
                                         .user = "postgres",
                                         .clientAddress = c.client,
                                         .clientPort = c.port,
                                         .since = "2026-12-15 09:30:00+00",
                                         .state = c.state};
        EXPECT_EQ(run::holderEndsSoon(holder), c.endsSoon);
    }
}

TEST(ConcurrentRuns, RefusalSpeaksTheInterfaceLanguage) {
    struct Case {
        int language;
        const char* text;
    };
    const Case cases[] = {
        {0, "Another conversion run is writing to this KAVEN database. Wait until it has ended, then start again."},
        {1, "另一個轉換作業正在寫入此 KAVEN 資料庫，請等它結束後再開始。"},
        {2, "另一个转换作业正在写入此 KAVEN 数据库，请等它结束后再开始。"},
    };
    // The session that holds the run lock, on a second line.
    const char* heldBy[] = {
        "It is held by the database session of process 4242 (application \"kaven web\", user web, client "
        "10.0.0.7, since 2026-12-15 09:30:00+00).",
        "佔用它的是程序 4242 的資料庫連線（應用程式「kaven web」，使用者 web，用戶端 10.0.0.7，自 2026-12-15 "
        "09:30:00+00 起）。",
        "占用它的是进程 4242 的数据库连接（应用程序“kaven web”，用户 web，客户端 10.0.0.7，自 2026-12-15 "
        "09:30:00+00 起）。",
    };
    const data::ServerSession holder{.processId = 4242,
                                     .application = "kaven web",
                                     .user = "web",
                                     .clientAddress = "10.0.0.7",
                                     .clientPort = 51000,
                                     .since = "2026-12-15 09:30:00+00",
                                     .state = "idle in transaction"};
    const int saved = db::LanguageIndex;
    for (const Case& c : cases) {
        db::LanguageIndex = c.language;
        EXPECT_EQ(run::destinationBusyText(), c.text);
        EXPECT_EQ(run::destinationBusyText(holder), std::string(c.text) + "\n" + heldBy[c.language]);
    }
    db::LanguageIndex = saved;
}

}  // namespace
}  // namespace kaven::test
