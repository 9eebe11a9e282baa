// `kaven-migrate-cli query`: CSV of a statement's result, each field as the data layer reads it as
// text; exit codes 0, 2 (connection) and 64 (usage).
#include <gtest/gtest.h>

#include <algorithm>

#include "cli_test_helpers.h"

namespace kaven::test {
namespace {

// Drives the query command as a separate program and judges it by exit code, standard output and
// standard error. Tests that read an Access fixture get their CSV through this function, which
// passes the path and the statement as one shell word each, expects exit 0 with nothing on
// standard error, and returns standard output for comparison. The tests of the destination, of
// failed connections and of usage errors call runCli directly, because they need another source or
// another exit code.
std::string queryAccess(const std::string& file, const std::string& sql, const std::string& environment = "") {
    CommandResult result =
        runCli("query --access " + shellWord(fixture(file)) + " --sql " + shellWord(sql), environment);
    // EXPECT rather than ASSERT: GoogleTest's fatal assertions work only in functions returning
    // void. After a failure the output is still returned, so the caller's comparison shows what
    // was printed.
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.err, "");
    return result.out;
}

// Values checked by hand against the fixture's description: the year 9999, years before 1900
// (and the negative serial -1.75 = 1899-12-29 18:00), times, booleans, Chinese and accented text.
TEST(QueryCommand, PrintsEveryKindOfValueOfTheTypeZoo) {
    KAVEN_REQUIRE_FIXTURES();
    // The result is compared as one string, so ORDER BY is needed to fix the order of the rows.
    std::string out = queryAccess("types_jet4.mdb",
                                  "SELECT ID, DateCol, BoolCol, IntCol, LongCol, TextCol FROM TypeZoo "
                                  "WHERE ID IN (1,2,3,4,5,6,7,8,9,10,11,12,13,14,15) ORDER BY ID");
    // A date at midnight prints without its time, and a null prints as an empty field. In serial
    // -1.75 the whole part counts days back from 1899-12-30, giving 1899-12-29, and the fraction
    // counts forward from midnight: 0.75 * 24 = 18:00. Plain subtraction would give 1899-12-28
    // 06:00. Padded and all-blank texts are quoted, which keeps their spaces visible.
    EXPECT_EQ(out,
              "ID,DateCol,BoolCol,IntCol,LongCol,TextCol\n"
              "1,,False,,,\n"
              "2,2012-07-18,True,1234,123456789,\"Hello, world\"\n"
              "3,1850-06-15 10:30:15,False,-32768,-2147483648,-1\n"
              "4,9999-12-31 23:59:59,True,32767,2147483647,9\n"
              "5,1899-12-30,False,1,1,\n"
              "6,1899-12-30 07:05:59,False,2,2,time\n"
              "7,1899-12-29 18:00:00,False,3,3,neg\n"
              "8,1900-01-01 00:00:01,False,4,4,d1900\n"
              "9,0100-01-01,False,5,5,d100\n"
              "10,2024-02-29 23:59:59,True,6,6,leap\n"
              "11,2026-12-15 09:30:00,True,7,7,繁體中文測試：資料庫轉換（門禁）\n"
              "12,,False,8,8,简体中文测试：数据库转换\n"
              "13,,False,9,9,Crème brûlée à la façon de Zoë – naïve café; Ærøskøbing; Łódź; Straße\n"
              "14,,False,10,10,\"  padded  \"\n"
              "15,,False,11,11,\"   \"\n");
}

// Single and Double print 15 significant digits; Currency and Decimal print every digit the file
// holds, without trailing zeros (the extremes need 19 and 18 digits).
TEST(QueryCommand, PrintsFloatsToFifteenDigitsAndCurrencyAndDecimalExactly) {
    KAVEN_REQUIRE_FIXTURES();
    std::string out = queryAccess("types_jet4.mdb",
                                  "SELECT ID, SingleCol, DoubleCol, CurrencyCol, DecimalCol FROM TypeZoo "
                                  "WHERE ID IN (1,2,3,4,5,6,7,21) ORDER BY ID");
    // 0.1 stored as a Single prints as 0.100000001490116, because 15 digits reach past its
    // precision of about 7, while the Double prints 0.1. The Currency extremes are the limits of a
    // signed 64-bit count of ten-thousandths: 9223372036854775807 / 10000 = 922337203685477.5807,
    // which a double could not hold exactly.
    EXPECT_EQ(out,
              "ID,SingleCol,DoubleCol,CurrencyCol,DecimalCol\n"
              "1,,,,\n"
              "2,3.25,2.71828182845905,1234.56,98765.4321\n"
              "3,-1.50000005305628E-7,-1.23456789012345E300,-922337203685477.5808,-99999999999999.9999\n"
              "4,3.40282346638529E38,1.79769313486232E308,922337203685477.5807,99999999999999.9999\n"
              "5,0,0,0,0\n"
              "6,0.100000001490116,0.1,0.0001,0.0001\n"
              "7,1,1,1,1\n"
              "21,0.333333343267441,0.333333333333333,0.3333,-0.0001\n");
}

TEST(QueryCommand, QuotesFieldsAsRfc4180) {
    KAVEN_REQUIRE_FIXTURES();
    std::string out =
        queryAccess("types_jet4.mdb", "SELECT TextCol AS \"odd, name\" FROM TypeZoo WHERE ID IN (16, 17) ORDER BY ID");
    // The header follows the same quoting rule as the data, so the alias with a comma is quoted.
    // Inside quotes, CR, LF and control characters pass through unchanged, and each quote is
    // doubled.
    EXPECT_EQ(out,
              "\"odd, name\"\n"
              "\"tab\there|cr\rlf\n|crlf\r\n|\x01soh\x1fus\"\n"
              "\"He said \"\"hi\"\", it's; a,b\tc\"\n");
}

TEST(QueryCommand, PrintsTheLongMemoWhole) {
    KAVEN_REQUIRE_FIXTURES();
    std::string out = queryAccess("types_jet4.mdb", "SELECT MemoCol FROM TypeZoo WHERE ID = 19");
    // Fatal on purpose: the matched prefix is longer than 9 bytes, so the substr(9, ...) below
    // cannot throw on a short or empty output.
    ASSERT_TRUE(out.starts_with("MemoCol\n\"第0行 line 0 – 第1行 line 1 – ")) << out.substr(0, 80);
    EXPECT_TRUE(out.ends_with(" 第1199行 line 1199 – \"\n"));
    // 20,580 characters: count the UTF-8 lead bytes between the quotes.
    std::string field = out.substr(9, out.size() - 9 - 2);
    // Offset 9 skips "MemoCol", its newline and the opening quote; the 2 bytes dropped at the end
    // are the closing quote and the newline. Bytes of the form 10xxxxxx only continue a UTF-8
    // character, so 第 (E7 AC AC) adds 1, as an ASCII letter does.
    std::size_t characters = 0;
    for (unsigned char c : field)
        if ((c & 0xC0) != 0x80) ++characters;
    EXPECT_EQ(characters, 20580u);
}

TEST(QueryCommand, PrintsTheDatesOfARealWorldFile) {
    KAVEN_REQUIRE_FIXTURES();
    std::string out = queryAccess("realworld/DateTestDatabase.mdb", "SELECT * FROM DateTest ORDER BY IDCol");
    // Row 5 holds backslashes and letters as ordinary text, so it stays unquoted; row 6 holds a
    // real CR LF and must be quoted.
    EXPECT_EQ(out,
              "IDCol,DateTimeCol,DateCol,TimeCol,LongTextCol,ShortTextCol\n"
              "1,2021-12-02,2021-12-02,2021-12-02,Hello,Hello\n"
              "2,9999-01-01,9999-01-01,9999-01-01,Year 9999,Year 1999\n"
              "3,1898-01-01,1899-01-01,1900-01-01,Pre-1900 years,Pre-1900 years\n"
              "4,0632-01-01,0633-01-01,0634-01-01,Pre-1000 years,Pre-1000 years\n"
              "5,2021-12-02,2021-12-02,2021-12-02,Escaped new line \\r\\n in field,Escaped new line \\r\\n in field\n"
              "6,2021-12-02,2021-12-02,2021-12-02,\"New line\r\nin field\",No new line\n");
}

TEST(QueryCommand, ReadsAPasswordProtectedFileWithThePasswordFromTheEnvironment) {
    KAVEN_REQUIRE_FIXTURES();
    std::string out = queryAccess("ornix4_sample_pw.mdb", "SELECT COUNT(*) AS holders FROM HolderData",
                                  "KAVEN_ACCESS_PASSWORD=secret");
    EXPECT_EQ(out, "holders\n14\n");
}

TEST(QueryCommand, QueriesTheDestinationThroughItsDataSource) {
    TempOdbcIni ini;
    CommandResult result =
        runCli("query --destination --sql " + shellWord("SELECT current_database() AS db, 1 = 1 AS yes"),
               "KAVEN_DB_PASSWORD=" + shellWord(pgPassword()));
    EXPECT_EQ(result.exitCode, 0) << result.err;
    // The server's boolean must print as True, the same spelling as the Access booleans above.
    EXPECT_EQ(result.out, "db,yes\nv7,True\n");
    EXPECT_NE(ini.contents().find("[TELVA_KAVEN]"), std::string::npos);
}

TEST(QueryCommand, ConnectionFailuresExitWithTwoAndOneLineWithoutThePassword) {
    KAVEN_REQUIRE_FIXTURES();
    TempOdbcIni ini;
    struct Case {
        const char* name;
        std::string arguments;
        std::string environment;
        std::string expectedInMessage;
    };
    // The arguments must be valid in each case, otherwise the program would stop with the usage
    // code 64 instead of reaching the connection and exiting with 2.
    const Case cases[] = {
        {"missing file", "--access " + shellWord(fixture("no_such.mdb")), "", "no_such.mdb"},
        {"wrong Access password", "--access " + shellWord(fixture("ornix4_sample_pw.mdb")),
         "KAVEN_ACCESS_PASSWORD=hunter22", ""},
        {"SQL Server not reachable", "--source pelmor40 --sql-server 127.0.0.1,1 --sql-user sa",
         "KAVEN_SQL_PASSWORD=hunter22", ""},
        {"wrong destination password", "--destination", "KAVEN_DB_PASSWORD=hunter22", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CommandResult result = runCli("query " + c.arguments + " --sql 'SELECT 1'", c.environment);
        EXPECT_EQ(result.exitCode, 2);
        // Standard output stays empty on failure, so a script that redirects it cannot mistake an
        // error message for CSV.
        EXPECT_EQ(result.out, "");
        EXPECT_TRUE(result.err.starts_with("kaven-migrate-cli: connection failed: ")) << result.err;
        // Exactly one newline means that an error detail spanning several lines must be joined
        // into one before it is printed.
        EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
        // The three cases with a password share this one, so a single search covers them all,
        // whichever driver or reader supplied the error detail.
        EXPECT_EQ(result.err.find("hunter22"), std::string::npos) << result.err;
        EXPECT_NE(result.err.find(c.expectedInMessage), std::string::npos) << result.err;
    }
}

TEST(QueryCommand, BadUsageExitsWith64AndHelpWithZero) {
    struct Case {
        std::string arguments;
        int exitCode;
    };
    // The cases that try another option also give --sql, since leaving it out yields 64 by itself,
    // as the first case shows, and would hide the refusal being tested.
    const Case cases[] = {
        {"query", 64},                                   // --sql missing
        {"query --sql 'SELECT 1' --source ornix5", 64},  // not a product
        {"query --sql 'SELECT 1' --language fr", 64},    // not a language
        {"query --sql 'SELECT 1' --password x", 64},     // passwords are never options
        {"", 64},                                        // no command
        {"frobnicate", 64},
        {"--help", 0},
        {"query --help", 0},
    };
    for (const Case& c : cases) {
        CommandResult result = runCli(c.arguments);
        EXPECT_EQ(result.exitCode, c.exitCode) << c.arguments << "\n" << result.err;
    }
}

}  // namespace
}  // namespace kaven::test
