// `kaven-migrate-cli` with a PELMOR-40 source on SQL Server, against the TDS emulator through the
// FreeTDS driver: the connection test's outcomes and messages, encryption left to the server, the
// help on integrated security, a dry run that counts as the Access file's does and leaves v7 as it was,
// a date text of an older server that cannot be read, and a run whose preflight finds a table and a
// column missing on the server.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include <nlohmann/json.hpp>

#include "cli_test_helpers.h"
#include "support/tds_peer.h"

namespace kaven::test {
namespace {

std::string sqlServerOptions(const TdsPeer& peer) {
    return "--source pelmor40 --language en --sql-server " + shellWord(peer.server());
}

TEST(SqlServerCommands, TestConnectionOutcomes) {
    KAVEN_REQUIRE_TDS_PEER();
    TempOdbcIni ini;
    TdsPeerOptions options;
    options.password = " p;{a}=+%b ";  // every character a connection string could misread, blanks at its ends
    TdsPeer peer(options);
    const std::string destination = "KAVEN_DB_PASSWORD=" + shellWord(pgPassword()) + " ";
    struct Case {
        const char* name;
        std::string arguments;
        std::string password;  // KAVEN_SQL_PASSWORD
        int exitCode;
        std::string firstLine;  // of standard output on success, of standard error otherwise
        std::string inDetail;   // the second line of standard error holds this
    };
    const std::string failed = "Wrong Message: PELMOR40 DataBase Connect Error!!\n";
    const Case cases[] = {
        {"right password", "--sql-user kaven", options.password, 0, "System Message: DataBase Connect OK!!\n", ""},
        {"password without its blanks", "--sql-user kaven", "p;{a}=+%b", 2, failed, "Login failed for user 'kaven'"},
        {"wrong password", "--sql-user kaven", "Secret#1", 2, failed, "Login failed for user 'kaven'"},
        {"unknown database", "--sql-user kaven --sql-database PELMOR_OLD", options.password, 2,
         "Wrong Message: DataBase Doesn't Exist!! (PELMOR40)\n", "the server has no database named \"PELMOR_OLD\""},
        // A password that is a word or a letter leaves the server's words whole.
        {"wrong password SQL", "--sql-user kaven", "SQL", 2, failed,
         "The SQL Server " + peer.server() +
             " refused the login \"kaven\": check the login name and password, and that the server accepts SQL "
             "Server logins. cannot connect: [42000] [FreeTDS][SQL Server]Login failed for user 'kaven'."},
        {"wrong password e", "--sql-user kaven", "e", 2, failed,
         "cannot connect: [42000] [FreeTDS][SQL Server]Login failed for user 'kaven'.; [08001] [FreeTDS][SQL "
         "Server]Unable to connect to data source"},
        {"integrated security without a Kerberos ticket", "", "", 2, failed,
         "Integrated security on this system logs in with a Kerberos ticket for the SQL Server: get one with "
         "kinit"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CommandResult result =
            runCli("test-connection " + sqlServerOptions(peer) + " " + c.arguments,
                   destination + (c.arguments.empty() ? "" : "KAVEN_SQL_PASSWORD=" + shellWord(c.password)));
        EXPECT_EQ(result.exitCode, c.exitCode) << result.out << result.err;
        const std::string& printed = c.exitCode == 0 ? result.out : result.err;
        ASSERT_TRUE(printed.starts_with(c.firstLine)) << printed;
        if (c.exitCode != 0) {
            const std::string detail = printed.substr(c.firstLine.size());
            EXPECT_TRUE(detail.starts_with("  ")) << printed;
            EXPECT_NE(detail.find(c.inDetail), std::string::npos) << printed;
            // The word on Kerberos belongs to integrated security alone.
            EXPECT_EQ(detail.find("kinit") != std::string::npos, c.arguments.empty()) << printed;
        }
        EXPECT_EQ(result.err.find(options.password), std::string::npos) << result.err;
    }
    // The blanks and braces reached the server as typed: the one login it accepted was the first case.
    const std::string log = peer.log();
    EXPECT_NE(log.find("logged in as 'kaven', database PELMOR"), std::string::npos) << log;
    // Encryption: the driver offers it (a server that forces it gets TLS) and never says it cannot
    // ("encryption 02"); this peer refuses it, so the login goes on in clear.
    EXPECT_NE(log.find("PRELOGIN: client version 090000000000, encryption 00,"), std::string::npos) << log;
    EXPECT_EQ(log.find("encryption 02"), std::string::npos) << log;
}

TEST(SqlServerCommands, HelpSaysHowToReachAServerFromLinux) {
    for (const char* command : {"test-connection", "run"}) {
        SCOPED_TRACE(command);
        const std::string help = runCli(std::string(command) + " --help").out;
        for (const char* words : {"host,port", "host\\instance", "browser service", "Kerberos ticket", "kinit",
                                  "SQL Server login name and password instead"})
            EXPECT_NE(help.find(words), std::string::npos) << words << "\n" << help;
    }
}

nlohmann::json reportOf(const std::string& path) {
    std::ifstream in(path);
    return nlohmann::json::parse(in, nullptr, false);
}

std::string fileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The counts of each converter, without its time.
nlohmann::json countsOf(const nlohmann::json& report) {
    nlohmann::json tables = report["tables"];
    for (auto& table : tables)
        table.erase("seconds");
    return tables;
}

TEST(SqlServerCommands, DryRunCountsAsTheAccessFileAndLeavesV7Unchanged) {
    KAVEN_REQUIRE_FIXTURES();
    KAVEN_REQUIRE_TDS_PEER();
    TempOdbcIni ini;
    TempDir dir;
    TdsPeerOptions options;
    options.columnTypes = {"Timer.TimerStart=TIME", "Timer.TimerEnd=TIME"};
    TdsPeer peer(options);
    const std::string dump =
        "PGPASSWORD=" + shellWord(pgPassword()) +
        " pg_dump -a -h 127.0.0.1 -U postgres v7"
        " | grep -v -E '^.(un)?restrict |setval'";  // a random token per dump; sequences never roll back
    const CommandResult before = runCommand(dump);
    ASSERT_EQ(before.exitCode, 0) << "the test server has no database v7: " << before.err;
    const std::string environment = "KAVEN_DB_PASSWORD=" + shellWord(pgPassword()) +
                                    " KAVEN_SQL_PASSWORD=" + shellWord(peer.password()) + " KAVEN_ACCESS_PASSWORD= ";
    const std::string run = "run --dry-run --today 2026-12-15 --report ";

    const CommandResult fromServer = runCli(
        run + shellWord(dir.file("server.json")) + " " + sqlServerOptions(peer) + " --sql-user kaven", environment);
    const CommandResult fromAccess = runCli(run + shellWord(dir.file("access.json")) + " --source pelmor40 --access " +
                                                shellWord(fixture("pelmor40_sample.mdb")),
                                            environment);

    EXPECT_EQ(fromServer.exitCode, 0) << fromServer.out << fromServer.err;
    EXPECT_EQ(fromAccess.exitCode, 0) << fromAccess.out << fromAccess.err;
    const nlohmann::json server = reportOf(dir.file("server.json"));
    const nlohmann::json access = reportOf(dir.file("access.json"));
    ASSERT_FALSE(server.is_discarded() || access.is_discarded());
    EXPECT_EQ(server["dryRun"], true);
    EXPECT_EQ(server["failedRecords"], 0);
    EXPECT_EQ(server["tables"].size(), 13u);
    EXPECT_EQ(countsOf(server), countsOf(access));
    EXPECT_EQ(server["tables"][5]["tableKey"], "Timer");
    EXPECT_EQ(server["tables"][5]["written"], 8);
    EXPECT_EQ(runCommand(dump).out, before.out);
}

// An older server (TDS 7.2) sends the newer date types as texts, which the run reads; a card whose
// date text cannot be read is a refused record: the run exits 1 and the rejects file names the
// card, the field and the text.
TEST(SqlServerCommands, AnUnreadableDateTextIsARejectedRecord) {
    KAVEN_REQUIRE_TDS_PEER();
    TempOdbcIni ini;
    TempDir dir;
    TdsPeerOptions options;
    options.columnTypes = {"CardData.EffectiveDate=DATETIMEOFFSET", "CardData.ExpireDate=NVARCHAR(40)"};
    options.statements = {
        "UPDATE CardData SET ExpireDate = '2030-13-01 00:00:00.0000000 +08:00' "
        "WHERE CardNo COLLATE BINARY = '00001'"};
    options.maxTds = "7.2";
    TdsPeer peer(options);

    const CommandResult result = runCli(
        "run --dry-run --today 2026-12-15 --tables CardData --report " + shellWord(dir.file("report.json")) +
            " --rejects " + shellWord(dir.file("rejects.tsv")) + " " + sqlServerOptions(peer) + " --sql-user kaven",
        "KAVEN_DB_PASSWORD=" + shellWord(pgPassword()) + " KAVEN_SQL_PASSWORD=" + shellWord(peer.password()));

    EXPECT_EQ(result.exitCode, 1) << result.out << result.err;
    const nlohmann::json report = reportOf(dir.file("report.json"));
    ASSERT_FALSE(report.is_discarded());
    EXPECT_EQ(report["failedRecords"], 1);
    const std::string rejects = fileText(dir.file("rejects.tsv"));
    // The card's own source values stand between its key fields and the reason, the date as the
    // server sent it.
    EXPECT_NE(rejects.find("CardData\tCardNo=00001; CardID=123\t00001\t123\tA0001\t***\t0\t0\t"
                           "2020-01-01 00:00:00.0000000 +08:00\t2030-13-01 00:00:00.0000000 +08:00\t"
                           "field 'ExpireDate': "
                           "'2030-13-01 00:00:00.0000000 +08:00' is not a valid date and time\n"),
              std::string::npos)
        << rejects;
}

// The preflight reads the server's tables as the Access copy's: a table the server does not know
// and a column it lacks end the run before it writes, named in one message.
TEST(SqlServerCommands, AMissingTableOrColumnEndsTheRunInItsPreflight) {
    KAVEN_REQUIRE_TDS_PEER();
    TempOdbcIni ini;
    TdsPeerOptions options;
    options.statements = {"DROP TABLE Timer", "DROP TABLE TimeZone",
                          "CREATE TABLE TimeZone (TimeZoneNo SMALLINT, TimerNo1 SMALLINT, TimerNo2 SMALLINT, "
                          "TimerNo3 SMALLINT)"};
    TdsPeer peer(options);

    const CommandResult result = runCli(
        "run --dry-run --today 2026-12-15 --tables Timer,TimeZone " + sqlServerOptions(peer) + " --sql-user kaven",
        "KAVEN_DB_PASSWORD=" + shellWord(pgPassword()) + " KAVEN_SQL_PASSWORD=" + shellWord(peer.password()));

    EXPECT_EQ(result.exitCode, 2) << result.out << result.err;
    EXPECT_EQ(result.err,
              "Wrong Message: Nothing was converted: the run would not find everything it needs. Put the following "
              "right, then start again.\nPELMOR-40 source:\n  Timer: table Timer: missing\n"
              "  TimeZone: table TimeZone: column Description: missing\n");
}

}  // namespace
}  // namespace kaven::test
