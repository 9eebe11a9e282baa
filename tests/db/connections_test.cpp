// The connection test: every failure gives exactly its message, restores the window, leaves
// ConnectionsReady false and tries nothing after; a success opens and binds everything.
#include "db/connections.h"
#include "core/connection_string.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>

#include "connect/query.h"
#include "core/errors.h"
#include "db/connection_strings.h"
#include "db_test_helpers.h"
#include "support/tds_peer.h"
#include "support/test_support.h"

namespace kaven::db {
namespace {

using test::TempRole;

using test::closedPort;
using test::ShownMessage;
using test::SilentListener;

// Stands in for an SQL Server's "master" catalogue: answers the existence check from a list of
// database names and records what it was asked.
class FakeCatalogue : public data::Backend {
public:
    // The list of databases is a copy, but the two recording lists are references to the caller's,
    // so a test can still read what was asked after the connection has dropped this backend.
    FakeCatalogue(std::vector<std::string> databases, std::vector<std::string>& statements,
                  std::vector<data::Value>& params)
        : databases_(std::move(databases)), statements_(statements), params_(params) {}
    data::ResultSet select(const std::string& sql, const std::vector<data::Value>& params) override {
        statements_.push_back(sql);
        // Parameters are appended, not replaced, so a second statement sent by mistake would
        // lengthen both lists and fail the comparison in the tests.
        params_.insert(params_.end(), params.begin(), params.end());
        data::ResultSet result;
        result.columns = {{"name", data::FieldType::Text}};
        // A row comes back only for an exact match with the first parameter. With "PELMOR" asked
        // and "PELMOR_OLD" listed the result is empty, and so it is when no parameter was bound.
        for (const std::string& database : databases_)
            if (!params.empty() && params.front().asText() == database)
                result.rows.push_back({data::Value::text(database)});
        return result;
    }
    std::int64_t execute(const std::string&, const std::vector<data::Value>&) override { return 0; }

private:
    std::vector<std::string> databases_;
    std::vector<std::string>& statements_;
    std::vector<data::Value>& params_;
};

// One call of the opener: the connection's name and the provider read from its string.
struct Attempt {
    std::string connection;
    std::string provider;
    // Lets whole lists of attempts be compared with EXPECT_EQ, which checks their number and order
    // as well.
    bool operator==(const Attempt&) const = default;
};

// One window: settings, recording fakes, and an opener that records every connection attempt.
// SQL Server connections meet the fake catalogue (there is no SQL Server here) unless
// `realSqlServer` is set; everything else is opened for real.
class Window {
public:
    explicit Window(DataSourceTarget destination = {})
        : connections(settings, messages, window, std::move(destination)) {
        // A working password from the start, so a test that is not about the destination login
        // need not set one.
        settings.webPassword = test::pgPassword();
        // The opener captures this window's address, so a Window has to stay where it was built
        // and must not be copied or moved.
        connections.setConnectionOpener([this](data::Connection& connection) {
            auto pairs = data::parseConnectionString(connection.connectionString());
            std::string provider = data::connectionStringValue(pairs, "Provider");
            // Recorded before anything is opened, so an attempt that then throws is in the list
            // too.
            attempts.push_back({connection.name(), provider});
            if (provider == "SQLOLEDB.1" && !realSqlServer) {
                // The string decides the role. A connection to master gets the list of databases
                // for the existence check; one to any other catalogue gets an empty list, so its
                // selects return no rows.
                if (data::connectionStringValue(pairs, "Initial Catalog") == "master")
                    connection.attach(
                        std::make_unique<FakeCatalogue>(serverDatabases, catalogueStatements, catalogueParams));
                else
                    connection.attach(std::make_unique<FakeCatalogue>(std::vector<std::string>{}, catalogueStatements,
                                                                      catalogueParams));
                return;
            }
            // An error thrown here passes through the opener to the code under test, as it would
            // without a recorder in between.
            connection.open();
        });
    }

