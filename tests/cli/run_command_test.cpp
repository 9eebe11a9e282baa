// `kaven-migrate-cli run`: usage errors, a failed connection test, a dry run that leaves v7 as it was,
// and the exit code of a run in which a record fails.
#include <sqlite3.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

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
                               "--access", "--source", "KAVEN_DB_PASSWORD", "KAVEN_DB_PORT"})
        EXPECT_NE(help.find(option), std::string::npos) << option;
    // A cancelled run tells scripts so with an exit code of its own.
    EXPECT_NE(help.find("1 records failed or the report could not be written"), std::string::npos) << help;
    EXPECT_NE(help.find("130 the run was cancelled"), std::string::npos) << help;
}

TEST(RunCommand, DryRunOfTheSampleReportsCountsAndLeavesV7Unchanged) {
    KAVEN_REQUIRE_FIXTURES();
    TempOdbcIni ini;
    TempDir dir;
    const std::string dump = "PGPASSWORD='" + pgPassword() +
                             "' pg_dump -a -h 127.0.0.1 -U postgres v7"
                             " | grep -v -E '^.(un)?restrict '";  // a random token per dump
    const CommandResult before = runCommand(dump);
    ASSERT_EQ(before.exitCode, 0) << "the test server has no database v7: " << before.err;

    const CommandResult result =
        runCommand(cli("run --dry-run --today 2026-12-15 --tables DepartmentData --access '" +
                           fixture("ornix4_sample.mdb") + "' --report '" + dir.file("report.json") + "'",
                       ini));

    EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
    EXPECT_NE(result.out.find("System Message: OK!!"), std::string::npos) << result.out;
    const std::string report = runCommand("cat '" + dir.file("report.json") + "'").out;
    EXPECT_NE(report.find("\"tableKey\": \"DepartmentData\""), std::string::npos) << report;
    EXPECT_NE(report.find("\"read\": 11"), std::string::npos) << report;
    EXPECT_NE(report.find("\"dryRun\": true"), std::string::npos) << report;
    EXPECT_EQ(runCommand(dump).out, before.out);
}

// A report file that opens but takes nothing (a full disk) fails only when the run writes it at
// its end; one in a folder that does not exist is refused by the preflight (tests/faults).
TEST(RunCommand, ReportThatCannotBeWrittenIsNamedOnStandardErrorAndExitsOne) {
    KAVEN_REQUIRE_FIXTURES();
    TempOdbcIni ini;

    const CommandResult result = runCommand(cli("run --dry-run --today 2026-12-15 --tables DepartmentData --access '" +
                                                    fixture("ornix4_sample.mdb") + "' --report /dev/full",
                                                ini));

    EXPECT_EQ(result.exitCode, 1) << result.out << result.err;
    EXPECT_NE(result.err.find("kaven-migrate-cli: the report could not be written to /dev/full\n"), std::string::npos)
        << result.err;
    EXPECT_NE(result.out.find("DepartmentData"), std::string::npos) << result.out;  // the report on stdout still
}

// A small source served by a stand-in reader program: the frame the reader sends (status "K", the
// length as a little-endian 64-bit count, then the SQLite database) is written once and replayed.
class StandInSource {
public:
    explicit StandInSource(const TempDir& dir, const std::vector<std::string>& statements)
        : reader_(dir.file("stand-in-reader")), accessFile_(dir.file("small.mdb")) {
        const std::string database = dir.file("small.sqlite");
        sqlite3* db = nullptr;
        EXPECT_EQ(sqlite3_open(database.c_str(), &db), SQLITE_OK);
        for (const std::string& sql : statements)
            EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sql;
        sqlite3_close(db);

        std::ifstream in(database, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::string frame = "K";
        for (int shift = 0; shift < 64; shift += 8)
            frame += static_cast<char>((static_cast<std::uint64_t>(bytes.size()) >> shift) & 0xFF);
        const std::string framePath = dir.file("frame");
        std::ofstream(framePath, std::ios::binary) << frame << bytes;
        std::ofstream(reader_) << "#!/bin/sh\ncat >/dev/null\ncat " << shellQuote(framePath) << "\n";
        EXPECT_EQ(::chmod(reader_.c_str(), 0755), 0);
        std::ofstream(accessFile_) << "read by the stand-in reader only";
    }
    std::string environment() const { return "KAVEN_MDB_READER=" + shellQuote(reader_) + " "; }
    const std::string& accessFile() const { return accessFile_; }

private:
    std::string reader_;
    std::string accessFile_;
};

TEST(RunCommand, RecordThatCannotBeStoredMakesTheRunExitOne) {
    TempOdbcIni ini;
    TempDir dir;
    // The department number of the middle row is longer than the destination's column.
    const StandInSource source(dir, {"CREATE TABLE DepartmentData (DepartmentNo TEXT, DepartmentName TEXT)",
                                     "INSERT INTO DepartmentData VALUES ('KT01', 'One'), ('" + std::string(70, '7') +
                                         "', 'Too long'), ('KT03', 'Three')"});

    const CommandResult result =
        runCommand(source.environment() +
                   cli("run --dry-run --today 2026-12-15 --tables DepartmentData --access " +
                           shellQuote(source.accessFile()) + " --report " + shellQuote(dir.file("report.json")),
                       ini));

    EXPECT_EQ(result.exitCode, 1) << result.out << result.err;
    std::ifstream in(dir.file("report.json"));
    const auto report = nlohmann::json::parse(in, nullptr, false);
    ASSERT_FALSE(report.is_discarded()) << result.out << result.err;
    EXPECT_EQ(report["result"], "failures");
    EXPECT_EQ(report["failedRecords"], 1);
    EXPECT_EQ(report["tables"][0]["read"], 3);
    EXPECT_EQ(report["tables"][0]["inserted"], 2);
    EXPECT_EQ(report["tables"][0]["failed"], 1);
}

}  // namespace
}  // namespace kaven::test
