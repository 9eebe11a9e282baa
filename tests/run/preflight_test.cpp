// The preflight through the driver: its one message in each interface language, rights missing on
// some columns told column by column and on all of them as the table's, and a failed preflight
// that runs no converter and not the closing user pass.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "db/language_texts.h"
#include "odbc/odbc_backend.h"
#include "run/driver.h"
#include "run/run_harness.h"

namespace kaven::test {
namespace {

// What a departments converter of this test declares.
const run::TableUses kDepartments{
    .destination =
        {
            {.table = "depdata", .rights = run::kSelect, .columns = {"depid", "depname", "depdesc"}, .wholeRows = true},
            {.table = "depdata", .rights = run::kInsert | run::kUpdate, .columns = {"depid", "depname", "depdesc"}},
            {.table = "depdata", .rights = run::kDelete, .when = run::UseWhen::DeleteFirst},
        },
    .source = {{.table = "DepartmentData", .columns = {"DepartmentNo", "DepartmentName"}}},
};

// The entry's converter only counts its calls, so a count of 0 proves that a run stopped before
// converting. Its lambda holds `this`: a Converter has to outlive each use of its table.
struct Converter {
    int calls = 0;
    std::vector<run::ConverterEntry> table() {
        return {{"DepartmentData", [this](run::Workspace&) { ++calls; }, &kDepartments}};
    }
};

// Sets the global language to 1 when the scope ends, also on the early return of a failed ASSERT.
// It does not remember the value it found.
class LanguageIndexRestored {
public:
    ~LanguageIndexRestored() { db::LanguageIndex = 1; }
};

TEST(Preflight, ItsOneMessageSpeaksTheInterfaceLanguageAndNothingRuns) {
    struct Case {
        int language;
        std::string text;
    };
    const Case cases[] = {
        {0,
         "Nothing was converted: the run would not find everything it needs. Put the following right, then start "
         "again.\nKAVEN database:\n  DepartmentData, FinishUsers: table depdata: column depdesc: missing\nORNIX4 "
         "source:\n  DepartmentData: table DepartmentData: column DepartmentName: missing"},
        {1,
         "未進行轉換：轉換所需的項目有缺少，請修正以下各項後再開始。\nKAVEN 資料庫：\n  DepartmentData, "
         "FinishUsers：資料表 depdata：欄位 depdesc：不存在\nORNIX4 來源資料庫：\n  DepartmentData：資料表 "
         "DepartmentData：欄位 DepartmentName：不存在"},
        {2,
         "未进行转换：转换所需的项目有缺少，请修正以下各项后再开始。\nKAVEN 数据库：\n  DepartmentData, "
         "FinishUsers：数据表 depdata：字段 depdesc：不存在\nORNIX4 来源数据库：\n  DepartmentData：数据表 "
         "DepartmentData：字段 DepartmentName：不存在"},
    };
    LanguageIndexRestored restore;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.language);
        db::LanguageIndex = c.language;
        RunHarness h;
        h.sourceFrom({"CREATE TABLE DepartmentData (DepartmentNo TEXT)", "INSERT INTO DepartmentData VALUES ('01')"});
        // With DepartmentName left out of the source above, each side now misses one column. Two
        // uses of kDepartments name depdesc, yet the expected text tells it once, with the closing
        // user pass listed beside the converter.
        h.destination.exec("ALTER TABLE depdata RENAME COLUMN depdesc TO description");
        Converter converter;

        run::btnExchangClick(h.ws, converter.table());

        ASSERT_EQ(h.messages.shown.size(), 1u);
        EXPECT_EQ(h.messages.shown[0].text, c.text);
        EXPECT_EQ(h.messages.shown[0].caption, "Wrong Message");
        EXPECT_EQ(h.messages.shown[0].icon, db::MessageIcon::Error);
        EXPECT_EQ(converter.calls, 0);
        EXPECT_FALSE(h.ws.report.finishUsers().ran);
        // A failed preflight is told apart from a failed connection: here both databases were
        // reached.
        EXPECT_TRUE(h.ws.report.preflightFailed());
        EXPECT_FALSE(h.ws.report.connectionFailed());
        EXPECT_EQ(h.progress.created, 0);
        EXPECT_TRUE(h.window.windowEnabled);
        EXPECT_FALSE(h.ws.adoDestination1().connected());
    }
}

TEST(Preflight, ARightMissingOnSomeColumnsIsToldByColumnAndOnAllOfThemByTable) {
    RunHarness h;
    h.sourceFrom({"CREATE TABLE DepartmentData (DepartmentNo TEXT, DepartmentName TEXT)"});
    // PostgreSQL roles belong to the whole server, not to one database, so the process id keeps
    // test processes running side by side from sharing a name.
    const std::string role = "kaven_preflight_" + std::to_string(::getpid());
    TempRole login(h.destination, role, "rights#1");
    // Everything the closing pass needs, and of depdata all but UPDATE on two columns and DELETE.
    h.destination.exec("GRANT SELECT, INSERT ON depdata TO " + role + "; GRANT UPDATE (depid) ON depdata TO " + role +
                       "; GRANT SELECT, UPDATE ON users TO " + role);
    // Connections are told apart by address: the destination logs in as the restricted role, and
    // any other gets a SQLite source with both declared columns, so that no source finding joins
    // the expected ones.
    h.ws.connections.setConnectionOpener([&](data::Connection& connection) {
        if (&connection != &h.ws.adoDestination1()) {
            connection.attach(sqliteSource({"CREATE TABLE DepartmentData (DepartmentNo TEXT, DepartmentName TEXT)"}));
            return;
        }
        std::string text = h.destination.odbcConnectionString();
        // Swaps the login in the connection string, from `UID=` through the first `};` after it,
        // which closes the braced password. In `UID=a;PWD={b};` that `};` stands at 12, so 12 + 2
        // - 0 = 14 characters are replaced. UID and PWD have to stand side by side in this order.
        const std::size_t from = text.find("UID=");
        text.replace(from, text.find("};", from) + 2 - from, "UID=" + role + ";PWD={rights#1};");
        connection.attach(data::openOdbcBackend(text, 5, true, false));
    });
    // The DELETE use of kDepartments is declared for DeleteFirst, so the third finding below
    // depends on this setting.
    h.settings.deleteFirst = true;
    db::LanguageIndex = 0;
    LanguageIndexRestored restore;
    Converter converter;

    run::btnExchangClick(h.ws, converter.table());

    // UPDATE is held on depid alone, so the other two columns are told one by one. DELETE is
    // declared without columns and gives one line for the table.
    EXPECT_EQ(h.ws.report.preflightFindings(),
              (std::vector<std::string>{"DepartmentData: table depdata: column depname: no UPDATE right",
                                        "DepartmentData: table depdata: column depdesc: no UPDATE right",
                                        "DepartmentData: table depdata: no DELETE right"}));
    EXPECT_EQ(converter.calls, 0);

    // With the rights given, the same run passes its preflight and converts.
    h.destination.exec("GRANT UPDATE, DELETE ON depdata TO " + role);
    // Started on the same workspace, so this also shows that the first run's findings do not carry
    // over.
    run::btnExchangClick(h.ws, converter.table());
    EXPECT_FALSE(h.ws.report.preflightFailed()) << testing::PrintToString(h.ws.report.preflightFindings());
    EXPECT_EQ(converter.calls, 1);
    // PostgreSQL refuses to drop a role that still holds rights on a table, so the grants are
    // taken away first.
    h.destination.exec("DROP OWNED BY " + role);
}

}  // namespace
}  // namespace kaven::test
