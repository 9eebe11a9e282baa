// Passwords stay secret: a run with a distinctive destination password and a protected Access file
// is watched from outside, and neither password may appear in the process list of the command or
// of the Access reader, the reader's environment, odbc.ini, the output, the run report, the
// rejects file or psqlODBC's communication log (turned on for the driver as a whole).
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/test_support.h"

extern char** environ;

namespace kaven::test {
namespace {

// The text of a file; what could be read of it when it goes away meanwhile (a file under /proc of a
// process that ends while it is read: the read then fails with "No such process").
std::string fileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::string text;
    try {
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    } catch (const std::ios_base::failure&) {
    }
    return text;
}

// The parent process id from /proc/<pid>/stat (0 when the process is gone).
pid_t parentOf(pid_t pid) {
    const std::string stat = fileText("/proc/" + std::to_string(pid) + "/stat");
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos) return 0;
    return static_cast<pid_t>(std::atol(stat.c_str() + close + 4));  // ") S <ppid>"
}

// What was seen of one process while it ran.
struct Seen {
    std::set<std::string> cmdlines;
    std::set<std::string> environments;
};

// Runs a program with the given arguments and environment, and while it runs reads the command
// line of it and of every descendant, and the environment of every descendant, every millisecond.
struct Watched {
    int exitCode = -1;
    pid_t pid = 0;
    Seen own;
    std::map<pid_t, Seen> descendants;
};

