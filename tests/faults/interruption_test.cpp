// Interruption: kaven-migrate-cli killed with SIGKILL at random moments of a large run. Each time
// a second run, a refresh without delete-first as an installer repeats it, must leave the
// destination as an uninterrupted run does, and no Access reader process may outlive the tool.
// KAVEN_KILL_POINTS (default 2) and KAVEN_KILL_SEED (default 20261215) choose the moments.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "faults/private_server.h"
#include "support/test_support.h"

namespace kaven::test {
namespace {

using Clock = std::chrono::steady_clock;

// Unset and empty both give the fallback. atoi reads the leading digits and gives 0 for text
// without any, and with 0 kill points the test makes only the reference run.
int environmentNumber(const char* name, int fallback) {
    const char* value = std::getenv(name);
    return value && *value ? std::atoi(value) : fallback;
}

// Starts `kaven-migrate-cli run` of the large ORNIX4 sample's departments and card holders
// (21,000 records) into v7 of the private server.
pid_t startRun(const PrivateServer& server) {
    // Everything the child needs is made before the fork: it only redirects and executes.
    std::vector<std::string> environment = {"KAVEN_DB_PORT=" + std::to_string(server.port()),
                                            "KAVEN_DB_PASSWORD=" + pgPassword(), "KAVEN_ACCESS_PASSWORD="};
    // The three variables set above are left out of the inherited environment. With two entries of
    // one name, the value the tool sees would depend on which one its lookup meets first.
    for (char** variable = environ; *variable; ++variable) {
        const std::string text = *variable;
        if (!text.starts_with("KAVEN_DB_PORT=") && !text.starts_with("KAVEN_DB_PASSWORD=") &&
            !text.starts_with("KAVEN_ACCESS_PASSWORD="))
            environment.push_back(text);
    }
    // envp points into the strings of `environment`, so it is filled only once that vector is
    // complete: a later push_back could move the strings and leave the pointers dangling. The same
    // holds for argv and `arguments` below.
    std::vector<char*> envp;
    for (std::string& variable : environment)
        envp.push_back(variable.data());
    // execve finds the end of both arrays by their null pointer.
    envp.push_back(nullptr);
    std::string program = KAVEN_CLI_PATH;
    std::string access = fixture("ornix4_large.mdb");
    std::vector<std::string> arguments = {program,      "run", "--today",  "2026-12-15",
                                          "--language", "en",  "--tables", "DepartmentData,HolderData",
                                          "--access",   access};
    std::vector<char*> argv;
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    // No shell stands between the test and the tool, so this pid is the tool's own: SIGKILL
    // reaches it directly, and its readers name it as their parent.
    const pid_t pid = ::fork();
    // If execve fails, the child ends with 127, as a shell reports a command it cannot run. _exit
    // keeps it from flushing stdio buffers and running exit handlers copied from the test process.
    if (pid == 0) {
        const int devNull = ::open("/dev/null", O_RDWR);
        ::dup2(devNull, STDIN_FILENO);
        ::dup2(devNull, STDOUT_FILENO);
        ::dup2(devNull, STDERR_FILENO);
        ::execve(program.c_str(), argv.data(), envp.data());
        ::_exit(127);
    }
    // The caller has to reap this process through exitCodeOf, once for each start.
    return pid;
}

// Waits for the process and folds both ways of ending into one number, as a shell does: an exit
// code stands as it is, and death by SIGKILL (9) gives 128 + 9 = 137.
int exitCodeOf(pid_t pid) {
    int status = 0;
    // A signal arriving during the wait makes waitpid fail with EINTR although the child still
    // runs, so the wait is repeated.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return 128 + WTERMSIG(status);
}

// A file that cannot be opened reads as empty text. ended() relies on this to see that a process
// is gone.
std::string readText(const std::string& path) {
    std::ifstream in(path);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return text;
}

// The running Access reader processes (this build's program) whose parent is `parent`.
std::vector<pid_t> readersOf(pid_t parent) {
    std::vector<pid_t> readers;
    DIR* proc = ::opendir("/proc");
    if (!proc) return readers;
    while (dirent* entry = ::readdir(proc)) {
        const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
        // Entries such as "self" or "meminfo" give 0 here, which leaves the numbered process
        // directories.
        if (pid <= 0) continue;
        const std::string stat = readText("/proc/" + std::to_string(pid) + "/stat");
        // The program name stands in parentheses and may hold spaces or ")" itself, so the last
        // ")" is the one that counts. In "12 (a) b) S 7 ..." the state S is two characters after
        // it and the parent 7 begins four after it. A process that ended since readdir gives empty
        // text and is skipped.
        const std::size_t close = stat.rfind(')');
        if (close == std::string::npos || close + 4 >= stat.size()) continue;
        // After ") ": the state, then the parent's id.
        const pid_t ppid = static_cast<pid_t>(std::atoi(stat.c_str() + close + 4));
        if (ppid != parent) continue;
        // readlink adds no terminating null, so the string is built from the length it returns.
        char exe[4096] = {};
        const ssize_t length = ::readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), exe, sizeof exe - 1);
        if (length > 0 && std::string(exe, static_cast<std::size_t>(length)) == KAVEN_MDB_READER_PATH)
            readers.push_back(pid);
    }
    ::closedir(proc);
    return readers;
}

