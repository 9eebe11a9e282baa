// Test support: private PostgreSQL databases, a temporary odbc.ini, and the shared fixtures.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kaven::test {

// Password of the "postgres" superuser on the test server (KAVEN_DB_PASSWORD, default quillmot).
std::string pgPassword();

// A fresh database on the test server 127.0.0.1:5432, created from schema/destination.sql
// (or empty), dropped again when the object goes away.
class PgTestDatabase {
public:
    explicit PgTestDatabase(bool withSchema = true);
    ~PgTestDatabase();
    PgTestDatabase(const PgTestDatabase&) = delete;
    PgTestDatabase& operator=(const PgTestDatabase&) = delete;

    const std::string& name() const { return name_; }
    // "Driver=PostgreSQL Unicode;Server=127.0.0.1;Port=5432;Database=...;UID=postgres;PWD=..."
    // with the settings the tool's data source uses.
    std::string odbcConnectionString() const;

    // Runs statements directly (not through the code under test). `query` returns every row with
    // each value as PostgreSQL's text output; NULL comes back as "<NULL>".
    void exec(const std::string& sql) const;
    std::vector<std::vector<std::string>> query(const std::string& sql) const;
    std::string scalar(const std::string& sql) const;  // first column of the first row, "" if none

private:
    std::string name_;
};

// Points ODBCINI at a fresh temporary file for the life of the object and restores it afterwards.
class TempOdbcIni {
public:
    TempOdbcIni();
    ~TempOdbcIni();
    TempOdbcIni(const TempOdbcIni&) = delete;
    TempOdbcIni& operator=(const TempOdbcIni&) = delete;
    const std::string& path() const { return path_; }
    std::string contents() const;

private:
    std::string path_;
    std::string previous_;
    bool hadPrevious_ = false;
};

// A temporary directory removed with everything in it when the object goes away.
class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// ../shared/fixtures beside the project (or KAVEN_FIXTURES_DIR); empty when absent.
std::string fixturesDir();
std::string fixture(const std::string& relativePath);  // full path of a fixture file

// A TCP port on 127.0.0.1 that accepts connections into its backlog (the kernel completes the
// handshake) and never says a word; close() turns it into a closed port.
class SilentListener {
public:
    SilentListener();
    ~SilentListener();
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;
    int port() const { return port_; }
    void close();

private:
    int fd_ = -1;
    int port_ = 0;
};

// A local port on which nothing listens.
int closedPort();

// One shell word holding `text` exactly.
std::string shellQuote(const std::string& text);

// Runs a command line through the shell; returns its exit code and what it printed on stdout.
struct CommandResult {
    int exitCode = -1;
    std::string out;
    std::string err;
};
CommandResult runCommand(const std::string& commandLine);

// A login role of the test server for the life of the object (dropped when it goes away).
class TempRole {
public:
    TempRole(const PgTestDatabase& db, std::string name, const std::string& password);
    ~TempRole();
    TempRole(const TempRole&) = delete;
    TempRole& operator=(const TempRole&) = delete;

private:
    const PgTestDatabase& db_;
    std::string name_;
};

}  // namespace kaven::test

// Skips the current test with a clear message when the shared fixtures folder is absent.
#define KAVEN_REQUIRE_FIXTURES()                                                             \
    do {                                                                                     \
        if (::kaven::test::fixturesDir().empty())                                            \
            GTEST_SKIP() << "shared fixtures not found (expected ../shared/fixtures beside " \
                            "the project or KAVEN_FIXTURES_DIR)";                            \
    } while (0)
