// A SQL Server stand-in for tests: the shared TDS emulator (tools/tds-emulator beside the fixtures)
// started on a free port with a SQLite file made from the PELMOR-40 sample in a temporary folder,
// and stopped when the object goes away. FreeTDS logs in to it as to a real server.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "support/test_support.h"

namespace kaven::test {

struct TdsPeerOptions {
    std::vector<std::string> columnTypes;  // "Table.Column=TYPE": columns declared with another type
    std::string textType;                  // "nchar", "char", "varchar"; empty: NVARCHAR texts
    std::string maxTds;                    // "7.1", "7.2", "7.3"; empty: 7.4
    std::string collation;                 // e.g. "Chinese_Taiwan_Stroke_CI_AS"; empty: Latin1
    std::string password = "Secret#1";
    // Statements run on the SQLite file after the sample's tables are made (tables of a test's own;
    // a column's declared type is the SQL Server type the peer answers with).
    std::vector<std::string> statements;
};

class TdsPeer {
public:
    static constexpr const char* kUser = "kaven";
    static constexpr const char* kDatabase = "PELMOR";

    // Throws std::runtime_error when the SQLite file cannot be made or the peer does not start.
    explicit TdsPeer(TdsPeerOptions options = {});
    ~TdsPeer();  // stops the peer (SIGTERM to the process it started) and waits for it
    TdsPeer(const TdsPeer&) = delete;
    TdsPeer& operator=(const TdsPeer&) = delete;

    int port() const { return port_; }
    // The server setting as a user types it: "127.0.0.1,PORT".
    std::string server() const { return "127.0.0.1," + std::to_string(port_); }
    const std::string& password() const { return options_.password; }
    // What the peer has logged so far (logins, statements, the column types it answered).
    std::string log() const;

private:
    TdsPeerOptions options_;
    TempDir dir_;
    int port_ = 0;
    pid_t pid_ = -1;
};

// The folder of the emulator: KAVEN_TDS_EMULATOR_DIR, else tools/tds-emulator in the shared folder
// beside the project; empty when it is absent or python3 cannot be found.
std::string tdsEmulatorDir();

}  // namespace kaven::test

// Skips the current test with a clear message when the TDS emulator cannot be run.
#define KAVEN_REQUIRE_TDS_PEER()                                                                    \
    do {                                                                                            \
        if (::kaven::test::tdsEmulatorDir().empty())                                                \
            GTEST_SKIP() << "TDS emulator not found (expected ../shared/tools/tds-emulator beside " \
                            "the project or KAVEN_TDS_EMULATOR_DIR, and python3 on the PATH)";      \
    } while (0)