    // Settings, messages and window come before connections because members are built in this
    // order and the constructor hands all three to it. Tests change settings after construction
    // and expect the next click to see the change.
    Settings settings;
    test::RecordingMessages messages;
    test::RecordingWindow window;
    Connections connections;
    std::vector<Attempt> attempts;
    bool realSqlServer = false;
    // Copied into the catalogue at the moment of the attempt, so a test must fill it before it
    // clicks.
    std::vector<std::string> serverDatabases;
    std::vector<std::string> catalogueStatements;
    std::vector<data::Value> catalogueParams;
};

// Chooses the first group. The second group's settings stay as they are, since they play no part
// while ornix4 is on.
void useOrnix4(Settings& settings, const std::string& file, const std::string& password = "") {
    settings.ornix4 = true;
    settings.accessPath01 = test::fixture(file);
    settings.accessPassword01 = password;
}

// Both switches are needed: ornix4 off selects the second group, access02 off selects SQL Server
// within it. The kind of login is left alone, so integrated security applies unless the test
// clears winSec02.
void useSqlServer(Settings& settings, const std::string& server, const std::string& database) {
    settings.ornix4 = false;
    settings.access02 = false;
    settings.sqlServer02 = server;
    settings.sqlDatabase02 = database;
}

// The state every failed test must leave: one error message with a detail, the ready flag down,
// both connections closed, exactly the listed attempts, and the settings switched off and on
// again.
void expectFailed(const Window& w, const std::string& text, const std::vector<Attempt>& attempts) {
    // Exactly one message must exist before front() is used on the list.
    ASSERT_EQ(w.messages.shown.size(), 1u);
    const ShownMessage& shown = w.messages.shown.front();
    EXPECT_EQ(shown.text, text);
    EXPECT_EQ(shown.caption, "Wrong Message");
    EXPECT_EQ(shown.icon, MessageIcon::Error);
    EXPECT_FALSE(shown.detail.empty());
    EXPECT_FALSE(w.connections.ConnectionsReady);
    EXPECT_FALSE(w.connections.adoSource.connected());
    EXPECT_FALSE(w.connections.adoDestination1.connected());
    // The full list is compared, so an attempt made after the failing one is caught.
    EXPECT_EQ(w.attempts, attempts);
    // A success adds "first row" after these two events; a failure must stop before it.
    EXPECT_EQ(w.window.events, (std::vector<std::string>{"settings off", "settings on"}));
}

TEST(ConnectionTest, SourceFailuresShowTheirGroupsMessageAndTryNothingAfter) {
    KAVEN_REQUIRE_FIXTURES();
    test::TempOdbcIni ini;
    test::LanguageScope english(0);
    struct Case {
        const char* name;
        // A plain function pointer is enough because the lambdas below capture nothing; the
        // settings they change come in as the argument.
        void (*setUp)(Settings&);
        std::string text;
        std::vector<Attempt> attempts;
    };
    // Every case lists a single attempt: once the source fails, the destination must not be tried,
    // although its password would work.
    const Case cases[] = {
        {"missing ORNIX4 file",
         [](Settings& s) { useOrnix4(s, "no_such_file.mdb"); },
         "ORNIX4 DataBase Connect Error!!",
         {{"adoSource", "Microsoft.Jet.OLEDB.4.0"}}},
        {"wrong ORNIX4 password",
         [](Settings& s) { useOrnix4(s, "ornix4_sample_pw.mdb", "wrong"); },
         "ORNIX4 DataBase Connect Error!!",
         {{"adoSource", "Microsoft.Jet.OLEDB.4.0"}}},
        // The file's password is "secret": a blank around it makes another password.
        {"ORNIX4 password with a blank before it",
         [](Settings& s) { useOrnix4(s, "ornix4_sample_pw.mdb", " secret"); },
         "ORNIX4 DataBase Connect Error!!",
         {{"adoSource", "Microsoft.Jet.OLEDB.4.0"}}},
        {"ORNIX4 password with a blank after it",
         [](Settings& s) { useOrnix4(s, "ornix4_sample_pw.mdb", "secret "); },
         "ORNIX4 DataBase Connect Error!!",
         {{"adoSource", "Microsoft.Jet.OLEDB.4.0"}}},
        {"missing PELMOR-40 file",
         [](Settings& s) {
             // Turning ornix4 off is enough here, because access02 is still on by default and the
             // second group then reads its Access file.
             s.ornix4 = false;
             s.accessPath02 = test::fixture("no_such_pelmor.mdb");
         },
         "PELMOR40 DataBase Connect Error!!",
         {{"adoSource", "Microsoft.Jet.OLEDB.4.0"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new window for each case, so messages, attempts and events start empty and the counts
        // hold.
        Window w;
        c.setUp(w.settings);
        w.connections.btnTestMSSQLClick();
        expectFailed(w, c.text, c.attempts);
    }
}

TEST(ConnectionTest, UnreachableSqlServerFailsWithinSeconds) {
    test::TempOdbcIni ini;
    test::LanguageScope traditional(1);
    SilentListener silent;
    struct Case {
        const char* name;
        std::string server;
    };
    // The two ways of being unreachable differ: a closed port on this machine is refused at once,
    // while a listener that stays silent would hold the login until its timeout.
    const Case cases[] = {
        {"closed port", "127.0.0.1," + std::to_string(closedPort())},
        {"silent listener", "127.0.0.1," + std::to_string(silent.port())},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Window w;
        // Keeps the fake catalogue out, so the SQL Server provider opens a real connection to the
        // given port.
        w.realSqlServer = true;
        useSqlServer(w.settings, c.server, "PELMOR");
        // A steady clock, so a change of the system time during the wait cannot distort the
        // measured seconds.
        auto started = std::chrono::steady_clock::now();
        w.connections.btnTestMSSQLClick();
        auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        // Only the existence check appears: when it cannot connect, neither the source nor the
        // destination is tried.
        expectFailed(w, "PELMOR40 資料庫連線錯誤!!", {{"adqTest", "SQLOLEDB.1"}});
        // A hang guard, not a speed measure: the login timeout must end the attempt.
        EXPECT_LT(seconds, 4.0 * kLoginTimeoutSeconds);
        // The string still names master, not PELMOR, because the test ended before the source
        // string replaced the one for the check.
        EXPECT_EQ(w.connections.SourceConnectionString02,
                  "Provider=SQLOLEDB.1;Integrated Security=SSPI;Persist Security Info=False;Initial Catalog=master;"
                  "Data Source=" +
                      c.server);
    }
}

// There is no SQL Server here: the catalogue is a stand-in that answers the check's statement.
TEST(ConnectionTest, MissingSqlServerDatabaseShowsNotFoundAndOpensNoSource) {
    test::TempOdbcIni ini;
    struct Case {
        int language;
        std::string text;
        std::string detail;
    };
    const Case cases[] = {{0, "DataBase Doesn't Exist!! (PELMOR40)", "the server has no database named \"PELMOR\""},
                          {1, "資料庫不存在!! (PELMOR40)", "伺服器上沒有名為「PELMOR」的資料庫"},
                          {2, "资料库不存在!! (PELMOR40)", "服务器上没有名为“PELMOR”的数据库"}};
    for (const Case& c : cases) {
        test::LanguageScope language(c.language);
        Window w;
        // The similar name PELMOR_OLD makes sure that a partial match is not taken for the wanted
        // database.
        w.serverDatabases = {"master", "PELMOR_OLD"};
        // Blanks and a tab are put at the ends of the server, database and user name to show where
        // they are trimmed. Those in the password must stay.
        useSqlServer(w.settings, " sqlhost", " PELMOR ");
        // Integrated security would leave the user name and password out of the string, so it is
        // switched off to see how both are written.
        w.settings.winSec02 = false;
        w.settings.sqlUser02 = " sa\t";
        w.settings.sqlPassword02 = " pw ";
        w.connections.btnTestMSSQLClick();
        ASSERT_EQ(w.messages.shown.size(), 1u);
        EXPECT_EQ(w.messages.shown[0].text, c.text);
        EXPECT_EQ(w.messages.shown[0].detail, c.detail);
        EXPECT_EQ(w.messages.shown[0].caption, "Wrong Message");
        EXPECT_EQ(w.messages.shown[0].icon, MessageIcon::Error);
        EXPECT_FALSE(w.connections.ConnectionsReady);
        // The connection to the catalogue succeeds here; it is the empty answer that stops the
        // test before adoSource is opened.
        EXPECT_EQ(w.attempts, (std::vector<Attempt>{{"adqTest", "SQLOLEDB.1"}}));
        // The name travels as a bound value, trimmed; the statement text never carries it.
        EXPECT_EQ(w.catalogueStatements,
                  (std::vector<std::string>{"SELECT name FROM master.dbo.sysdatabases WHERE name = ?"}));
        EXPECT_EQ(w.catalogueParams, (std::vector<data::Value>{data::Value::text("PELMOR")}));
        // The existence-check string stays when the check fails. The server, the user name and the
        // database lose the blanks at their ends, in the settings too; the password keeps them.
        EXPECT_EQ(w.connections.SourceConnectionString02,
                  "Provider=SQLOLEDB.1;Password=\" pw \";Persist Security Info=True;User ID=sa;Initial Catalog=master;"
                  "Data Source=sqlhost");
        EXPECT_EQ(w.settings.sqlServer02, "sqlhost");
        EXPECT_EQ(w.settings.sqlUser02, "sa");
        EXPECT_EQ(w.settings.sqlDatabase02, "PELMOR");
        EXPECT_EQ(w.settings.sqlPassword02, " pw ");
        EXPECT_EQ(w.window.events, (std::vector<std::string>{"settings off", "settings on"}));
    }
}

TEST(ConnectionTest, ExistingSqlServerDatabaseOpensTheSourceOnIt) {
    test::TempOdbcIni ini;
    Window w;
    // The same setup as in the failing case above, but now the exact name is in the list, so the
    // check returns a row and the test goes on.
    w.serverDatabases = {"master", "PELMOR"};
    useSqlServer(w.settings, "sqlhost\\SQLEXPRESS", "PELMOR");
    w.connections.btnTestMSSQLClick();
    EXPECT_TRUE(w.connections.ConnectionsReady);
    // The order is fixed: first the check on master, then the source on the database it found,
    // then the destination.
    EXPECT_EQ(w.attempts,
              (std::vector<Attempt>{
                  {"adqTest", "SQLOLEDB.1"}, {"adoSource", "SQLOLEDB.1"}, {"adoDestination1", "MSDASQL.1"}}));
    // After the check succeeds, the string for master is replaced by one for the database itself,
    // and the source is opened with that.
    EXPECT_EQ(w.connections.SourceConnectionString02,
              "Provider=SQLOLEDB.1;Integrated Security=SSPI;Persist Security Info=False;Initial Catalog=PELMOR;"
              "Data Source=sqlhost\\SQLEXPRESS");
    EXPECT_EQ(w.connections.adoSource.connectionString(), w.connections.SourceConnectionString02);
    // The connection used for the check is closed again and does not stay open beside the source.
    EXPECT_FALSE(w.connections.adqTestConnection.connected());
}

TEST(ConnectionTest, DestinationFailuresShowTheKavenMessage) {
    KAVEN_REQUIRE_FIXTURES();
    test::TempOdbcIni ini;
    test::LanguageScope simplified(2);
    struct Case {
        const char* name;
        DataSourceTarget target;
        std::string user;
        std::string password;
    };
    // Empty braces take the default target. The process number in the missing database's name
    // keeps it from matching one that exists. The last user name holds a line break, which in an
    // ini file would start a new key of its own.
    const Case cases[] = {
        {"wrong password", {}, "postgres", "not-the-password"},
        {"no such user", {}, "kaven_nobody", test::pgPassword()},
        {"database missing",
         {"TELVA_KAVEN", "127.0.0.1", "5432", "kaven_missing_" + std::to_string(getpid())},
         "postgres",
         test::pgPassword()},
        {"server not running",
         {"TELVA_KAVEN", "127.0.0.1", std::to_string(closedPort()), "v7"},
         "postgres",
         test::pgPassword()},
        {"user name refused by the registration", {}, "postgres\nDriver=/tmp/evil.so", test::pgPassword()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Window w(c.target);
        useOrnix4(w.settings, "ornix4_sample.mdb");
        w.settings.webUser = c.user;
        w.settings.webPassword = c.password;
        w.connections.btnTestMSSQLClick();
        // The source opened before the destination failed, so both attempts are listed, and the
        // helper's check that adoSource is closed shows that the failure undoes it.
        expectFailed(w, "KAVEN 资料库连线错误!!",
                     {{"adoSource", "Microsoft.Jet.OLEDB.4.0"}, {"adoDestination1", "MSDASQL.1"}});
        // Neither a wrong nor a correct password may be repeated in the detail shown to the user.
        EXPECT_EQ(w.messages.shown[0].detail.find(c.password), std::string::npos) << w.messages.shown[0].detail;
    }
}

TEST(ConnectionTest, SuccessOpensEverythingAndAnnouncesInTheCurrentLanguage) {
    KAVEN_REQUIRE_FIXTURES();
    test::TempOdbcIni ini;
    struct Case {
        int language;
        std::string text;
        std::string caption;
    };
    // The texts are compared to the last character: the Simplified Chinese one ends with one
    // exclamation mark, the other two with two.
    const Case cases[] = {{0, "DataBase Connect OK!!", "System Message"},
                          {1, "資料庫連線正確!!", "系統訊息"},
                          {2, "资料库连线正确!", "系统讯息"}};
    for (const Case& c : cases) {
        test::LanguageScope language(c.language);
        Window w;
        useOrnix4(w.settings, "ornix4_sample_pw.mdb", "secret");
        w.settings.webUser = "postgres";
        w.settings.webPassword = test::pgPassword();
        w.connections.btnTestMSSQLClick();
        ASSERT_EQ(w.messages.shown.size(), 1u);
        EXPECT_EQ(w.messages.shown[0].text, c.text);
        EXPECT_EQ(w.messages.shown[0].caption, c.caption);
        EXPECT_EQ(w.messages.shown[0].icon, MessageIcon::None);
        EXPECT_TRUE(w.connections.ConnectionsReady);
        // The flag was up before the click and must still be up after an announced success.
        EXPECT_TRUE(w.connections.AnnounceConnectOk);
        EXPECT_TRUE(w.connections.adoSource.connected());
        EXPECT_TRUE(w.connections.adoDestination1.connected());
        // Compared by address: the insert query has to use this very connection object, not
        // another one to the same database.
        EXPECT_EQ(w.connections.adqInsert.connection(), &w.connections.adoDestination1);
        // "first row" comes last, after the settings are switched on again, and marks a success.
        EXPECT_EQ(w.window.events, (std::vector<std::string>{"settings off", "settings on", "first row"}));
        // The user name and password are used as typed, never changed.
        EXPECT_EQ(w.settings.webUser, "postgres");
        EXPECT_EQ(w.settings.webPassword, test::pgPassword());
        // The first group has its own string, SourceConnectionString01; the SQL Server tests look
        // at SourceConnectionString02.
        EXPECT_EQ(w.connections.SourceConnectionString01,
                  accessConnectionString(test::fixture("ornix4_sample_pw.mdb"), "secret"));

        // Both connections really answer.
        data::Query source;
        // An open flag alone proves little, so a query is run on each side: the fixture's
        // HolderData has 14 rows, and the destination has to name v7 as its database.
        source.setConnection(w.connections.adoSource);
        source.setSql("SELECT COUNT(*) AS n FROM HolderData");
        source.open();
        EXPECT_EQ(source.fieldByName("n").asInteger(), 14);
        data::Query destination;
        destination.setConnection(w.connections.adoDestination1);
        destination.setSql("SELECT current_database() AS db");
        destination.open();
        EXPECT_EQ(destination.fieldByName("db").asString(), "v7");
    }
}

TEST(ConnectionTest, WithoutAnnouncementSucceedsSilentlyAndAnnouncesAgainNextTime) {
    KAVEN_REQUIRE_FIXTURES();
    test::TempOdbcIni ini;
    Window w;
    useOrnix4(w.settings, "ornix4_sample.mdb");
    // The flag holds for one click: lowered before it, it suppresses the success message, and the
    // click raises it again so that the next success is announced.
    w.connections.AnnounceConnectOk = false;
    w.connections.btnTestMSSQLClick();
    EXPECT_TRUE(w.connections.ConnectionsReady);
    EXPECT_TRUE(w.messages.shown.empty());
    EXPECT_TRUE(w.connections.AnnounceConnectOk);
}

TEST(ConnectionTest, SecondTestReconnectsFromTheCurrentSettings) {
    KAVEN_REQUIRE_FIXTURES();
    test::TempOdbcIni ini;
    Window w;
    useOrnix4(w.settings, "ornix4_sample.mdb");
    w.connections.btnTestMSSQLClick();
    ASSERT_TRUE(w.connections.ConnectionsReady);

    // Now PELMOR-40 from its Access file: the source is closed and opened on the new file.
    w.settings.ornix4 = false;
    w.settings.accessPath02 = test::fixture("pelmor40_sample.mdb");
    // Cleared so that the comparison below sees the second click alone.
    w.attempts.clear();
    w.connections.btnTestMSSQLClick();
    EXPECT_TRUE(w.connections.ConnectionsReady);
    EXPECT_EQ(w.attempts,
              (std::vector<Attempt>{{"adoSource", "Microsoft.Jet.OLEDB.4.0"}, {"adoDestination1", "MSDASQL.1"}}));
    // The new file's string must have replaced the first one; a source left open from the first
    // click would still carry the old path.
    EXPECT_EQ(w.connections.adoSource.connectionString(),
              accessConnectionString(test::fixture("pelmor40_sample.mdb"), ""));
    data::Query devices;
    devices.setConnection(w.connections.adoSource);
    devices.setSql("SELECT COUNT(*) AS n FROM DeviceUnit");
    devices.open();
    // DeviceUnit is read from the second file, so the count of 8 shows that queries now reach it.
    EXPECT_EQ(devices.fieldByName("n").asInteger(), 8);

    // A third test that fails leaves nothing open and the flag down.
    w.settings.webPassword = "wrong";
    // The source still opens in this third test before the wrong password is met, so finding both
    // connections closed shows that the failure also takes down what had just been opened.
    w.connections.btnTestMSSQLClick();
    EXPECT_FALSE(w.connections.ConnectionsReady);
    EXPECT_FALSE(w.connections.adoSource.connected());
    EXPECT_FALSE(w.connections.adoDestination1.connected());
    // The list still holds the two success messages of the earlier clicks, so the last entry is
    // the one to look at. No language is chosen in this test; the text is the Traditional Chinese
    // one.
    EXPECT_EQ(w.messages.shown.back().text, "KAVEN 資料庫連線錯誤!!");
}

// Asks the PostgreSQL server itself which role the session runs as, so a login under another name
// cannot pass unnoticed. The connection must already be open.
std::string currentUser(data::Connection& connection) {
    data::Query who;
    who.setConnection(connection);
    who.setSql("SELECT current_user AS who");
    who.open();
    return who.fieldByName("who").asString();
}

// The source stands in (the logins are about the destination); the destination opens for real.
void withSourceStandIn(Window& w) {
    // Replaces the opener set by the window's constructor, so attempts are no longer recorded for
    // this window. The lambda holds a reference to the window and must not outlive it.
    w.connections.setConnectionOpener([&w](data::Connection& connection) {
        // Told apart by the connection's name, not its provider, so the kind of source in the
        // settings does not matter.
        if (connection.name() == "adoSource")
            connection.attach(
                std::make_unique<FakeCatalogue>(std::vector<std::string>{}, w.catalogueStatements, w.catalogueParams));
        else
            connection.open();
    });
}

// psqlODBC URL-decodes a bare password ('+' -> blank, "%2B" -> '+') and reads braces only around a
// password: every user name and password PostgreSQL accepts must log in through the connection
// test and the registered data source, and the same password with one character more must not.
TEST(ConnectionTest, EveryUserNameAndPasswordLogsIn) {
    test::TempOdbcIni ini;
    test::LanguageScope english(0);
    test::PgTestDatabase db(false);
    // A data source name of its own, other than the default TELVA_KAVEN, pointing at this test's
    // database.
    const DataSourceTarget target{"KAVEN_LOGINS", "127.0.0.1", "5432", db.name()};
    // Roles belong to the whole PostgreSQL server, not to one database, so the process number
    // keeps test runs side by side from sharing a name.
    const std::string suffix = "_" + std::to_string(getpid());
    struct Case {
        std::string user;
        std::string password;
        std::string typed{};  // the user name as typed, when it differs: blanks at its ends are removed
    };
    std::string longPassword;
    // The 13-character pattern mixes the signs that need care. After 16 rounds it is 208
    // characters long, and the cut below leaves exactly 200.
    while (longPassword.size() < 200)
        longPassword += "ab+%2B};{ \"'=";
    longPassword.resize(200);
    // The first group varies the password under one role name, the second varies the user name.
    // "%2B" and "+" are both listed because decoding the first would give the second. With a
    // suffix of 6 characters, the last name has 57 letters u, 63 in all.
    const std::vector<Case> cases = {
        {"kaven_pw" + suffix, "abc+123"},
        {"kaven_pw" + suffix, "50%off"},
        {"kaven_pw" + suffix, "%2B"},
        {"kaven_pw" + suffix, "+"},
        {"kaven_pw" + suffix, "%"},
        {"kaven_pw" + suffix, "in between"},
        {"kaven_pw" + suffix, " lead"},
        {"kaven_pw" + suffix, "trail "},
        {"kaven_pw" + suffix, "  both  "},
        {"kaven_pw" + suffix, "a;b=c"},
        {"kaven_pw" + suffix, "="},
        {"kaven_pw" + suffix, "{"},
        {"kaven_pw" + suffix, "}"},
        {"kaven_pw" + suffix, "}}"},
        {"kaven_pw" + suffix, "{x};DSN=other"},
        {"kaven_pw" + suffix, "it's"},
        {"kaven_pw" + suffix, "say \"hi\""},
        {"kaven_pw" + suffix, "密碼ü€"},
        {"kaven_pw" + suffix, longPassword},
        {"u+1" + suffix, "pw"},
        {"u%2B" + suffix, "pw"},
        {"a;b=c" + suffix, "pw"},
        {"{x}" + suffix, "pw"},
        {"x}y" + suffix, "pw"},
        {"it's \"q\"" + suffix, "pw"},
        {"使用者ü" + suffix, "pw"},
        {"in between" + suffix, "pw"},
        {"lead" + suffix, "pw", " lead" + suffix},
        {"trail" + suffix, "pw", "trail" + suffix + " \t"},
        {std::string(63 - suffix.size(), 'u') + suffix, "pw"},  // the longest name PostgreSQL keeps
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.user + " / " + c.password);
        // The role lives for one pass of the loop, since the next case often uses the same name
        // with another password.
        TempRole role(db, c.user, c.password);

        Window right(target);
        useOrnix4(right.settings, "ornix4_sample.mdb");
        withSourceStandIn(right);
        // An empty typed name means that it is entered exactly as the role is called; the two
        // cases that differ have blanks or a tab at one end.
        right.settings.webUser = c.typed.empty() ? c.user : c.typed;
        right.settings.webPassword = c.password;
        right.connections.btnTestMSSQLClick();
        // An assertion that ends the test, because the query for the current user below needs an
        // open destination.
        ASSERT_TRUE(right.connections.ConnectionsReady)
            << (right.messages.shown.empty() ? "" : right.messages.shown[0].detail);
        // For the cases with a blank at one end, the role name expected here is the trimmed one,
        // not what was typed.
        EXPECT_EQ(currentUser(right.connections.adoDestination1), c.user);
        // The window shows the user name as it was used.
        EXPECT_EQ(right.settings.webUser, c.user);
        EXPECT_EQ(right.settings.webPassword, c.password);
        right.connections.closeAll();

        Window wrong(target);
        useOrnix4(wrong.settings, "ornix4_sample.mdb");
        withSourceStandIn(wrong);
        wrong.settings.webUser = c.typed.empty() ? c.user : c.typed;
        // The counterpart of the login above: "abc+123" works and "abc+123x" must not. It shows
        // that the server really checks passwords, and for the 200-character one that the last
        // character is not cut off on the way.
        wrong.settings.webPassword = c.password + "x";
        wrong.connections.btnTestMSSQLClick();
        EXPECT_FALSE(wrong.connections.ConnectionsReady);
        ASSERT_EQ(wrong.messages.shown.size(), 1u);
        EXPECT_EQ(wrong.messages.shown[0].text, "KAVEN DataBase Connect Error!!");
    }

    // The data layer hands blanks around a password over exactly, also from a connection string.
    TempRole role(db, "kaven_pw" + suffix, " lead and trail ");
    // Built without a Window, so the string goes straight to the data layer and none of the
    // trimming or quoting of the connection test takes part.
    data::Connection destination("adoDestination1");
    destination.setConnectionString("Provider=MSDASQL.1;Password=\" lead and trail \";User ID=kaven_pw" + suffix +
                                    ";Data Source=KAVEN_LOGINS;Initial Catalog=" + db.name());
    ASSERT_NO_THROW(destination.open());
    EXPECT_EQ(currentUser(destination), "kaven_pw" + suffix);
    destination.close();
    // The same words without the outer blanks are a different password. If the layer trimmed the
    // value, this login would fail to differ from the one above.
    destination.setConnectionString("Provider=MSDASQL.1;Password=\"lead and trail\";User ID=kaven_pw" + suffix +
                                    ";Data Source=KAVEN_LOGINS;Initial Catalog=" + db.name());
    EXPECT_THROW(destination.open(), data::ConnectionError);
}

// The SQL Server login goes through FreeTDS, which cannot read a value holding "};" back: the
// test refuses it with the group's message, names the setting in the detail and sends nothing.
TEST(ConnectionTest, SqlServerValueFreeTdsCannotReadFailsWithoutSendingIt) {
    test::TempOdbcIni ini;
    test::LanguageScope english(0);
    Window w;
    w.realSqlServer = true;
    // Nothing listens on this port, so the test needs no server; the expected detail must come
    // from the refusal of the password and not from a failed connection.
    useSqlServer(w.settings, "127.0.0.1," + std::to_string(closedPort()), "PELMOR");
    w.settings.winSec02 = false;
    w.settings.sqlUser02 = "sa";
    w.settings.sqlPassword02 = "se};cret";
    w.connections.btnTestMSSQLClick();
    // The attempt is listed although nothing is sent: the opener is called first, and the value is
    // refused while the connection is being opened.
    expectFailed(w, "PELMOR40 DataBase Connect Error!!", {{"adqTest", "SQLOLEDB.1"}});
    // The detail names the setting and the two characters that cannot be used, so the user knows
    // what to change.
    EXPECT_NE(w.messages.shown[0].detail.find("SQL Server password contains \"};\""), std::string::npos)
        << w.messages.shown[0].detail;
    // The password itself must stay out of the message, even though it is the reason for the
    // refusal.
    EXPECT_EQ(w.messages.shown[0].detail.find("se};cret"), std::string::npos) << w.messages.shown[0].detail;
}

// A SQL Server connection that fails says what was tried and what to do, in the interface language
// and in the words of SQL Server's own tools; the Kerberos advice comes only from a server that was
// reached. Host names under .invalid are never found, without asking any name server.
TEST(ConnectionTest, SqlServerFailuresSayWhatWasTried) {
    KAVEN_REQUIRE_TDS_PEER();
    test::TempOdbcIni ini;
    test::TdsPeer peer;
    const std::string closed = std::to_string(closedPort());
    // The detail is compared whole, except where driverFollows is set: there the driver's own
    // words come after the text, and only the start is fixed.
    struct Case {
        const char* name;
        int language;
        std::string server;
        std::string user;  // empty: integrated security
        std::string password;
        std::string detail;  // the whole detail, or its start when `driverFollows`
        bool driverFollows = false;
    };
    // The cases go from not finding the host, through a host without an answer and an instance
    // whose port cannot be looked up, to a server that answers. Integrated security appears at
    // several of these stages, but the Kerberos text is expected only with the peer that can be
    // reached.
    const Case cases[] = {
        {"unknown host, integrated security: no Kerberos advice", 0, "nohost.invalid", "", "",
         "The SQL Server host \"nohost.invalid\" was not found: this computer cannot resolve that name. Check the "
         "server name, or give the server's IP address."},
        {"unknown host of an instance", 2, "nohost.invalid\\SQLEXPRESS", "sa", "pw",
         "找不到 SQL Server 主机“nohost.invalid”：这台电脑无法解析此名称。请检查服务器名称，或改填服务器的 IP 地址。"},
        {"closed port", 0, "127.0.0.1," + closed, "sa", "pw",
         "No SQL Server answered on 127.0.0.1, TCP port " + closed +
             ": check that SQL Server runs on that host, that it accepts TCP/IP connections on that port (SQL Server "
             "Configuration Manager), and that no firewall blocks the port."},
        {"closed port, integrated security: no Kerberos advice", 1, "127.0.0.1," + closed, "", "",
         "127.0.0.1 的 TCP 連接埠 " + closed +
             " 沒有 SQL Server 回應：請確認 SQL Server 正在該主機上執行、在此連接埠接受 TCP/IP 連線（SQL Server "
             "組態管理員），且沒有防火牆封鎖此連接埠。"},
        {"named instance without a browser service", 0, "127.0.0.1\\KAVENTEST", "sa", "pw",
         "The SQL Server instance \"KAVENTEST\" on 127.0.0.1 could not be reached: the port of a named instance is "
         "asked of the SQL Server Browser service on UDP port 1434 of that server, which must run and be reachable "
         "through the firewall. Giving the instance's own TCP port instead (127.0.0.1,port) avoids that lookup."},
        {"server reached, integrated security without a ticket", 0, peer.server(), "", "",
         "Integrated security on this system logs in with a Kerberos ticket for the SQL Server: get one with kinit "
         "(for example kinit user@EXAMPLE.COM) before connecting, or give a SQL Server login name and password "
         "instead."},
        {"the same in Simplified Chinese", 2, peer.server(), "", "",
         "在此系统上，Windows 集成验证是以 SQL Server 的 Kerberos 票据登录：连接前请先用 kinit 取得票据（例如 kinit "
         "user@EXAMPLE.COM），或改填 SQL Server 的登录名称与密码。"},
        // A password that is a common word or a letter leaves the server's words whole.
        {"login refused, password SQL", 0, peer.server(), test::TdsPeer::kUser, "SQL",
         "The SQL Server " + peer.server() +
             " refused the login \"kaven\": check the login name and password, and that the server accepts SQL "
             "Server logins. cannot connect: [42000] [FreeTDS][SQL Server]Login failed for user 'kaven'.",
         true},
        {"login refused, password e", 0, peer.server(), test::TdsPeer::kUser, "e",
         "The SQL Server " + peer.server() +
             " refused the login \"kaven\": check the login name and password, and that the server accepts SQL "
             "Server logins. cannot connect: [42000] [FreeTDS][SQL Server]Login failed for user 'kaven'.",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::LanguageScope language(c.language);
        Window w;
        w.realSqlServer = true;
        useSqlServer(w.settings, c.server, "PELMOR");
        // An empty user name in a case stands for integrated security, so the switch follows from
        // it and needs no column of its own.
        w.settings.winSec02 = c.user.empty();
        w.settings.sqlUser02 = c.user;
        w.settings.sqlPassword02 = c.password;
        w.connections.btnTestMSSQLClick();
        ASSERT_EQ(w.messages.shown.size(), 1u);
        const std::string& detail = w.messages.shown[0].detail;
        EXPECT_FALSE(w.connections.ConnectionsReady);
        if (c.driverFollows)
            EXPECT_TRUE(detail.starts_with(c.detail)) << detail;
        else
            EXPECT_EQ(detail, c.detail);
        // No masking marks may appear. Blanking out the password "e" wherever it occurs would
        // break up nearly every word of the server's message.
        EXPECT_EQ(detail.find("***"), std::string::npos) << detail;
        // FreeTDS words some of its errors with this product name, which would mislead a user of
        // SQL Server.
        EXPECT_EQ(detail.find("Adaptive Server"), std::string::npos) << detail;
    }
}

// A server name that cannot be meant is said as such before anything is sent.
TEST(ConnectionTest, SqlServerNameIsCheckedBeforeAnythingIsSent) {
    test::TempOdbcIni ini;
    struct Case {
        int language;
        std::string server;
        std::string detail;
    };
    // One case for each way the name can be wrong: a colon before the port, a port that is not a
    // number, one above 65535, nothing but blanks, no host before the comma, and no instance after
    // the backslash.
    const Case cases[] = {
        {0, "127.0.0.1:1433", "A SQL Server port is written after a comma, not a colon: 127.0.0.1,1433"},
        {1, "127.0.0.1:1433", "SQL Server 的連接埠要寫在逗號後，而不是冒號後：127.0.0.1,1433"},
        {0, "127.0.0.1,notaport",
         "\"notaport\" is not a port number: a SQL Server port is a number from 1 to 65535, written after a comma "
         "(host,port)."},
        {2, "127.0.0.1,99999", "“99999”不是端口号：SQL Server 的端口是 1 到 65535 的数字，写在逗号后（host,port）。"},
        {0, "  ",
         "No SQL Server is given: write the server's name or address, with its port after a comma (host,port) or "
         "its instance after a backslash (host\\instance)."},
        {0, ",1433",
         "\",1433\" names no SQL Server host: the server's name or address comes first (host,port or "
         "host\\instance)."},
        {1, "sqlhost\\", "「sqlhost\\」後面缺少執行個體名稱（host\\instance）。"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.server);
        test::LanguageScope language(c.language);
        Window w;
        // With the fake catalogue out of the way, a name that slipped through the check would go
        // on to the real driver.
        w.realSqlServer = true;
        useSqlServer(w.settings, c.server, "PELMOR");
        w.connections.btnTestMSSQLClick();
        // The attempt list is empty, unlike for the password holding "};": the server name is
        // judged before the opener is called at all. The message is still the group's usual one,
        // in the language of the case.
        expectFailed(w,
                     c.language == 0   ? "PELMOR40 DataBase Connect Error!!"
                     : c.language == 1 ? "PELMOR40 資料庫連線錯誤!!"
                                       : "PELMOR40 资料库连线错误!!",
                     {});
        // The advice is in the detail and quotes what was typed, so the user can see which part to
        // correct.
        EXPECT_EQ(w.messages.shown[0].detail, c.detail);
    }
}

}  // namespace
}  // namespace kaven::db
