// Ctrl-C while the closing user pass waits for a table the web system holds: the run ends as a
// cancelled one within seconds (exit code 130), the steps it left undone are told as such, and
// nothing is counted as failed.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "faults/private_server.h"
#include "support/test_support.h"

namespace kaven::test {
namespace {

using Clock = std::chrono::steady_clock;

// Starts a program found through PATH, with its standard streams on /dev/null, and returns at
// once. The pid is also the id of its process group, so a signal to -pid reaches the program and
// any children still in that group. The caller must reap it with exitCodeOf.
pid_t spawn(std::vector<std::string> arguments, std::vector<std::string> environment) {
    // The given variables stay ahead of the inherited ones, so a lookup that takes the first
    // match, as getenv does, finds them first.
    for (char** variable = environ; *variable; ++variable)
        environment.emplace_back(*variable);
    // These arrays point into the strings above, so they are filled only once both vectors have
    // stopped growing. exec needs the closing null pointer in each.
    std::vector<char*> argv, envp;
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    for (std::string& variable : environment)
        envp.push_back(variable.data());
    envp.push_back(nullptr);
    // Parent and child both set the process group, so it exists before either goes on, whichever
    // runs first.
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setpgid(0, 0);  // a foreground job of its own, as a shell starts it
        const int devNull = ::open("/dev/null", O_RDWR);
        ::dup2(devNull, STDIN_FILENO);
        ::dup2(devNull, STDOUT_FILENO);
        ::dup2(devNull, STDERR_FILENO);
        ::execvpe(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    ::setpgid(pid, pid);
    return pid;
}

// Blocks until the child ends and reaps it. Death by a signal is reported as a shell does, 128
// plus the signal number: SIGKILL gives 137.
int exitCodeOf(pid_t pid) {
    int status = 0;
    // A signal handled in this process can interrupt the wait, which is then simply repeated.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(CancelledRun, CtrlCWhileTheClosingPassWaitsForALockedTableEndsAsACancelWithinSeconds) {
    KAVEN_REQUIRE_FIXTURES();
    PrivateServer server;
    TempOdbcIni ini;
    TempDir dir;
    // The web system holds users for a minute.
    const pid_t holder =
        spawn({"psql", "-X", "-q", "-h", "127.0.0.1", "-p", std::to_string(server.port()), "-U", "postgres", "-d", "v7",
               "-c", "BEGIN; LOCK TABLE users IN EXCLUSIVE MODE; SELECT pg_sleep(60); COMMIT;"},
              {"PGPASSWORD=" + pgPassword(), "PGAPPNAME=web system"});
    // Polls every 50 ms until some server session matches, and gives false after 60 seconds. The
    // poll's own query text contains the searched pattern too, so each condition also names
    // something the poll does not have: the application name or a lock wait.
    const auto waitFor = [&](const std::string& condition) {
        const auto giveUp = Clock::now() + std::chrono::seconds(60);
        while (Clock::now() < giveUp) {
            const auto rows = server.rows("SELECT count(*) FROM pg_stat_activity WHERE " + condition);
            if (!rows.empty() && rows.front() != "0") return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    };
    ASSERT_TRUE(waitFor("application_name = 'web system' AND query LIKE '%pg_sleep%'"));

    const std::string report = dir.file("report.json");
    const pid_t tool = spawn({KAVEN_CLI_PATH, "run", "--today", "2026-12-15", "--language", "en", "--tables",
                              "DepartmentData", "--access", fixture("ornix4_large.mdb"), "--report", report},
                             {"KAVEN_DB_PORT=" + std::to_string(server.port()), "KAVEN_DB_PASSWORD=" + pgPassword(),
                              "KAVEN_ACCESS_PASSWORD=", "ODBCINI=" + ini.path()});
    // The departments are written; the closing pass waits for users.
    const bool waiting = waitFor("wait_event_type = 'Lock' AND query LIKE '%UPDATE users%'");
    // The wait's result is asserted only after both children are reaped, so a failed wait leaves
    // no process behind.
    const auto pressed = Clock::now();
    ::kill(-tool, SIGINT);
    // The lock is still held here, so the tool has to end by the signal and not by getting the
    // table.
    const int exitCode = exitCodeOf(tool);
    const double seconds = std::chrono::duration<double>(Clock::now() - pressed).count();
    // Ending the holder's session spares the rest of its 60-second sleep; its exit code does not
    // matter.
    server.exec("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE application_name = 'web system'");
    exitCodeOf(holder);
    ASSERT_TRUE(waiting) << "the closing pass never waited for users";

    EXPECT_EQ(exitCode, 130);
    EXPECT_LT(seconds, 5.0);
    std::ifstream in(report);
    // A missing or incomplete report makes parse throw, which fails the test.
    const nlohmann::json json = nlohmann::json::parse(in);
    EXPECT_EQ(json["cancelled"], true);
    EXPECT_NE(json["result"], "failures") << json.dump(2);
    EXPECT_TRUE(json["finishUsers"]["errors"].empty()) << json.dump(2);
    EXPECT_EQ(json["finishUsers"]["notDoneCancelled"].size(), 2u) << json.dump(2);
    EXPECT_EQ(json["tables"][0]["inserted"], 1000);
    EXPECT_EQ(json["tables"][0]["failed"], 0);
    // Counted in the database as well, since the rows written before the cancel must really be
    // committed.
    EXPECT_EQ(server.rows("SELECT count(*) FROM depdata").front(), "1000");
}

}  // namespace
}  // namespace kaven::test
