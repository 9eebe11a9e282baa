// `kaven-migrate-cli run --rejects FILE`: the records the destination refused, one line each, and
// an exit code 1 when the file cannot be written at the end of the run (2 when the preflight finds
// it cannot be written before the run).
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>

#include "support/test_support.h"

namespace kaven::test {
namespace {

std::string fileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A reader program that answers with a SQLite database made of `statements`, whatever file it is
// asked for: the frame "K", the length as a little-endian 64-bit count, the database.
std::string standInReader(const TempDir& dir, const std::string& statements) {
    const std::string database = dir.file("source.sqlite");
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open(database.c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, statements.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
    const std::string bytes = fileText(database);
    std::string frame = "K";
    for (int shift = 0; shift < 64; shift += 8)
        frame += static_cast<char>((static_cast<std::uint64_t>(bytes.size()) >> shift) & 0xFF);
    std::ofstream(dir.file("frame"), std::ios::binary) << frame << bytes;
    const std::string reader = dir.file("reader");
    std::ofstream(reader) << "#!/bin/sh\ncat >/dev/null\ncat " << shellQuote(dir.file("frame")) << "\n";
    EXPECT_EQ(::chmod(reader.c_str(), 0755), 0);
    std::ofstream(dir.file("source.mdb")) << "read by the stand-in reader only";
    return reader;
}

TEST(RejectsOption, WritesTheRefusedRecordsAndExitsOneWhenTheFileCannotBeWritten) {
    TempOdbcIni ini;
    TempDir dir;
    const std::string reader =
        standInReader(dir,
                      "CREATE TABLE DepartmentData (DepartmentNo TEXT, DepartmentName TEXT);"
                      "INSERT INTO DepartmentData VALUES ('R1', 'One'), ('R2', '" +
                          std::string(300, 'n') + "'), ('R3', 'Three'), ('R4\tx', '" + std::string(300, 'n') + "');");
    const auto runOnce = [&](const std::string& rejects) {
        return runCommand("ODBCINI=" + shellQuote(ini.path()) + " KAVEN_ACCESS_PASSWORD= KAVEN_DB_PASSWORD=" +
                          shellQuote(pgPassword()) + " KAVEN_MDB_READER=" + shellQuote(reader) + " " + KAVEN_CLI_PATH +
                          " run --dry-run --today 2026-12-15 --tables DepartmentData --access " +
                          shellQuote(dir.file("source.mdb")) + " --rejects " + shellQuote(rejects));
    };

    // Other runs on v7 (other test programs) may hold the run lock for a moment: wait and try again.
    const auto run = [&](const std::string& rejects) {
        CommandResult result;
        for (int attempt = 0; attempt < 10; ++attempt) {
            result = runOnce(rejects);
            if (result.err.find("Another conversion run") == std::string::npos) break;
            ::sleep(2);
        }
        return result;
    };

    const CommandResult written = run(dir.file("rejects.tsv"));
    EXPECT_EQ(written.exitCode, 1) << written.out << written.err;
    const std::string text = fileText(dir.file("rejects.tsv"));
    std::string keys;  // the first two columns of each line
    for (std::size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
        const std::string line = text.substr(at, end - at);
        if (line.starts_with("#")) continue;  // the header line
        keys += line.substr(0, line.find('\t', line.find('\t') + 1)) + "\n";
        EXPECT_NE(line.find("value too long for type character varying(255)"), std::string::npos) << line;
    }
    EXPECT_EQ(keys, "DepartmentData\tDepartmentNo=R2\nDepartmentData\tDepartmentNo=R4\\tx\n");

    // A file that opens but takes nothing (a full disk) fails only when the run writes it at its
    // end; one in a folder that does not exist is refused by the preflight before the run.
    const CommandResult refused = run("/dev/full");
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_NE(refused.err.find("kaven-migrate-cli: the rejected records could not be written: cannot write /dev/full"),
              std::string::npos)
        << refused.err;
    const CommandResult beforeTheRun = run(dir.file("no-such-folder/rejects.tsv"));
    EXPECT_EQ(beforeTheRun.exitCode, 2);
    EXPECT_NE(beforeTheRun.err.find("  rejected records file " + dir.file("no-such-folder/rejects.tsv") +
                                    ": cannot be written: No such file or directory\n"),
              std::string::npos)
        << beforeTheRun.err;
    EXPECT_EQ(beforeTheRun.err.find("kaven-migrate-cli:"), std::string::npos) << beforeTheRun.err;
}

}  // namespace
}  // namespace kaven::test
