// `kaven-migrate-cli run`: usage errors, a failed connection test, and a dry run that leaves v7 as it was.
#include <gtest/gtest.h>

#include <string>

#include "support/test_support.h"

namespace kaven::test {
namespace {

std::string cli(const std::string& arguments, const TempOdbcIni& ini) {
    return "ODBCINI='" + ini.path() + "' KAVEN_ACCESS_PASSWORD= KAVEN_DB_PASSWORD='" + pgPassword() + "' " +
           KAVEN_CLI_PATH + " " + arguments;
}

TEST(RunCommand, ExitCodesOfUsageAndConnectionFailures) {
    struct Case {
        const char* arguments;
        int exitCode;
    };
    const Case cases[] = {
        {"run --help", 0},
        {"run --tables DepartmentData,Bogus", 64},
        {"run --tables departmentdata", 64},  // keys are compared exactly
        {"run --employee-no badge", 64},
        {"run --today 2026-02-30", 64},
        {"run --no-such-option", 64},
        {"run --access /nonexistent/kaven.mdb --tables DepartmentData", 2},
    };
    TempOdbcIni ini;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        EXPECT_EQ(runCommand(cli(c.arguments, ini)).exitCode, c.exitCode);
    }
}

TEST(RunCommand, HelpDocumentsEveryOption) {
    TempOdbcIni ini;
    const std::string help = runCommand(cli("run --help", ini)).out;
    for (const char* option : {"--tables", "--delete-first", "--employee-no", "--today", "--dry-run", "--report",
                               "--access", "--source", "KAVEN_DB_PASSWORD"})
        EXPECT_NE(help.find(option), std::string::npos) << option;
    // A cancelled run ends like a completed one: no exit code of its own.
    EXPECT_NE(help.find("1 records failed or the report could not be written"), std::string::npos) << help;
    EXPECT_EQ(help.find("130"), std::string::npos) << help;
}

TEST(RunCommand, DryRunOfTheSampleReportsCountsAndLeavesV7Unchanged) {
    KAVEN_REQUIRE_FIXTURES();
    TempOdbcIni ini;
    TempDir dir;
    const std::string dump = "PGPASSWORD='" + pgPassword() + "' pg_dump -a -h 127.0.0.1 -U postgres v7"
                             " | grep -v -E '^.(un)?restrict '";  // a random token per dump
    const CommandResult before = runCommand(dump);
    ASSERT_EQ(before.exitCode, 0) << "the test server has no database v7: " << before.err;

    const CommandResult result = runCommand(cli("run --dry-run --today 2026-12-15 --tables DepartmentData --access '" +
                                                    fixture("ornix4_sample.mdb") + "' --report '" +
                                                    dir.file("report.json") + "'",
                                                ini));

    EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
    EXPECT_NE(result.out.find("System Message: OK!!"), std::string::npos) << result.out;
    const std::string report = runCommand("cat '" + dir.file("report.json") + "'").out;
    EXPECT_NE(report.find("\"tableKey\": \"DepartmentData\""), std::string::npos) << report;
    EXPECT_NE(report.find("\"read\": 11"), std::string::npos) << report;
    EXPECT_NE(report.find("\"dryRun\": true"), std::string::npos) << report;
    EXPECT_EQ(runCommand(dump).out, before.out);
}

TEST(RunCommand, ReportThatCannotBeWrittenIsNamedOnStandardErrorAndExitsOne) {
    KAVEN_REQUIRE_FIXTURES();
    TempOdbcIni ini;

    const CommandResult result =
        runCommand(cli("run --dry-run --today 2026-12-15 --tables DepartmentData --access '" +
                           fixture("ornix4_sample.mdb") + "' --report /nonexistent-dir/report.json",
                       ini));

    EXPECT_EQ(result.exitCode, 1) << result.out << result.err;
    EXPECT_NE(result.err.find("kaven-migrate-cli: the report could not be written to /nonexistent-dir/report.json\n"),
              std::string::npos)
        << result.err;
    EXPECT_NE(result.out.find("DepartmentData"), std::string::npos) << result.out;  // the report on stdout still
}

}  // namespace
}  // namespace kaven::test
