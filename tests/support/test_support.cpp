// Test support: private PostgreSQL databases through psql, a temporary odbc.ini, fixtures, commands.
#include "support/test_support.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace kaven::test {
namespace {

// Returns the bytes unchanged; a file that cannot be opened gives an empty string, not an error.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The counter separates names within one process, the process id separates processes running
// together, and the random part helps against leftovers when an id is reused. A result such as
// 4711_0_52093 has only digits and underscores, so PgTestDatabase can put it in SQL unquoted.
std::string uniqueSuffix() {
    static std::atomic<int> counter{0};
    std::random_device rd;
    return std::to_string(getpid()) + "_" + std::to_string(counter++) + "_" + std::to_string(rd() % 100000);
}

// Runs psql against a database with the statements of `sql`; returns what it printed.
// Fields are separated by U+001F and records by U+001E so that any text survives.
std::string psql(const std::string& database, const std::string& sql, bool tuplesOnly) {
    TempDir dir;
    std::string script = dir.file("statements.sql");
    {
        // The inner scope closes the stream, so the whole script is on disk before psql opens it.
        std::ofstream out(script, std::ios::binary);
        out << sql;
    }
    // -X keeps a user's psqlrc from changing the output, and ON_ERROR_STOP makes a failed
    // statement end psql with a non-zero exit code, which becomes the exception below.
    std::string command = "PGPASSWORD=" + shellQuote(pgPassword()) +
                          " psql -X -q -v ON_ERROR_STOP=1 -h 127.0.0.1 -p 5432 -U postgres -d " + shellQuote(database) +
                          (tuplesOnly ? " -A -t -F $'\\x1f' -R $'\\x1e' -P 'null=<NULL>'" : "") + " -f " +
                          shellQuote(script);
    // bash is named because the $'\x1f' quoting is not understood by every sh, which is what
    // runCommand uses. The command is quoted a second time so that it reaches bash as one word.
    CommandResult result = runCommand("bash -c " + shellQuote(command));
    if (result.exitCode != 0) throw std::runtime_error("psql failed on " + database + ": " + result.err);
    return result.out;
}

// Every test reads Access files with the reader program of this build: KAVEN_MDB_READER names it
// for the test process and for the programs it starts (a value set from outside is kept).
[[maybe_unused]] const bool kReaderProgramNamed = [] {
    return ::setenv("KAVEN_MDB_READER", KAVEN_MDB_READER_PATH, 0) == 0;
}();

}  // namespace

std::string pgPassword() {
    const char* value = std::getenv("KAVEN_DB_PASSWORD");
    return value ? value : "quillmot";
}

PgTestDatabase::PgTestDatabase(bool withSchema) : name_("kaven_test_" + uniqueSuffix()) {
    // CREATE DATABASE runs while connected to "postgres", since the new database does not exist
    // yet.
    psql("postgres", "CREATE DATABASE " + name_ + ";", false);
    if (withSchema) {
        std::string schema = readFile(std::string(KAVEN_SOURCE_DIR) + "/schema/destination.sql");
        psql(name_, schema, false);
    }
}

PgTestDatabase::~PgTestDatabase() {
    try {
        // FORCE ends sessions a test has left open, which would otherwise block the drop. It
        // connects to "postgres" because a database cannot be dropped from within itself. Errors
        // are swallowed because a destructor must not throw.
        psql("postgres", "DROP DATABASE IF EXISTS " + name_ + " WITH (FORCE);", false);
    } catch (...) {
    }
}

std::string PgTestDatabase::odbcConnectionString() const {
    // The braces around the password keep a semicolon in it from ending the value.
    return "Driver={PostgreSQL Unicode};Server=127.0.0.1;Port=5432;Database=" + name_ + ";UID=postgres;PWD={" +
           pgPassword() +
           "};Protocol=7.4;BoolsAsChar=1;UseServerSidePrepare=0;"
           "TextAsLongVarchar=1;UnknownsAsLongVarchar=0;MaxVarcharSize=255;MaxLongVarcharSize=8190;SSLmode=disable";
}

void PgTestDatabase::exec(const std::string& sql) const { psql(name_, sql, false); }

// Splits psql's output first at U+001E into records, then at U+001F into fields. For the rows (1,
// a) and (2, NULL) it gets 1, U+001F, a, U+001E, 2, U+001F, <NULL> and a line break, and returns
// {"1","a"} and {"2","<NULL>"}.
std::vector<std::vector<std::string>> PgTestDatabase::query(const std::string& sql) const {
    std::string out = psql(name_, sql, true);
    std::vector<std::vector<std::string>> rows;
    std::size_t start = 0;
    while (start < out.size()) {
        std::size_t end = out.find('\x1e', start);
        // The last record has no separator after it, so it runs to the end of the output; `start`
        // then passes the size and ends the loop.
        if (end == std::string::npos) end = out.size();
        std::string record = out.substr(start, end - start);
        start = end + 1;
        // psql ends its output with a line break after the last record separator.
        if (end == out.size() && !record.empty() && record.back() == '\n') record.pop_back();
        if (record.empty()) continue;
        std::vector<std::string> fields;
        std::size_t fieldStart = 0;
        // The field is stored before the test for the end, so an empty last field still counts:
        // "a" followed by U+001F gives {"a", ""}.
        while (true) {
            std::size_t fieldEnd = record.find('\x1f', fieldStart);
            fields.push_back(
                record.substr(fieldStart, fieldEnd == std::string::npos ? std::string::npos : fieldEnd - fieldStart));
            if (fieldEnd == std::string::npos) break;
            fieldStart = fieldEnd + 1;
        }
        rows.push_back(std::move(fields));
    }
    return rows;
}

