// `kaven-migrate-cli test-connection`: the connection test's messages, printed; exit 0 when every
// connection opened, 2 otherwise.
#include <gtest/gtest.h>

#include "cli_test_helpers.h"

namespace kaven::test {
namespace {

// The cases set one language setting against another. --language beats the locale, and within the
// locale LC_ALL goes before LC_MESSAGES, which goes before LANG. So LC_ALL=de_DE.UTF-8 hides
// LANG=zh_HK.UTF-8, and German gives the English message, as does a case that names no language
// and no locale.
TEST(TestConnectionCommand, SuccessPrintsTheMessageInTheLanguageOfTheOptionElseOfTheLocale) {
    KAVEN_REQUIRE_FIXTURES();
    TempOdbcIni ini;
    struct Case {
        std::string language;
        std::string locale;
        std::string line;
    };
    const Case cases[] = {{"", "", "System Message: DataBase Connect OK!!\n"},
                          {"", "LANG=zh_TW.UTF-8", "系統訊息: 資料庫連線正確!!\n"},
                          {"", "LANG=en_US.UTF-8 LC_MESSAGES=zh_CN.UTF-8", "系统讯息: 资料库连线正确!\n"},
                          {"", "LC_ALL=de_DE.UTF-8 LANG=zh_HK.UTF-8", "System Message: DataBase Connect OK!!\n"},
                          {"--language en", "LC_ALL=zh_TW.UTF-8", "System Message: DataBase Connect OK!!\n"},
                          {"--language zh-TW", "", "系統訊息: 資料庫連線正確!!\n"},
                          {"--language zh-CN", "LANG=zh_TW.UTF-8", "系统讯息: 资料库连线正确!\n"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.language + " " + c.locale);
        CommandResult result =
            runCli("test-connection --access " + shellWord(fixture("ornix4_sample_pw.mdb")) + " " + c.language,
                   "KAVEN_ACCESS_PASSWORD=secret KAVEN_DB_PASSWORD=" + shellWord(pgPassword()) + " " + c.locale);
        EXPECT_EQ(result.exitCode, 0) << result.err;
        EXPECT_EQ(result.out, c.line);
    }
    // The runs above share one data source file, so this shows that the test registers the
    // destination there, pointed at database v7, and not just that it prints success.
    EXPECT_NE(ini.contents().find("Database=v7"), std::string::npos);
}

TEST(TestConnectionCommand, FailuresPrintTheMessageAndTheDetailAndExitWithTwo) {
    KAVEN_REQUIRE_FIXTURES();
    TempOdbcIni ini;
    struct Case {
        const char* name;
        std::string arguments;
        std::string environment;
        std::string firstLine;
    };
    // The first and third cases use hunter22 as the wrong password, so the search for it below can
    // catch a password that leaks into the message. The second has no --language: its Traditional
    // Chinese text comes from the zh_HK locale.
    const Case cases[] = {
        {"wrong Access password", "--access " + shellWord(fixture("ornix4_sample_pw.mdb")) + " --language en",
         "KAVEN_ACCESS_PASSWORD=hunter22", "Wrong Message: ORNIX4 DataBase Connect Error!!\n"},
        {"SQL Server closed port", "--source pelmor40 --sql-server 127.0.0.1,1", "LANG=zh_HK.UTF-8",
         "Wrong Message: PELMOR40 資料庫連線錯誤!!\n"},
        {"wrong destination password", "--access " + shellWord(fixture("ornix4_sample.mdb")) + " --language zh-CN",
         "KAVEN_DB_PASSWORD=hunter22", "Wrong Message: KAVEN 资料库连线错误!!\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CommandResult result = runCli("test-connection " + c.arguments, c.environment);
        EXPECT_EQ(result.exitCode, 2);
        // On failure everything goes to standard error. A script that reads standard output must
        // not find half a message there.
        EXPECT_EQ(result.out, "");
        ASSERT_TRUE(result.err.starts_with(c.firstLine)) << result.err;
        // The detail is indented by two blanks, so more than two characters past the first line
        // means that it has some text of its own.
        EXPECT_GT(result.err.size(), c.firstLine.size() + 2) << "the detail is missing";
        EXPECT_EQ(result.err.find("hunter22"), std::string::npos) << result.err;
    }
}

// A source of the other product opens, and the test says so: its message stays the success
// message, the finding follows as its detail, and the exit code is that of a failed test.
TEST(TestConnectionCommand, ASourceOfTheOtherProductIsToldBesideTheSuccessAndExitsWithTwo) {
    KAVEN_REQUIRE_FIXTURES();
    TempOdbcIni ini;
    struct Case {
        std::string arguments;
        int exitCode;
        std::string out;
    };
    // Both mismatches are tried, each product's sample opened as the other, and then a matching
    // pair that must exit 0 with the bare message. The finding is expected on standard output,
    // after the success line, so a caller has to look at the exit code and not at the first line
    // alone.
    const Case cases[] = {
        {"--access " + shellWord(fixture("pelmor40_sample.mdb")) + " --language en", 2,
         "System Message: DataBase Connect OK!!\n  The source has the tables of PELMOR-40, not of ORNIX4: choose "
         "PELMOR-40 as the source (in the window the button \"PELMOR-40\", on the command line --source "
         "pelmor40).\n"},
        {"--source pelmor40 --access " + shellWord(fixture("ornix4_sample.mdb")) + " --language zh-TW", 2,
         "系統訊息: 資料庫連線正確!!\n  來源資料庫的資料表屬於 ORNIX4，而不是 PELMOR-40：請選擇 ORNIX4 "
         "作為來源（視窗中的"
         "「ORNIX4 or ORNIX4-NET or W614.27」選項，命令列的 --source ornix4）。\n"},
        {"--source pelmor40 --access " + shellWord(fixture("pelmor40_sample.mdb")) + " --language en", 0,
         "System Message: DataBase Connect OK!!\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        CommandResult result = runCli("test-connection " + c.arguments, "KAVEN_DB_PASSWORD=" + shellWord(pgPassword()));
        EXPECT_EQ(result.exitCode, c.exitCode) << result.err;
        EXPECT_EQ(result.out, c.out);
    }
}

// A data source file that cannot be written is named, with the reason, where the driver manager
// would only say that the data source is not there.
TEST(TestConnectionCommand, AnUnwritableDataSourceFileIsNamedWithItsReason) {
    KAVEN_REQUIRE_FIXTURES();
    TempDir dir;
    // The folder is never created, so opening the file for writing fails with the system's "No
    // such file or directory". The data source is the destination's, which is why the first line
    // names KAVEN although the Access source is readable.
    const std::string file = dir.file("missing-folder/odbc.ini");
    CommandResult result = runCli("test-connection --language en --access " + shellWord(fixture("ornix4_sample.mdb")),
                                  "ODBCINI=" + shellWord(file) + " KAVEN_DB_PASSWORD=" + shellWord(pgPassword()));
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_EQ(result.err, "Wrong Message: KAVEN DataBase Connect Error!!\n  ODBC data source file " + file +
                              ": cannot be written: No such file or directory\n");
}

// KAVEN_DB_PORT reaches the registered data source, so a closed port fails the destination; a
// value that is not a port number is a usage error before anything is registered.
TEST(TestConnectionCommand, DestinationPortComesFromKavenDbPort) {
    KAVEN_REQUIRE_FIXTURES();
    struct Case {
        std::string environment;
        int exitCode;
        std::string portLine;  // empty: nothing registered
    };
    // A variable that is not set gives the default 5432, while one that is set but empty is an
    // error. 54x2 must not pass as 54, and 70000 is above 65535, the highest port.
    const Case cases[] = {
        {"", 0, "Port=5432"},
        {"KAVEN_DB_PORT=5432", 0, "Port=5432"},
        {"KAVEN_DB_PORT=1", 2, "Port=1"},
        {"KAVEN_DB_PORT=54x2", 64, ""},
        {"KAVEN_DB_PORT=", 64, ""},
        {"KAVEN_DB_PORT=70000", 64, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.environment);
        // Each case needs a fresh file: a data source registered by an earlier case would still be
        // there and break the check that a usage error registers nothing.
        TempOdbcIni ini;
        CommandResult result =
            runCli("test-connection --language en --access " + shellWord(fixture("ornix4_sample.mdb")),
                   "KAVEN_DB_PASSWORD=" + shellWord(pgPassword()) + " " + c.environment);
        EXPECT_EQ(result.exitCode, c.exitCode) << result.out << result.err;
        if (c.portLine.empty()) {
            EXPECT_EQ(ini.contents().find("TELVA_KAVEN"), std::string::npos) << ini.contents();
            EXPECT_NE(result.err.find("KAVEN_DB_PORT"), std::string::npos) << result.err;
        } else {
            // The line break after the number keeps "Port=1" from matching a longer port that
            // begins with the same digit, such as Port=1433.
            EXPECT_NE(ini.contents().find(c.portLine + "\n"), std::string::npos) << ini.contents();
        }
    }
}

}  // namespace
}  // namespace kaven::test
