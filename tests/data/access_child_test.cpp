// Child-process runner of the Access reader: answers come back whole, and a child that crashes,
// fails or hangs is reported instead of taking the caller down.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <stdexcept>
#include <string>

#include "data/access_child.h"

namespace kaven::data::access {
namespace {

using namespace std::chrono_literals;

// The memory comes from SQLite's allocator and is handed to the data pointer of the result, which
// owns it from then on. Each byte depends on its position (0, 16, 32, 49 and so on), so content
// that arrives shifted or out of order does not match.
SqliteBytes patternBytes(std::size_t size) {
    SqliteBytes bytes;
    bytes.data.reset(static_cast<unsigned char*>(sqlite3_malloc64(size)));
    bytes.size = size;
    for (std::size_t i = 0; i < size; ++i)
        bytes.data.get()[i] = static_cast<unsigned char>((i * 131) >> 3);
    return bytes;
}

TEST(AccessChild, LargeAnswerArrivesWhole) {
    // The extra 17 bytes keep the size from being a multiple of a usual block size, so the last
    // read has to cope with a partial block. Being constexpr, the constant can be used in the
    // lambda without a capture.
    constexpr std::size_t kSize = 24 * 1024 * 1024 + 17;  // far beyond a pipe's buffer
    const ChildReply reply = runInChild(
        [] {
            ChildReply r;
            r.payload = patternBytes(kSize);
            return r;
        },
        60s);
    ASSERT_EQ(reply.status, ChildReply::Status::Ok);
    // These checks must stop the test when they fail, because the memcmp below reads kSize bytes
    // from both buffers and would run past the end of a shorter answer.
    ASSERT_EQ(reply.payload.size, kSize);
    const SqliteBytes expected = patternBytes(kSize);
    EXPECT_EQ(std::memcmp(reply.payload.data.get(), expected.data.get(), kSize), 0);
}

// In both cases the child itself still answers, so runInChild returns a reply and does not throw.
// An exception thrown by the work becomes Failed with its what() as the message; a status that the
// work sets itself comes through unchanged.
TEST(AccessChild, WorkFailuresComeBackAsText) {
    struct Case {
        const char* what;
        std::function<ChildReply()> work;
        ChildReply::Status status;
        std::string message;
    };
    // The first lambda needs its return type written out: a body that only throws would be deduced
    // as void and would not fit the function type.
    const std::vector<Case> cases = {
        {"exception", []() -> ChildReply { throw std::runtime_error("the file is empty"); }, ChildReply::Status::Failed,
         "the file is empty"},
        {"refusal",
         [] {
             ChildReply r;
             r.status = ChildReply::Status::Refused;
             r.message = "the database password is not valid";
             return r;
         },
         ChildReply::Status::Refused, "the database password is not valid"},
    };
    for (const Case& c : cases) {
        const ChildReply reply = runInChild(c.work, 60s);
        EXPECT_EQ(reply.status, c.status) << c.what;
        EXPECT_EQ(reply.message, c.message) << c.what;
    }
}

// A child that ends without an answer has no reply to return, so runInChild throws
// ChildProcessError. The final waitpid returns a positive number only if it finds an ended child
// that nobody has collected; 0 and -1 both pass.
TEST(AccessChild, ChildThatDiesOrHangsIsReportedAndReaped) {
    struct Case {
        const char* what;
        std::function<ChildReply()> work;
        std::chrono::milliseconds limit;
        const char* messagePart;
    };
    // Only the hanging case has a short limit, 300 ms against a sleep of 600 seconds. The others
    // get a full minute so that a slow machine does not turn a crash into a timeout. Signals 11
    // and 6 are SIGSEGV and SIGABRT on Linux.
    const std::vector<Case> cases = {
        {"crash",
         []() -> ChildReply {
             ::raise(SIGSEGV);
             return {};
         },
         60'000ms, "signal 11"},
        {"abort", []() -> ChildReply { ::abort(); }, 60'000ms, "signal 6"},
        {"exit code", []() -> ChildReply { ::_exit(7); }, 60'000ms, "exit code 7"},
        {"hang",
         []() -> ChildReply {
             ::sleep(600);
             return {};
         },
         300ms, "did not finish"},
    };
    for (const Case& c : cases) {
        try {
            runInChild(c.work, c.limit);
            ADD_FAILURE() << c.what << ": no error";
        } catch (const ChildProcessError& error) {
            // Looks for a part of the message only, so the words around it may change without
            // breaking the test.
            EXPECT_NE(std::string(error.what()).find(c.messagePart), std::string::npos)
                << c.what << ": " << error.what();
        }
    }
    // Every child was waited for: none is left behind as a zombie of this process.
    EXPECT_LE(::waitpid(-1, nullptr, WNOHANG), 0);
}

}  // namespace
}  // namespace kaven::data::access
