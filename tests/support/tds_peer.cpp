// The TDS emulator as a test's SQL Server: its SQLite file made in a temporary folder, the process
// started on a free port and stopped by its own process id.
#include "support/tds_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace fs = std::filesystem;

namespace kaven::test {
namespace {

bool acceptsConnections(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

// Runs the statements in order over one connection and stops at the first one SQLite refuses,
// throwing with that statement and SQLite's own message.
void runOnSqlite(const std::string& path, const std::vector<std::string>& statements) {
    sqlite3* db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) {
        // sqlite3_open can hand back a handle even when it fails, so it is closed on this path as
        // well.
        sqlite3_close(db);
        throw std::runtime_error("cannot open " + path);
    }
    for (const std::string& sql : statements) {
        char* error = nullptr;
        if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
            // The message belongs to SQLite's allocator, so it is copied before sqlite3_free
            // releases it.
            const std::string text = error ? error : "?";
            sqlite3_free(error);
            sqlite3_close(db);
            throw std::runtime_error("SQLite refused \"" + sql + "\": " + text);
        }
    }
    sqlite3_close(db);
}

}  // namespace

// A folder set in the environment is the only one looked at: if one of the files is absent there,
// the result is empty and the shared folder is not tried.
std::string tdsEmulatorDir() {
    if (runCommand("command -v python3").exitCode != 0) return "";
    fs::path dir;
    if (const char* configured = std::getenv("KAVEN_TDS_EMULATOR_DIR"))
        dir = configured;
    else
        dir = fs::path(KAVEN_SOURCE_DIR).parent_path() / "shared" / "tools" / "tds-emulator";
    for (const char* file : {"tds_emulator.py", "make_db.py", "pelmor40_sample.json"})
        if (!fs::is_regular_file(dir / file)) return "";
    return dir.string();
}

// Works in three stages: make_db.py builds the SQLite file, the test's own statements change it,
// then the peer is forked on it. The destructor does not run when a constructor throws, so a child
// that did not come up is stopped and reaped here; dir_ is already built and still removes its
// folder.
TdsPeer::TdsPeer(TdsPeerOptions options) : options_(std::move(options)) {
    const std::string emulator = tdsEmulatorDir();
    if (emulator.empty()) throw std::runtime_error("the TDS emulator is not available");
    const std::string data = dir_.file("source.sqlite");
    std::string make = "python3 " + shellQuote(emulator + "/make_db.py");
    // Types go through shellQuote because one such as NVARCHAR(20) has parentheses the shell would
    // otherwise interpret.
    for (const std::string& type : options_.columnTypes)
        make += " --type " + shellQuote(type);
    if (!options_.textType.empty()) make += " --text-type " + shellQuote(options_.textType);
    make += " " + shellQuote(emulator + "/pelmor40_sample.json") + " " + shellQuote(data);
    const CommandResult made = runCommand(make);
    if (made.exitCode != 0) throw std::runtime_error("make_db.py failed: " + made.err);
    runOnSqlite(data, options_.statements);

    // The empty string after "--port" is element 6, counting "python3" as 0, and is filled in for
    // each attempt. Optional arguments are added at the end so that this index stays right.
    std::vector<std::string> arguments = {"python3",
                                          std::string(KAVEN_SOURCE_DIR) + "/tests/support/tds_peer.py",
                                          emulator,
                                          "--data",
                                          data,
                                          "--port",
                                          "",
                                          "--database",
                                          kDatabase,
                                          "--user",
                                          kUser,
                                          "--password",
                                          options_.password,
                                          "--log",
                                          dir_.file("peer.log")};
    if (!options_.maxTds.empty()) arguments.insert(arguments.end(), {"--max-tds", options_.maxTds});
    if (!options_.collation.empty()) arguments.insert(arguments.end(), {"--collation", options_.collation});

    // A free port can be taken by someone else before the peer binds it: then another one is tried.
    for (int attempt = 0; attempt < 3 && pid_ < 0; ++attempt) {
        port_ = closedPort();
        arguments[6] = std::to_string(port_);
        // argv points into the strings of `arguments`, so it is rebuilt after the port is written,
        // as that assignment may move the text. execvp needs the closing null pointer.
        std::vector<char*> argv;
        for (std::string& argument : arguments)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        const pid_t child = ::fork();
        if (child < 0) throw std::runtime_error("cannot start the TDS emulator");
        // The child sends both output streams to peer.out, which the error below quotes. If execvp
        // returns, it has failed, and _exit ends the child without running the exit handlers
        // inherited from the test process.
        if (child == 0) {
            const std::string out = dir_.file("peer.out");
            std::freopen(out.c_str(), "w", stdout);
            std::freopen(out.c_str(), "a", stderr);
            ::execvp("python3", argv.data());
            ::_exit(127);
        }
        // 200 polls with 50 ms between them give a slow start about 10 seconds for each attempt.
        for (int waited = 0; waited < 200; ++waited) {
            if (acceptsConnections(port_)) {
                pid_ = child;
                break;
            }
            int status = 0;
            if (::waitpid(child, &status, WNOHANG) == child) break;  // it ended: try another port
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        // waitpid returns 0 only while the child is still running, that is, when the polls ran
        // out. A child already reaped in the loop gives -1 and is not signalled, since its id may
        // by then belong to another process.
        if (pid_ < 0 && ::waitpid(child, nullptr, WNOHANG) == 0) {
            ::kill(child, SIGTERM);
            ::waitpid(child, nullptr, 0);
        }
    }
    // peer.out is truncated by each new child, so the message shows the output of the last
    // attempt.
    if (pid_ < 0) {
        std::ifstream out(dir_.file("peer.out"));
        std::ostringstream text;
        text << out.rdbuf();
        throw std::runtime_error("the TDS emulator did not start: " + text.str());
    }
}

TdsPeer::~TdsPeer() {
    // The check matters because kill with -1 would signal every process the user may signal.
    // Waiting reaps the child and makes sure it has ended before dir_, destroyed after this body,
    // deletes its files.
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
}

// Reads the file afresh on each call; a log that does not exist yet gives an empty string.
std::string TdsPeer::log() const {
    std::ifstream in(dir_.file("peer.log"));
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace kaven::test
