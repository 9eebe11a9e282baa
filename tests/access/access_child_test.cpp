// Running the Access reader program: its answer comes back whole, and a program that crashes,
// fails, hangs or answers short is reported instead of taking the caller down. /bin/sh stands in
// for the reader, its script playing each kind of behaviour.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "access/access_child.h"
#include "support/test_support.h"

namespace kaven::data::access {
namespace {

using namespace std::chrono_literals;

// An answer frame header: status byte, then the length as a little-endian 64-bit count.
std::string frameHeader(char status, std::uint64_t length) {
    // Least significant byte first, nine bytes in all: a length of 300 (0x012C) gives the status,
    // 2C, 01 and six zero bytes.
    std::string header(1, status);
    for (int i = 0; i < 8; ++i)
        header.push_back(static_cast<char>((length >> (8 * i)) & 0xFF));
    return header;
}

std::string frame(char status, const std::string& text) { return frameHeader(status, text.size()) + text; }

ChildReply runShell(const std::string& script, const std::string& input, std::chrono::milliseconds limit,
                    const std::vector<std::string>& extraArgs = {}) {
    // With `sh -c`, the word after the script becomes $0, so the "sh" here makes the extra
    // arguments start at $1.
    std::vector<std::string> args = {"-c", script, "sh"};
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    return runProgram("/bin/sh", args, input, limit);
}

// No child of this process is left, running or as a zombie.
void expectNoChildLeft() {
    // With WNOHANG, waitpid returns 0 while a child still runs and a pid when it reaps a zombie;
    // -1 with ECHILD means there is no child at all. errno is cleared first so that an old value
    // cannot pass the check.
    errno = 0;
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

TEST(AccessChild, TextAnswersComeBackWithTheirStatus) {
    struct Case {
        const char* what;
        std::string script;
        std::string input;
        std::vector<std::string> args;
        ChildReply::Status status;
        std::string message;
    };
    // `exec cat` sends the frame given as input straight back. The third script builds its own:
    // the message has 33 characters, so printf writes E, octal 41, seven zero bytes and the text.
    // One length byte is enough up to 255.
    const std::vector<Case> cases = {
        {"failure", "exec cat", frame('E', "the file is empty"), {}, ChildReply::Status::Failed, "the file is empty"},
        {"refusal",
         "exec cat",
         frame('R', "the database password is not valid"),
         {},
         ChildReply::Status::Refused,
         "the database password is not valid"},
        // The argument arrives as one word however it is spaced; the input arrives on stdin.
        {"argument and input",
         R"sh(msg="$1|$(cat)"; printf "E\\$(printf %o ${#msg})\\0\\0\\0\\0\\0\\0\\0%s" "$msg")sh",
         "pass word",
         {"a file; with spaces.mdb"},
         ChildReply::Status::Failed,
         "a file; with spaces.mdb|pass word"},
    };
    for (const Case& c : cases) {
        const ChildReply reply = runShell(c.script, c.input, 60s, c.args);
        EXPECT_EQ(reply.status, c.status) << c.what;
        EXPECT_EQ(reply.message, c.message) << c.what;
    }
    expectNoChildLeft();
}

// The script ends in a pipeline, whose exit status is that of `head`; `yes` being ended once
// `head` has its bytes does not make the answer a failure.
TEST(AccessChild, LargeAnswerArrivesWhole) {
    constexpr std::size_t kSize = 24 * 1024 * 1024 + 17;  // far beyond a pipe's buffer
    const std::string line = "0123456789abcdef\n";
    // The header comes through stdin, the payload from a deterministic generator.
    const ChildReply reply =
        runShell("cat; yes 0123456789abcdef | head -c " + std::to_string(kSize), frameHeader('K', kSize), 60s);
    ASSERT_EQ(reply.status, ChildReply::Status::Ok);
    ASSERT_EQ(reply.payload.size, kSize);
    std::string expected;
    expected.reserve(kSize + line.size());
    // Whole 17-byte lines are added until the size is reached, then the surplus is cut. kSize is
    // 10 more than a multiple of 17, so the last line ends after 10 bytes, just as `head -c` cuts
    // it.
    while (expected.size() < kSize)
        expected += line;
    expected.resize(kSize);
    EXPECT_EQ(std::memcmp(reply.payload.data.get(), expected.data(), kSize), 0);
    expectNoChildLeft();
}

TEST(AccessChild, ProgramThatDiesHangsOrAnswersShortIsReportedAndReaped) {
    struct Case {
        const char* what;
        std::string program;
        std::string script;
        std::string input;
        std::chrono::milliseconds limit;
        const char* messagePart;
    };
    // `exec` puts cat or sleep in the shell's place, so the time limit acts on that very process.
    // The hang cases get 300 ms, the others 60 s. In the answer cut short the header promises 16
    // bytes and 3 follow.
    const std::vector<Case> cases = {
        {"crash", "/bin/sh", "kill -SEGV $$", "", 60s, "signal 11"},
        {"exit code", "/bin/sh", "exit 7", "", 60s, "exit code 7"},
        {"whole answer, then a failing exit", "/bin/sh", "cat; exit 4", frame('E', "fine"), 60s, "exit code 4"},
        {"hang", "/bin/sh", "exec sleep 600", "", 300ms, "did not finish"},
        {"hang after a whole answer", "/bin/sh", "cat; exec sleep 600", frame('E', "fine"), 300ms, "did not finish"},
        // The output closes before the exit status is known; the status still counts.
        {"output closed, then a failing exit", "/bin/sh", "exec >&-; sleep 0.2; exit 5", "", 60s, "exit code 5"},
        {"answer cut short", "/bin/sh", "exec cat", frameHeader('K', 16) + "abc", 60s, "cut short"},
        {"no answer", "/bin/sh", "exit 0", "", 60s, "without an answer"},
        {"unknown status", "/bin/sh", "exec cat", frame('Z', "text"), 60s, "malformed"},
        {"input beyond a pipe's buffer", "/bin/sh", "exec cat", std::string(100 * 1024, 'x'), 60s, "too large"},
        {"missing program", "/nonexistent/reader", "", "", 60s, "cannot be started"},
    };
    for (const Case& c : cases) {
        try {
            runProgram(c.program, {"-c", c.script}, c.input, c.limit);
            ADD_FAILURE() << c.what << ": no error";
        } catch (const ChildProcessError& error) {
            EXPECT_NE(std::string(error.what()).find(c.messagePart), std::string::npos)
                << c.what << ": " << error.what();
        }
    }
    expectNoChildLeft();
}

// A shell line that answers with the text in $msg as a failure frame (up to 64 KiB).
constexpr char kAnswerMsg[] =
    R"sh(n=${#msg}; printf "E\\$(printf %o $((n % 256)))\\$(printf %o $((n / 256)))\\0\\0\\0\\0\\0\\0%s" "$msg")sh";

TEST(AccessChild, ProgramGetsOnlyTheGivenEnvironmentAndLeadsAGroupOfItsOwn) {
    ::setenv("KAVEN_TEST_SECRET", "not-for-the-reader", 1);
    // The parent holds the variable when the program starts, so "unset" in the answer shows that
    // the environment was replaced, not added to.
    ProgramSetup setup;
    setup.environment = {"PATH=/usr/bin:/bin", "KAVEN_MDB_READER_MEMORY_MB=300"};
    // Field 5 of /proc/PID/stat is the process group.
    const std::string script = std::string(R"sh(set -- $(cat /proc/$$/stat); )sh") +
                               R"sh(msg="${KAVEN_TEST_SECRET-unset}|$PATH|$KAVEN_MDB_READER_MEMORY_MB|)sh" +
                               R"sh($([ "$5" = "$$" ] && echo own || echo shared) group"; )sh" + kAnswerMsg;
    // `set --` splits the stat line, so $5 is the group, and it equals $$ when the shell leads it.
    // The program name "(sh)" has no space that would shift the fields.
    const ChildReply reply = runProgram("/bin/sh", {"-c", script}, "", 60s, setup);
    ::unsetenv("KAVEN_TEST_SECRET");
    EXPECT_EQ(reply.message, "unset|/usr/bin:/bin|300|own group");
    expectNoChildLeft();
}

// A process that is gone or only waits to be reaped by whoever inherited it.
bool processEnded(const std::string& pid) {
    std::ifstream stat("/proc/" + pid + "/stat");
    std::string pidField, name, state;
    // No stat file, or one that can no longer be read, means the process is gone; below, Z is a
    // zombie and X a dead process.
    if (!(stat >> pidField >> name >> state)) return true;
    return state == "Z" || state == "X";
}

TEST(AccessChild, CancelStopsTheProgramAndWhatItStartedInItsGroup) {
    struct Case {
        const char* what;
        std::string script;
        std::string input;
    };
    // Each script writes the pid of a background sleep to the file named by $1 and then waits for
    // it. In the second the whole answer has been sent by then, yet the cancel must still win.
    const std::vector<Case> cases = {
        {"before any answer", R"sh(sleep 600 & echo $! > "$1"; wait)sh", ""},
        {"after a whole answer", R"sh(sleep 600 & echo $! > "$1"; cat; wait)sh", frame('E', "fine")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        kaven::test::TempDir dir;
        const std::string pidFile = dir.file("pid");
        const auto started = std::chrono::steady_clock::now();
        ProgramSetup setup;
        // The 300 ms give the shell time to write the pid before it is stopped.
        setup.cancelRequested = [&] { return std::chrono::steady_clock::now() - started > 300ms; };
        EXPECT_THROW(runProgram("/bin/sh", {"-c", c.script, "sh", pidFile}, c.input, 60s, setup), ChildCancelled);
        EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
        expectNoChildLeft();
        std::string sleeper;
        std::ifstream(pidFile) >> sleeper;
        ASSERT_FALSE(sleeper.empty());
        bool ended = false;
        // The sleep is the shell's child, not this process's, so waitpid cannot see it. Its end is
        // polled by pid for up to 50 x 40 ms = 2 s.
        for (int i = 0; i < 50 && !ended; ++i) {
            ended = processEnded(sleeper);
            if (!ended) std::this_thread::sleep_for(40ms);
        }
        EXPECT_TRUE(ended) << "sleep " << sleeper << " still runs";
    }
}

TEST(AccessChild, ProgramEndedWithAMemoryCapSaysHowMuchItUsed) {
    ProgramSetup setup;
    setup.memoryLimitMegabytes = 300;
    try {
        // The shell aborts itself (signal 6) without needing to reach the cap. The amount used
        // varies, so the check below starts at " MB".
        runProgram("/bin/sh", {"-c", "kill -ABRT $$"}, "", 60s, setup);
        ADD_FAILURE() << "no error";
    } catch (const ChildProcessError& error) {
        const std::string text = error.what();
        EXPECT_NE(text.find("signal 6"), std::string::npos) << text;
        EXPECT_NE(text.find(" MB of memory (300 MB allowed)"), std::string::npos) << text;
    }
    expectNoChildLeft();
}

}  // namespace
}  // namespace kaven::data::access
