// Ctrl-C at a terminal: the terminal sends SIGINT to the whole foreground process group. During
// the connection test the Access reader must not die of it (its own process group keeps it out),
// and the tool must end as a cancel — exit code 130 and a line saying so — not as "Connect Error".
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "support/test_support.h"

namespace kaven::test {
namespace {

using Clock = std::chrono::steady_clock;

std::string fileText(const std::string& path) {
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The processes whose parent is `parent`.
std::vector<pid_t> childrenOf(pid_t parent) {
    std::vector<pid_t> children;
    DIR* proc = ::opendir("/proc");
    if (!proc) return children;
    while (dirent* entry = ::readdir(proc)) {
        const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
        if (pid <= 0) continue;
        const std::string stat = fileText("/proc/" + std::to_string(pid) + "/stat");
        const std::size_t close = stat.rfind(')');
        if (close != std::string::npos && close + 4 < stat.size() &&
            std::atoi(stat.c_str() + close + 4) == static_cast<int>(parent))
            children.push_back(pid);
    }
    ::closedir(proc);
    return children;
}

TEST(CtrlC, DuringTheConnectionTestIsACancelNotAConnectError) {
    KAVEN_REQUIRE_FIXTURES();
    TempOdbcIni ini;
    TempDir dir;
    const std::string out = dir.file("out"), err = dir.file("err");
    std::vector<std::string> arguments = {KAVEN_CLI_PATH, "test-connection", "--language",
                                          "en",           "--access",        fixture("pelmor40_large.mdb"),
                                          "--source",     "pelmor40"};
    std::vector<char*> argv;
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    ::setenv("KAVEN_ACCESS_PASSWORD", "", 1);

    const pid_t tool = ::fork();
    if (tool == 0) {
        // The tool leads a process group, as a shell's foreground job does.
        ::setpgid(0, 0);
        ::dup2(::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), STDOUT_FILENO);
        ::dup2(::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), STDERR_FILENO);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::setpgid(tool, tool);
    // Ctrl-C while the reader reads the file.
    const auto giveUp = Clock::now() + std::chrono::seconds(20);
    std::vector<pid_t> readers;
    while (readers.empty() && Clock::now() < giveUp) {
        readers = childrenOf(tool);
        if (readers.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_FALSE(readers.empty()) << "the reader never started";
    ::kill(-tool, SIGINT);

    int status = 0;
    ::waitpid(tool, &status, 0);
    ASSERT_TRUE(WIFEXITED(status)) << "the tool died of signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 130);
    EXPECT_EQ(fileText(err.c_str()), "kaven-migrate-cli: the connection test was cancelled\n");
    EXPECT_EQ(fileText(out.c_str()).find("Connect Error"), std::string::npos) << fileText(out.c_str());
    // The reader ended with the cancel, not later and not on its own.
    for (pid_t reader : readers)
        EXPECT_TRUE(fileText("/proc/" + std::to_string(reader) + "/stat").empty()) << "reader " << reader << " left";
}

// The destination's wait limits are options with variables behind them; a value out of range is a
// usage error before anything is registered or opened.
TEST(WaitLimits, RunOptionsAndVariablesAreCheckedBeforeAnythingRuns) {
    struct Case {
        std::string environment;
        std::string arguments;
        int exitCode;
    };
    const Case cases[] = {
        {"", "run --lock-timeout -1", 64},        {"", "run --lock-timeout 86401", 64},
        {"", "run --statement-timeout soon", 64}, {"KAVEN_LOCK_TIMEOUT=-5", "run", 64},
        {"KAVEN_STATEMENT_TIMEOUT=x", "run", 64}, {"KAVEN_LOCK_TIMEOUT=5 KAVEN_STATEMENT_TIMEOUT=0", "run --help", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.environment + " " + c.arguments);
        TempOdbcIni ini;
        const CommandResult result =
            runCommand("env " + c.environment + " " + shellQuote(KAVEN_CLI_PATH) + " " + c.arguments);
        EXPECT_EQ(result.exitCode, c.exitCode) << result.err;
        EXPECT_EQ(ini.contents().find("TELVA_KAVEN"), std::string::npos);
    }
    const std::string help = runCommand(shellQuote(KAVEN_CLI_PATH) + " run --help").out;
    for (const char* text : {"--lock-timeout", "KAVEN_LOCK_TIMEOUT", "--statement-timeout", "KAVEN_STATEMENT_TIMEOUT",
                             "2 the connection test failed or another run is writing to the destination"})
        EXPECT_NE(help.find(text), std::string::npos) << text;
}

}  // namespace
}  // namespace kaven::test