Watched runWatched(const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
                   const std::string& outPath, const std::string& errPath) {
    Watched watched;
    std::vector<char*> argv, envp;
    for (const std::string& a : arguments)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (const std::string& e : environment)
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int spawned = posix_spawn(&watched.pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return watched;

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    int status = 0;
    while (waitpid(watched.pid, &status, WNOHANG) == 0) {
        const std::string base = "/proc/" + std::to_string(watched.pid);
        const std::string ownCmdline = fileText(base + "/cmdline");
        watched.own.cmdlines.insert(ownCmdline);
        std::set<pid_t> family{watched.pid};
        if (DIR* proc = opendir("/proc")) {
            while (dirent* entry = readdir(proc)) {
                const pid_t pid = static_cast<pid_t>(std::atol(entry->d_name));
                if (pid <= 0 || pid == watched.pid) continue;
                // The reader runs in a process group of its own, but stays a child of the command.
                for (pid_t up = parentOf(pid), hops = 0; up > 1 && hops < 4; up = parentOf(up), ++hops) {
                    if (family.contains(up) || up == watched.pid) {
                        const std::string dir = "/proc/" + std::to_string(pid);
                        const std::string cmdline = fileText(dir + "/cmdline");
                        // Between fork and exec a child is still a copy of the command, environment
                        // and all: only a program of its own is looked at.
                        if (cmdline == ownCmdline) break;
                        Seen& seen = watched.descendants[pid];
                        seen.cmdlines.insert(cmdline);
                        seen.environments.insert(fileText(dir + "/environ"));
                        break;
                    }
                }
            }
            closedir(proc);
        }
        if (std::chrono::steady_clock::now() > deadline) kill(watched.pid, SIGKILL);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    watched.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return watched;
}

// The files psqlODBC logs into for a process: its communication log and its debug log.
std::string psqlOdbcLogsOf(pid_t pid) {
    std::string logs;
    const std::string suffix = std::to_string(pid) + ".log";
    if (DIR* dir = opendir("/tmp")) {
        while (dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            const bool ofPid = name.ends_with(suffix) && name.size() > suffix.size() &&
                               !std::isdigit(static_cast<unsigned char>(name[name.size() - suffix.size() - 1]));
            if ((name.starts_with("psqlodbc_") || name.starts_with("mylog_")) && ofPid) {
                logs += fileText("/tmp/" + name);
                std::remove(("/tmp/" + name).c_str());
            }
        }
        closedir(dir);
    }
    return logs;
}

TEST(Secrets, NoPasswordInProcessListReaderEnvironmentFilesOutputOrDriverLogs) {
    KAVEN_REQUIRE_FIXTURES();
    TempDir dir;
    TempOdbcIni ini;
    PgTestDatabase server(false);
    const std::string suffix = std::to_string(getpid());
    const std::string destinationPassword = "Kv7-Ohm;{x}'\"+%Q" + suffix;
    const std::string accessPassword = "secret";  // the database password of the protected sample file
    const std::string user = "kaven_hidden_" + suffix;
    TempRole role(server, user, destinationPassword);
    server.exec("ALTER ROLE " + user + " SUPERUSER");  // a dry run on v7 needs the rights postgres has

    // The driver as a whole keeps a communication log, as Debian installs it: only the data source's
    // own settings keep the log of the login quiet. (With the driver's debug log on, psqlODBC writes
    // the whole connection string, password included, before it reads the data source: that switch
    // belongs to the administrator, and the tool never turns it on.)
    const std::string driverIni = fileText("/etc/odbcinst.ini");
    std::string loud;
    for (std::size_t at = 0, end; at < driverIni.size(); at = end + 1) {
        end = driverIni.find('\n', at);
        if (end == std::string::npos) end = driverIni.size();
        const std::string line = driverIni.substr(at, end - at);
        if (line.starts_with("CommLog") || line.starts_with("Debug")) continue;
        loud += line + "\n";
        if (line == "[PostgreSQL Unicode]") loud += "CommLog=1\nDebug=0\n";
    }
    std::ofstream(dir.file("odbcinst.ini")) << loud;
    // A stand-in that lives a little longer than the reader, then becomes the reader itself.
    const std::string reader = dir.file("slow-reader");
    std::ofstream(reader) << "#!/bin/sh\n/bin/sleep 0.5\nexec " << shellQuote(KAVEN_MDB_READER_PATH) << " \"$@\"\n";
    ASSERT_EQ(::chmod(reader.c_str(), 0755), 0);

    std::vector<std::string> environment = {"ODBCINI=" + ini.path(),
                                            "ODBCSYSINI=" + dir.path(),
                                            "KAVEN_DB_PASSWORD=" + destinationPassword,
                                            "KAVEN_ACCESS_PASSWORD=" + accessPassword,
                                            "KAVEN_MDB_READER=" + reader,
                                            "HOME=" + dir.path(),
                                            "PATH=/usr/bin:/bin"};
    // Other runs on v7 (other test programs) may hold the run lock for a moment: wait and try again.
    Watched run;
    for (int attempt = 0; attempt < 10; ++attempt) {
        run = runWatched({KAVEN_CLI_PATH, "run", "--dry-run", "--today", "2026-12-15", "--tables",
                          "DepartmentData,HolderData", "--access", fixture("ornix4_sample_pw.mdb"), "--dest-user", user,
                          "--report", dir.file("report.json"), "--rejects", dir.file("rejects.tsv")},
                         environment, dir.file("out"), dir.file("err"));
        if (fileText(dir.file("err")).find("Another conversion run") == std::string::npos) break;
        std::this_thread::sleep_for(std::chrono::seconds(2));
    }
    const std::string out = fileText(dir.file("out")), err = fileText(dir.file("err"));
    ASSERT_EQ(run.exitCode, 0) << out << err;

    // The reader was seen: its command line and environment were there to look at.
    std::size_t readerViews = 0;
    for (const auto& [pid, seen] : run.descendants)
        readerViews += seen.environments.size();
    ASSERT_GT(readerViews, 0u) << "the reader was never seen running";

    // The wrong password fails with the connection error's detail: it must not carry the password.
    environment[2] = "KAVEN_DB_PASSWORD=" + destinationPassword + "-wrong";
    const Watched refused = runWatched({KAVEN_CLI_PATH, "run", "--dry-run", "--tables", "DepartmentData", "--access",
                                        fixture("ornix4_sample_pw.mdb"), "--dest-user", user},
                                       environment, dir.file("out2"), dir.file("err2"));
    EXPECT_EQ(refused.exitCode, 2) << fileText(dir.file("err2"));

    // The driver did keep its log of the run's connections: the search below looks at something.
    const std::string driverLogs = psqlOdbcLogsOf(run.pid) + psqlOdbcLogsOf(refused.pid);
    EXPECT_NE(driverLogs.find("PQfinish"), std::string::npos);

    struct Place {
        std::string name;
        std::string text;
    };
    std::vector<Place> places = {
        {"odbc.ini", ini.contents()},
        {"standard output", out},
        {"standard error", err},
        {"run report", fileText(dir.file("report.json"))},
        {"rejects file", fileText(dir.file("rejects.tsv"))},
        {"refused run's output", fileText(dir.file("out2")) + fileText(dir.file("err2"))},
        {"psqlODBC logs", driverLogs},
    };
    for (const std::string& cmdline : run.own.cmdlines)
        places.push_back({"command line of the command", cmdline});
    for (const auto& [pid, seen] : run.descendants) {
        for (const std::string& cmdline : seen.cmdlines)
            places.push_back({"command line of the reader", cmdline});
        for (const std::string& environ : seen.environments)
            places.push_back({"environment of the reader", environ});
    }
    for (const Place& place : places) {
        SCOPED_TRACE(place.name);
        EXPECT_EQ(place.text.find(destinationPassword), std::string::npos) << place.text;
        EXPECT_EQ(place.text.find("Kv7-Ohm"), std::string::npos);  // not even in part
        EXPECT_EQ(place.text.find(accessPassword), std::string::npos) << place.text;
    }
}

}  // namespace
}  // namespace kaven::test
