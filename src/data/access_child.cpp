// Child-process runner: does a piece of work in a forked child and brings its answer back over a
// pipe, so that a crash or a hang inside the work can never take the tool down with it.
#include "data/access_child.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

namespace kaven::data::access {

namespace {

using Clock = std::chrono::steady_clock;

// Upper bound on an answer: a copied Access file is far below it (Access files stop at 2 GB).
constexpr std::uint64_t kMaxReplyBytes = std::uint64_t(4) << 30;
// One status byte followed by an eight-byte length, nine bytes in all; the body follows directly
// after.
constexpr std::size_t kFrameHeaderBytes = 1 + sizeof(std::uint64_t);

// Sole owner of one descriptor, where -1 means none. Declaring the move operations suppresses
// copying, so two objects cannot close the same number.
class FileDescriptor {
public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() { reset(); }
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    FileDescriptor& operator=(FileDescriptor&& other) noexcept {
        // Without this test a self-move would close the descriptor and then lose it.
        if (this != &other) {
            reset();
            fd_ = other.fd_;
            other.fd_ = -1;
        }
        return *this;
    }
    int get() const { return fd_; }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

// A forked child that is always reaped: the destructor kills and waits for a child still running.
class ChildProcess {
public:
    explicit ChildProcess(pid_t pid) : pid_(pid) {}
    ~ChildProcess() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            reap();
        }
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    int wait() {  // the waitpid status
        // Clearing pid_ after reaping keeps the destructor from signalling or waiting for a number
        // the system may already have given to another process.
        const int status = reap();
        pid_ = -1;
        return status;
    }
    // Call it only before wait(): afterwards pid_ is -1, and kill() with -1 addresses every
    // process the caller may signal.
    void kill() { ::kill(pid_, SIGKILL); }

private:
    int reap() {
        int status = 0;
        // A signal handled by the parent can break off the wait with EINTR; the child is then
        // still unreaped, so the wait is repeated.
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        return status;
    }
    pid_t pid_;
};

// A write to a pipe may take only part of the data, so the loop advances by what was accepted: if
// 4 of 9 bytes go out, the next call starts at the fifth with 5 left.
bool writeAll(int fd, const void* data, std::size_t size) {
    const auto* p = static_cast<const unsigned char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, p, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool writeFrame(int fd, ChildReply::Status status, const void* data, std::size_t size) {
    unsigned char header[kFrameHeaderBytes];
    header[0] = static_cast<unsigned char>(status);
    const std::uint64_t length = size;
    // The length travels in the machine's own byte order, which suits both ends because the child
    // is a fork of the reader.
    std::memcpy(header + 1, &length, sizeof length);
    return writeAll(fd, header, sizeof header) && writeAll(fd, data, size);
}

// Runs in the forked copy and leaves through _exit, so exit handlers and stdio buffers inherited
// from the parent are not run or flushed a second time.
[[noreturn]] void childMain(int fd, const std::function<ChildReply()>& work) {
    // Die with the parent, leave no core file behind when the work crashes, and keep libraries'
    // diagnostics off the tool's own output.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    const rlimit noCore{0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
    ::signal(SIGPIPE, SIG_DFL);
    if (const int devNull = ::open("/dev/null", O_WRONLY); devNull >= 0) {
        ::dup2(devNull, STDOUT_FILENO);
        ::dup2(devNull, STDERR_FILENO);
        ::close(devNull);
    }
    bool written = false;
    // No exception of the work may get past here: it would unwind into the parent's call stack as
    // copied by the fork, and the child would carry on as a second instance of the tool.
    try {
        ChildReply reply = work();
        if (reply.status == ChildReply::Status::Ok) {
            written = writeFrame(fd, reply.status, reply.payload.data.get(), reply.payload.size);
        } else {
            written = writeFrame(fd, reply.status, reply.message.data(), reply.message.size());
        }
    } catch (const std::exception& error) {
        const std::string text = error.what();
        written = writeFrame(fd, ChildReply::Status::Failed, text.data(), text.size());
    } catch (...) {
        static constexpr char kText[] = "unexpected failure";
        // The array holds 19 bytes with its terminating zero; 18 are sent.
        written = writeFrame(fd, ChildReply::Status::Failed, kText, sizeof kText - 1);
    }
    ::_exit(written ? 0 : 3);
}

enum class ReadResult { Done, EndOfFile, TimedOut, Failed };

// Reads until `size` bytes have arrived. The deadline is a fixed point in time, so a child that
// trickles out bytes cannot extend it. A size of 0 gives Done at once, which is how an empty body
// passes.
ReadResult readExact(int fd, unsigned char* out, std::size_t size, Clock::time_point deadline) {
    while (size > 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return ReadResult::TimedOut;
        pollfd pfd{fd, POLLIN, 0};
        // Waits are cut into slices of at most a minute so the count fits poll's int: with 90,000
        // ms left it waits up to 60,000, then computes the remainder anew. An empty slice just
        // loops back to the deadline test.
        const int ready = ::poll(&pfd, 1, static_cast<int>(left > 60'000 ? 60'000 : left));
        if (ready < 0) {
            if (errno == EINTR) continue;
            return ReadResult::Failed;
        }
        if (ready == 0) continue;
        const ssize_t n = ::read(fd, out, size);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return ReadResult::Failed;
        }
        // A closed pipe also wakes poll, and read then gives 0: the writer is gone before the full
        // count arrived.
        if (n == 0) return ReadResult::EndOfFile;
        out += n;
        size -= static_cast<std::size_t>(n);
    }
    return ReadResult::Done;
}

std::string describeEnd(int status) {
    if (WIFSIGNALED(status)) {
        const int signal = WTERMSIG(status);
        const char* name = ::strsignal(signal);
        return "the reading process was ended by signal " + std::to_string(signal) + " (" + (name ? name : "unknown") +
               ")";
    }
    if (WIFEXITED(status)) return "the reading process stopped with exit code " + std::to_string(WEXITSTATUS(status));
    return "the reading process stopped unexpectedly";
}

}  // namespace

ChildReply runInChild(const std::function<ChildReply()>& work, std::chrono::milliseconds limit) {
    // Taken once before the fork, so header and body share a single time budget.
    const Clock::time_point deadline = Clock::now() + limit;
    int fds[2];
    // Close-on-exec keeps a program started meanwhile by another thread from inheriting the write
    // end, which would hold back end of file after the child has died.
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        throw ChildProcessError(std::string("cannot create a pipe: ") + std::strerror(errno));
    }
    FileDescriptor readEnd(fds[0]);
    FileDescriptor writeEnd(fds[1]);

