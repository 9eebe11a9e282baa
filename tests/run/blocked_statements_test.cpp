// Blocked statements and concurrent runs: the wait limits a run sets on its destination session,
// their defaults, and the text that refuses a second run on a destination. Runs that meet a lock or
// another run are in tests/convert/blocked_department_runs_test.cpp.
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
                        .select("SELECT current_setting('lock_timeout'), current_setting('statement_timeout')", {})
                        .rows;
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0][0].asText(), c.lockTimeout);
        EXPECT_EQ(rows[0][1].asText(), c.statementTimeout);
    }
}

TEST(BlockedStatements, DefaultLimitsAreThirtySecondsForALockAndTenMinutesForAStatement) {
    db::Settings settings;
    EXPECT_EQ(settings.lockTimeoutSeconds, 30);
    EXPECT_EQ(settings.statementTimeoutSeconds, 600);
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
    const int saved = db::LanguageIndex;
    for (const Case& c : cases) {
        db::LanguageIndex = c.language;
        EXPECT_EQ(run::destinationBusyText(), c.text);
    }
    db::LanguageIndex = saved;
}

}  // namespace
}  // namespace kaven::test
