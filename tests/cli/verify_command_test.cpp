// `kaven-migrate-cli verify`: its options and usage errors, `run --max-failures`, and a verify of the
// sample against v7 that leaves v7 as it was and caps the list, never the count.
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>

#include <nlohmann/json.hpp>

#include "support/test_support.h"

namespace kaven::test {
namespace {

std::string cli(const std::string& arguments, const TempOdbcIni& ini) {
    return "ODBCINI=" + shellQuote(ini.path()) +
           " KAVEN_ACCESS_PASSWORD= KAVEN_DB_PASSWORD=" + shellQuote(pgPassword()) + " " + KAVEN_CLI_PATH + " " +
           arguments;
}

std::string fileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(VerifyCommand, OptionsUsageErrorsAndTheLimitOfFailures) {
    struct Case {
        const char* arguments;
        int exitCode;
    };
    const Case cases[] = {
        {"verify --help", 0},
        // Accepted (and the missing source file found as with every other option).
        {"verify --delete-first --access /nonexistent/kaven.mdb --tables DepartmentData", 2},
        {"verify --dry-run", 64},
        {"verify --max-differences -1", 64},
        {"verify --tables Bogus", 64},
        {"run --max-failures 0", 64},
        {"run --max-failures many", 64},
        {"verify --access /nonexistent/kaven.mdb --tables DepartmentData", 2},
    };
    TempOdbcIni ini;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        EXPECT_EQ(runCommand(cli(c.arguments, ini)).exitCode, c.exitCode);
    }
    const std::string verifyHelp = runCommand(cli("verify --help", ini)).out;
    for (const char* text : {"--differences", "--max-differences", "--report", "--tables", "--today", "--delete-first",
                             "0 nothing differs", "1 something differs", "read-only"})
        EXPECT_NE(verifyHelp.find(text), std::string::npos) << text;
    const std::string runHelp = runCommand(cli("run --help", ini)).out;
    EXPECT_NE(runHelp.find("--max-failures"), std::string::npos) << runHelp;
    EXPECT_NE(runHelp.find("3 the run stopped after --max-failures"), std::string::npos) << runHelp;
}

TEST(VerifyCommand, ListsWhatARunWouldWriteIntoV7AndWritesNothing) {
    KAVEN_REQUIRE_FIXTURES();
    TempOdbcIni ini;
    TempDir dir;
    const std::string dump = "PGPASSWORD=" + shellQuote(pgPassword()) +
                             " pg_dump -a -h 127.0.0.1 -U postgres v7"
                             " | grep -v -E '^.(un)?restrict '";  // a random token per dump
    const CommandResult before = runCommand(dump);
    ASSERT_EQ(before.exitCode, 0) << "the test server has no database v7: " << before.err;

    // With delete-first too: what it would remove is listed, nothing is deleted.
    for (const std::string deleteFirst : {"", " --delete-first"}) {
        SCOPED_TRACE(deleteFirst);
        // Other runs on v7 (other test programs) may hold the run lock for a moment: wait and try again.
        CommandResult result;
        for (int attempt = 0; attempt < 10; ++attempt) {
            result = runCommand(cli("verify --today 2026-12-15 --tables DepartmentData,HolderData --access " +
                                        shellQuote(fixture("ornix4_sample.mdb")) + deleteFirst +
                                        " --max-differences 2 --report " + shellQuote(dir.file("verify.json")) +
                                        " --differences " + shellQuote(dir.file("differences.tsv")),
                                    ini));
            if (result.err.find("Another conversion run") == std::string::npos) break;
            ::sleep(2);
        }

        const nlohmann::json report = nlohmann::json::parse(fileText(dir.file("verify.json")));
        const std::int64_t differences = report["verify"]["differences"];
        EXPECT_EQ(result.exitCode, differences > 0 ? 1 : 0) << result.out << result.err;
        EXPECT_EQ(report["verify"]["listed"], std::min<std::int64_t>(differences, 2));
        const std::string text = fileText(dir.file("differences.tsv"));
        EXPECT_TRUE(text.starts_with("# kind\ttable key\t")) << text;
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1 + std::min<std::int64_t>(differences, 2)) << text;
        EXPECT_NE(result.out.find("Verify: nothing was written"), std::string::npos) << result.out;
        EXPECT_EQ(runCommand(dump).out, before.out);
    }
}

}  // namespace
}  // namespace kaven::test