    const pid_t pid = ::fork();
    if (pid < 0) throw ChildProcessError(std::string("cannot start the reading process: ") + std::strerror(errno));
    if (pid == 0) {
        // With its own read end open, the child would block on a full pipe after the parent's
        // death or departure instead of getting an error.
        readEnd.reset();
        childMain(writeEnd.get(), work);
    }
    ChildProcess child(pid);
    // The parent's copy must go before reading starts, or a dead child would never show as end of
    // file and each such failure would last until the deadline.
    writeEnd.reset();

    // Ends and reaps the child, then picks the best explanation. The kill does not alter the
    // status of a child that has already ended, so its own crash signal or non-zero exit code
    // takes precedence over `reason`. SIGKILL is left out because it is normally the one sent
    // here.
    auto failWith = [&](const std::string& reason) -> ChildProcessError {
        child.kill();
        const int status = child.wait();
        if (WIFSIGNALED(status) && WTERMSIG(status) != SIGKILL) return ChildProcessError(describeEnd(status));
        if (WIFEXITED(status) && WEXITSTATUS(status) != 0) return ChildProcessError(describeEnd(status));
        return ChildProcessError(reason);
    };
    auto timeLimitText = [&] {
        // Whole seconds, rounded down: a limit of 2,500 ms reads as 2.
        return "the reading process did not finish within " + std::to_string(limit.count() / 1000) +
               " seconds and was stopped";
    };

    unsigned char header[kFrameHeaderBytes];
    switch (readExact(readEnd.get(), header, sizeof header, deadline)) {
        case ReadResult::Done:
            break;
        case ReadResult::TimedOut:
            throw failWith(timeLimitText());
        case ReadResult::EndOfFile:
        case ReadResult::Failed:
            throw failWith("the reading process ended without an answer");
    }
    ChildReply reply;
    reply.status = static_cast<ChildReply::Status>(header[0]);
    std::uint64_t length = 0;
    std::memcpy(&length, header + 1, sizeof length);
    const bool knownStatus = reply.status == ChildReply::Status::Ok || reply.status == ChildReply::Status::Failed ||
                             reply.status == ChildReply::Status::Refused;
    // Checked before the length is used for an allocation, so a garbled header cannot request an
    // arbitrary amount of memory.
    if (!knownStatus || length > kMaxReplyBytes) throw failWith("the reading process gave a malformed answer");

    unsigned char* target = nullptr;
    if (reply.status == ChildReply::Status::Ok) {
        // sqlite3_malloc64 returns null for 0 bytes, which would look like lack of memory; one
        // byte is requested instead, while payload.size stays 0.
        reply.payload.data.reset(static_cast<unsigned char*>(sqlite3_malloc64(length ? length : 1)));
        if (!reply.payload.data) throw failWith("not enough memory for the copied database");
        reply.payload.size = length;
        target = reply.payload.data.get();
    } else {
        reply.message.resize(length);
        target = reinterpret_cast<unsigned char*>(reply.message.data());
    }
    switch (readExact(readEnd.get(), target, length, deadline)) {
        case ReadResult::Done:
            break;
        case ReadResult::TimedOut:
            throw failWith(timeLimitText());
        case ReadResult::EndOfFile:
        case ReadResult::Failed:
            throw failWith("the answer of the reading process was cut short");
    }
    // A complete frame is not enough: the answer counts only once the child has also exited with
    // 0.
    const int status = child.wait();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw ChildProcessError(describeEnd(status));
    return reply;
}

}  // namespace kaven::data::access