// A process that no longer runs: gone, or a zombie nobody has reaped yet.
bool ended(pid_t pid) {
    // A reader that outlives its parent passes to another process, and its entry stays as a zombie
    // until that one reaps it. State Z therefore counts as ended.
    const std::string stat = readText("/proc/" + std::to_string(pid) + "/stat");
    const std::size_t close = stat.rfind(')');
    return stat.empty() || (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z');
}

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

TEST(Interruption, ToolKilledAtRandomMomentsThenARefreshRunGivesTheUninterruptedDestination) {
    KAVEN_REQUIRE_FIXTURES();
    const int killPoints = environmentNumber("KAVEN_KILL_POINTS", 2);
    const unsigned seed = static_cast<unsigned>(environmentNumber("KAVEN_KILL_SEED", 20261215));
    TempOdbcIni ini;
    PrivateServer server;

    const auto referenceStart = Clock::now();
    ASSERT_EQ(exitCodeOf(startRun(server)), 0);
    // This time is also the yardstick for the kill moments below.
    const double uninterruptedSeconds = secondsSince(referenceStart);
    const std::string reference = naturalKeyDump(server);
    // Guards the comparison: a reference run that stored few card holders would make equal dumps
    // prove little.
    ASSERT_EQ(server.rows("SELECT count(*) > 19000 FROM users"), std::vector<std::string>{"t"});

    // The same seed repeats the same draws, but they are scaled by the measured run time, so the
    // seconds can differ between machines.
    std::mt19937 random(seed);
    // A reference run of 10 s gives moments from 0.3 s to 9.5 s. The range needs a run longer than
    // about 0.32 s, or its upper end falls below its lower one.
    std::uniform_real_distribution<double> moment(0.3, uninterruptedSeconds * 0.95);
    int readersLeft = 0;
    for (int point = 0; point < killPoints; ++point) {
        const double killAfter = moment(random);
        SCOPED_TRACE("kill point " + std::to_string(point + 1) + " after " + std::to_string(killAfter) + " s");
        server.recreateV7();

        const pid_t tool = startRun(server);
        std::this_thread::sleep_for(std::chrono::duration<double>(killAfter));
        // Listed before the kill, because orphaned readers get another parent and readersOf would
        // no longer find them.
        const std::vector<pid_t> readers = readersOf(tool);
        ::kill(tool, SIGKILL);
        // 137 shows that the signal ended the run; one that finished earlier would give 0. The
        // call also reaps the tool.
        EXPECT_EQ(exitCodeOf(tool), 128 + SIGKILL) << "the run ended before it was killed";
        // One deadline of five seconds serves the readers of this kill point together.
        const auto giveUp = Clock::now() + std::chrono::seconds(5);
        for (pid_t reader : readers) {
            while (!ended(reader) && Clock::now() < giveUp)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            if (!ended(reader)) ++readersLeft;
        }
        const std::string users = server.rows("SELECT count(*) FROM users").front();

        const auto rerunStart = Clock::now();
        // v7 is deliberately not recreated here: this run has to cope with the rows the killed one
        // left.
        EXPECT_EQ(exitCodeOf(startRun(server)), 0);
        const double rerunSeconds = secondsSince(rerunStart);
        EXPECT_EQ(naturalKeyDump(server), reference);
        std::printf("[ figures  ] kill %d at %.2f s (%zu reader(s) running, %s users stored): refresh run %.1f s\n",
                    point + 1, killAfter, readers.size(), users.c_str(), rerunSeconds);
    }
    EXPECT_EQ(readersLeft, 0);
    std::printf("[ figures  ] %d kill point(s), seed %u, uninterrupted run %.1f s, reader processes left %d\n",
                killPoints, seed, uninterruptedSeconds, readersLeft);
}

}  // namespace
}  // namespace kaven::test
