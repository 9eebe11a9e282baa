// What the command line refuses before it does anything, with exit code 64 and a message that says
// how to write it (a SQL Server name, an option a command does not take), --version, and the
// exit codes of `query` and `test-connection`.
#include <gtest/gtest.h>

#include <string>

#include "cli_test_helpers.h"

namespace kaven::test {
namespace {

TEST(CliUsage, VersionIsTheProjectsVersion) {
    const CommandResult result = runCli("--version");
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out, std::string("kaven-migrate-cli ") + KAVEN_PROJECT_VERSION + "\n");
}

// A SQL Server name that cannot be meant, and --destination where it means nothing, are usage
// errors: nothing is opened, nothing falls back to the Access file.
TEST(CliUsage, ServerNamesAndOptionsThatCannotBeMeantExitWith64) {
    TempOdbcIni ini;
    struct Case {
        std::string arguments;
        std::string environment;
        std::string message;  // in standard error
    };
    const std::string pelmor = "--source pelmor40 --sql-server ";
    const Case cases[] = {
        {"test-connection " + pelmor + "'127.0.0.1,notaport'", "",
         "\"notaport\" is not a port number: a SQL Server port is a number from 1 to 65535, written after a comma "
         "(host,port)."},
        {"run " + pelmor + "'127.0.0.1,99999'", "", "\"99999\" is not a port number"},
        {"run " + pelmor + "',1433'", "", "\",1433\" names no SQL Server host"},
        {"test-connection " + pelmor + "''", "", "No SQL Server is given: write the server's name or address"},
        {"test-connection " + pelmor + "127.0.0.1:1433", "",
         "A SQL Server port is written after a comma, not a colon: 127.0.0.1,1433"},
        {"query --sql 'SELECT 1' " + pelmor + "127.0.0.1:1433", "LANG=zh_TW.UTF-8",
         "SQL Server 的連接埠要寫在逗號後，而不是冒號後：127.0.0.1,1433"},
        {"run " + pelmor + "db.example.com:1500 --language zh-CN", "",
         "SQL Server 的端口要写在逗号后，而不是冒号后：db.example.com,1500"},
        {"run --destination", "", "--destination"},
        {"test-connection --destination", "", "--destination"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        const CommandResult result = runCli(c.arguments, c.environment);
        EXPECT_EQ(result.exitCode, 64) << result.out << result.err;
        EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
        EXPECT_EQ(result.out.find("Connect"), std::string::npos) << result.out;
        EXPECT_EQ(result.err.find("Connect"), std::string::npos) << result.err;
    }
}

// query: 0 printed, 1 the statement failed, 2 the connection failed; test-connection: 2 for a
// server that was not found, with what was tried.
TEST(CliUsage, QueryAndTestConnectionExitCodes) {
    KAVEN_REQUIRE_FIXTURES();
    TempOdbcIni ini;
    struct Case {
        std::string arguments;
        int exitCode;
        std::string inError;
    };
    const std::string sample = "--access " + shellWord(fixture("ornix4_sample.mdb"));
    const Case cases[] = {
        {"query " + sample + " --sql 'SELECT COUNT(*) AS n FROM DepartmentData'", 0, ""},
        {"query " + sample + " --sql 'SELECT nothing FROM NoSuchTable'", 1, "kaven-migrate-cli: "},
        {"query --access " + shellWord(fixture("no_such.mdb")) + " --sql 'SELECT 1'", 2,
         "kaven-migrate-cli: connection failed: "},
        {"test-connection --source pelmor40 --sql-server nohost.invalid --sql-user sa", 2,
         "  The SQL Server host \"nohost.invalid\" was not found: this computer cannot resolve that name."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        const CommandResult result = runCli(c.arguments, "KAVEN_SQL_PASSWORD=SQL");
        EXPECT_EQ(result.exitCode, c.exitCode) << result.out << result.err;
        EXPECT_NE(result.err.find(c.inError), std::string::npos) << result.err;
    }
}

}  // namespace
}  // namespace kaven::test