// A NULL comes back as "<NULL>", so it can be told from a query without rows.
std::string PgTestDatabase::scalar(const std::string& sql) const {
    auto rows = query(sql);
    if (rows.empty() || rows.front().empty()) return "";
    return rows.front().front();
}

// The variable belongs to the whole process and is inherited by programs it starts. Nested objects
// must go away in reverse order, or an older value is restored too late.
TempOdbcIni::TempOdbcIni() {
    char pattern[] = "/tmp/kaven-odbcini-XXXXXX";
    int fd = mkstemp(pattern);
    if (fd < 0) throw std::runtime_error("cannot create a temporary odbc.ini");
    close(fd);
    path_ = pattern;
    if (const char* previous = std::getenv("ODBCINI")) {
        hadPrevious_ = true;
        // The value is copied because the setenv below may invalidate the pointer from getenv.
        previous_ = previous;
    }
    setenv("ODBCINI", path_.c_str(), 1);
}

TempOdbcIni::~TempOdbcIni() {
    // The flag separates a variable that was set but empty from one that was not set at all.
    if (hadPrevious_)
        setenv("ODBCINI", previous_.c_str(), 1);
    else
        unsetenv("ODBCINI");
    std::error_code ec;
    fs::remove(path_, ec);
}

std::string TempOdbcIni::contents() const { return readFile(path_); }

TempDir::TempDir() {
    // mkdtemp writes the final name over the X's, so the pattern must be a writable array.
    char pattern[] = "/tmp/kaven-test-XXXXXX";
    if (!mkdtemp(pattern)) throw std::runtime_error("cannot create a temporary directory");
    path_ = pattern;
}

TempDir::~TempDir() {
    // The error_code overload reports failure without throwing, as a destructor needs.
    std::error_code ec;
    fs::remove_all(path_, ec);
}

std::string fixturesDir() {
    // A configured folder that does not exist gives an empty result; the default place is not
    // tried instead.
    if (const char* configured = std::getenv("KAVEN_FIXTURES_DIR")) {
        if (fs::is_directory(configured)) return configured;
        return "";
    }
    fs::path candidate = fs::path(KAVEN_SOURCE_DIR).parent_path() / "shared" / "fixtures";
    if (fs::is_directory(candidate)) return candidate.string();
    return "";
}

std::string fixture(const std::string& relativePath) { return fixturesDir() + "/" + relativePath; }

CommandResult runCommand(const std::string& commandLine) {
    TempDir dir;
    std::string outPath = dir.file("out");
    std::string errPath = dir.file("err");
    // The parentheses make the redirections cover the whole command line, even one like "a; b".
    // Input from /dev/null gives a command that reads stdin an end of file instead of a wait.
    std::string full = "(" + commandLine + ") >" + shellQuote(outPath) + " 2>" + shellQuote(errPath) + " </dev/null";
    int status = std::system(full.c_str());
    CommandResult result;
    // -1 stands for a shell that could not be started or was ended by a signal.
    result.exitCode = (status != -1 && WIFEXITED(status)) ? WEXITSTATUS(status) : -1;
    result.out = readFile(outPath);
    result.err = readFile(errPath);
    return result;
}

// Inside single quotes the shell treats no character specially except the quote itself, so that
// one closes the word, adds an escaped quote and opens it again: it's becomes 'it'\''s'. Empty
// text gives '', still one word.
std::string shellQuote(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

namespace {

// A socket bound to a free port of 127.0.0.1; returns the descriptor and fills `port`.
int boundLoopbackSocket(int& port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port is still 0 from the initializer, which asks the kernel to pick a free one;
    // getsockname then reads back which it was.
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
    return fd;
}

}  // namespace

SilentListener::SilentListener() {
    fd_ = boundLoopbackSocket(port_);
    listen(fd_, 8);
}

SilentListener::~SilentListener() { close(); }

void SilentListener::close() {
    if (fd_ >= 0) ::close(fd_);
    // Marks the descriptor as gone, so the destructor after an explicit close() does not close a
    // number that may have been given out again.
    fd_ = -1;
}

// The port is released before it is returned and nothing reserves it, so another process may take
// it; TdsPeer tries again for that reason.
int closedPort() {
    int port = 0;
    ::close(boundLoopbackSocket(port));
    return port;
}

namespace {

// A text in the given quotes, an inner quote doubled (identifiers in '"', literals in '\'').
std::string quotedSql(const std::string& text, char quote) {
    std::string out(1, quote);
    for (char c : text) {
        out += c;
        // Doubling keeps the text in one token: o'k in single quotes becomes 'o''k'.
        if (c == quote) out += quote;
    }
    return out + quote;
}

}  // namespace

// Roles belong to the whole server, not to one database, so a leftover of the same name is dropped
// first. Only a reference to `db` is kept: the database object must outlive the role, whose
// destructor runs its statement there.
TempRole::TempRole(const PgTestDatabase& db, std::string name, const std::string& password)
    : db_(db), name_(std::move(name)) {
    db_.exec("DROP ROLE IF EXISTS " + quotedSql(name_, '"') + "; CREATE ROLE " + quotedSql(name_, '"') +
             " LOGIN PASSWORD " + quotedSql(password, '\'') + ";");
}

TempRole::~TempRole() {
    try {
        db_.exec("DROP ROLE IF EXISTS " + quotedSql(name_, '"') + ";");
    } catch (...) {
    }
}

}  // namespace kaven::test
