// Both ends of the exchange with the Access reader program: starting it, handing it its input,
// reading its answer frame and reaping it; and, inside the reader, writing that frame.
#include "access/access_child.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

namespace kaven::data::access {

namespace {

using Clock = std::chrono::steady_clock;

// Upper bound on an answer: a copied Access file is far below it (Access files stop at 2 GB).
constexpr std::uint64_t kMaxReplyBytes = std::uint64_t(4) << 30;
constexpr std::size_t kFrameHeaderBytes = 1 + sizeof(std::uint64_t);
// The input is written into the pipe before the program starts, so it has to fit the pipe's buffer.
constexpr std::size_t kMaxInputBytes = 64 * 1024;

class FileDescriptor {
public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() { reset(); }
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    FileDescriptor& operator=(FileDescriptor&& other) noexcept {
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

struct Pipe {
    FileDescriptor readEnd;
    FileDescriptor writeEnd;
};

// Both ends close on exec, and neither is one of the standard descriptors (a caller started with
// those closed would otherwise see a pipe end clobbered by the redirections in the child).
Pipe makePipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        throw ChildProcessError(std::string("cannot create a pipe: ") + std::strerror(errno));
    }
    Pipe pipe{FileDescriptor(fds[0]), FileDescriptor(fds[1])};
    for (FileDescriptor* end : {&pipe.readEnd, &pipe.writeEnd}) {
        if (end->get() > STDERR_FILENO) continue;
        const int moved = ::fcntl(end->get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
        if (moved < 0) throw ChildProcessError(std::string("cannot create a pipe: ") + std::strerror(errno));
        *end = FileDescriptor(moved);
    }
    return pipe;
}

// How long one wait for the child may last before the cancel question is asked again.
int pollSlice(long long leftMs, bool cancellable) {
    const long long slice = cancellable ? 100 : 60'000;
    return static_cast<int>(leftMs > slice ? slice : leftMs);
}

// A started process, leader of its own process group, that is always reaped: the destructor kills
// the group and waits for the process. The group is killed while the leader is not yet reaped, so
// its number cannot have passed to another group.
class ChildProcess {
public:
    explicit ChildProcess(pid_t pid) : pid_(pid) {}
    ~ChildProcess() {
        if (pid_ > 0) {
            kill();
            reap();
        }
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // The waitpid status. The group is killed first, which stops the process when it still runs
    // and whatever it left behind in its group; `stopFirst` false waits for its own end.
    int wait(bool stopFirst = true) {
        if (stopFirst) kill();
        const int status = reap();
        pid_ = -1;
        return status;
    }
    void kill() { ::kill(-pid_, SIGKILL); }
    long peakMemoryKilobytes() const { return peakMemoryKilobytes_; }

    // Waits until the process ends, the deadline passes or the caller cancels.
    enum class End { Ended, StillRunning, CannotWatch, Cancelled };
    End waitForEnd(Clock::time_point deadline, const std::function<bool()>& cancelRequested) {
        // Through syscall(): the C++ declaration in glibc 2.36's <sys/pidfd.h> lacks C linkage.
        const FileDescriptor process(static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0)));
        if (process.get() < 0) return End::CannotWatch;
        for (;;) {
            if (cancelRequested && cancelRequested()) return End::Cancelled;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) return End::StillRunning;
            pollfd pfd{process.get(), POLLIN, 0};
            const int ready = ::poll(&pfd, 1, pollSlice(left, static_cast<bool>(cancelRequested)));
            if (ready > 0) return End::Ended;
            if (ready < 0 && errno != EINTR) return End::CannotWatch;
        }
    }

private:
    int reap() {
        int status = 0;
        rusage usage{};
        while (::wait4(pid_, &status, 0, &usage) < 0 && errno == EINTR) {
        }
        peakMemoryKilobytes_ = usage.ru_maxrss;
        return status;
    }
    pid_t pid_;
    long peakMemoryKilobytes_ = 0;
};

class SpawnFileActions {
public:
    SpawnFileActions() {
        if (const int rc = ::posix_spawn_file_actions_init(&actions_); rc != 0) fail(rc);
    }
    ~SpawnFileActions() { ::posix_spawn_file_actions_destroy(&actions_); }
    SpawnFileActions(const SpawnFileActions&) = delete;
    SpawnFileActions& operator=(const SpawnFileActions&) = delete;

    void dup2(int fd, int target) { check(::posix_spawn_file_actions_adddup2(&actions_, fd, target)); }
    void openWriteOnly(int target, const char* path) {
        check(::posix_spawn_file_actions_addopen(&actions_, target, path, O_WRONLY, 0));
    }
    void closeFrom(int first) { check(::posix_spawn_file_actions_addclosefrom_np(&actions_, first)); }
    const posix_spawn_file_actions_t* get() const { return &actions_; }

private:
    static void check(int rc) {
        if (rc != 0) fail(rc);
    }
    [[noreturn]] static void fail(int rc) {
        throw ChildProcessError(std::string("cannot prepare the reading process: ") + std::strerror(rc));
    }
    posix_spawn_file_actions_t actions_;
};

class SpawnAttributes {
public:
    SpawnAttributes() {
        if (const int rc = ::posix_spawnattr_init(&attributes_); rc != 0) fail(rc);
    }
    ~SpawnAttributes() { ::posix_spawnattr_destroy(&attributes_); }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;

    // The program starts with no signal blocked and every signal at its default action, whatever
    // the calling thread had set (an ignored SIGPIPE, for one, would survive the exec).
    // It also leads a process group of its own: a terminal's Ctrl-C reaches only the caller.
    void cleanSignalsInOwnGroup() {
        sigset_t none;
        sigset_t all;
        sigemptyset(&none);
        sigfillset(&all);
        check(::posix_spawnattr_setsigmask(&attributes_, &none));
        check(::posix_spawnattr_setsigdefault(&attributes_, &all));
        check(::posix_spawnattr_setpgroup(&attributes_, 0));
        check(::posix_spawnattr_setflags(&attributes_,
                                         POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP));
    }
    const posix_spawnattr_t* get() const { return &attributes_; }

private:
    static void check(int rc) {
        if (rc != 0) fail(rc);
    }
    [[noreturn]] static void fail(int rc) {
        throw ChildProcessError(std::string("cannot prepare the reading process: ") + std::strerror(rc));
    }
    posix_spawnattr_t attributes_;
};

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
    std::memcpy(header + 1, &length, sizeof length);
    return writeAll(fd, header, sizeof header) && writeAll(fd, data, size);
}

// Reads standard input to its end; false when it is longer than any input the reader expects.
bool readInput(std::string& input) {
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) return true;
        input.append(buffer, static_cast<std::size_t>(n));
        if (input.size() > kMaxInputBytes) return false;
    }
}

enum class ReadResult { Done, EndOfFile, TimedOut, Failed, Cancelled };

ReadResult readExact(int fd, unsigned char* out, std::size_t size, Clock::time_point deadline,
                     const std::function<bool()>& cancelRequested) {
    while (size > 0) {
        if (cancelRequested && cancelRequested()) return ReadResult::Cancelled;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return ReadResult::TimedOut;
        pollfd pfd{fd, POLLIN, 0};
        const int ready = ::poll(&pfd, 1, pollSlice(left, static_cast<bool>(cancelRequested)));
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
        if (n == 0) return ReadResult::EndOfFile;
        out += n;
        size -= static_cast<std::size_t>(n);
    }
    return ReadResult::Done;
}

std::string describeEnd(int status, long peakMemoryKilobytes = 0, std::uint64_t memoryLimitMegabytes = 0) {
    // A program that ran into its memory cap crashes or gives up in whatever way its allocator
    // chooses; the memory it used next to the cap shows what happened.
    if (memoryLimitMegabytes > 0 && (WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) != 0))) {
        return describeEnd(status) + " after using " + std::to_string(peakMemoryKilobytes / 1024) + " MB of memory (" +
               std::to_string(memoryLimitMegabytes) + " MB allowed)";
    }
    if (WIFSIGNALED(status)) {
        const int signal = WTERMSIG(status);
        const char* name = ::strsignal(signal);
        return "the reading process was ended by signal " + std::to_string(signal) + " (" + (name ? name : "unknown") +
               ")";
    }
    if (WIFEXITED(status)) return "the reading process stopped with exit code " + std::to_string(WEXITSTATUS(status));
    return "the reading process stopped unexpectedly";
}

// A whole number from the environment, or `fallback` when the variable is unset or not a number.
std::uint64_t limitFromEnvironment(const char* name, std::uint64_t fallback) {
    const char* text = std::getenv(name);
    if (!text || !*text) return fallback;
    std::uint64_t value = 0;
    for (const char* p = text; *p; ++p) {
        if (*p < '0' || *p > '9' || value > (std::uint64_t(1) << 40)) return fallback;
        value = value * 10 + static_cast<std::uint64_t>(*p - '0');
    }
    return value > 0 ? value : fallback;
}

// The reader's address space when the caller names no cap.
constexpr std::uint64_t kDefaultMemoryMegabytes = 1024;

// Libraries may loop on a damaged file while they allocate; the caps turn that into an early,
// clean failure instead of gigabytes taken from the machine. The processor-time cap only backs
// the caller's own time limit up, for a reader whose caller is stuck.
void applyLimits() {
    constexpr std::uint64_t kDefaultCpuSeconds = 600;
    const rlim_t memory = static_cast<rlim_t>(limitFromEnvironment(kMemoryLimitVariable, kDefaultMemoryMegabytes))
                          << 20;
    const rlimit addressSpace{memory, memory};
    ::setrlimit(RLIMIT_AS, &addressSpace);
    const auto seconds = static_cast<rlim_t>(limitFromEnvironment(kCpuLimitVariable, kDefaultCpuSeconds));
    const rlimit processorTime{seconds, seconds + 1};  // SIGXCPU, then SIGKILL a second later
    ::setrlimit(RLIMIT_CPU, &processorTime);
}

}  // namespace

namespace {

// The program started with its whole input waiting on its standard input, its standard error on
// /dev/null and nothing else of the caller's open; `replyEnd` reads its standard output.
struct StartedProgram {
    pid_t pid;
    FileDescriptor replyEnd;
};

StartedProgram startProgram(const std::string& program, const std::vector<std::string>& args, const std::string& input,
                            const std::vector<std::string>& environmentText) {
    // The whole input goes into the pipe before the program starts: the write can neither block
    // nor meet a reader that has already gone, and the program sees its end at once.
    Pipe inputPipe = makePipe();
    if (input.size() > kMaxInputBytes || ::fcntl(inputPipe.writeEnd.get(), F_SETFL, O_NONBLOCK) != 0 ||
        !writeAll(inputPipe.writeEnd.get(), input.data(), input.size())) {
        throw ChildProcessError("the input for the reading process is too large");
    }
    inputPipe.writeEnd.reset();
    Pipe replyPipe = makePipe();

    SpawnFileActions actions;
    actions.dup2(inputPipe.readEnd.get(), STDIN_FILENO);
    actions.dup2(replyPipe.writeEnd.get(), STDOUT_FILENO);
    actions.openWriteOnly(STDERR_FILENO, "/dev/null");
    actions.closeFrom(STDERR_FILENO + 1);
    SpawnAttributes attributes;
    attributes.cleanSignalsInOwnGroup();

    std::vector<std::string> argvText;
    argvText.reserve(args.size() + 1);
    argvText.push_back(program);
    argvText.insert(argvText.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& arg : argvText)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    std::vector<std::string> environmentCopy = environmentText;
    std::vector<char*> environment;
    for (std::string& variable : environmentCopy)
        environment.push_back(variable.data());
    environment.push_back(nullptr);

    pid_t pid = -1;
    if (const int rc =
            ::posix_spawn(&pid, program.c_str(), actions.get(), attributes.get(), argv.data(), environment.data());
        rc != 0) {
        throw ChildProcessError(std::string("the reading program cannot be started (") + std::strerror(rc) + ")");
    }
    return {pid, std::move(replyPipe.readEnd)};
}

}  // namespace

ChildReply runProgram(const std::string& program, const std::vector<std::string>& args, const std::string& input,
                      std::chrono::milliseconds limit, const ProgramSetup& setup) {
    const Clock::time_point deadline = Clock::now() + limit;
    StartedProgram started = startProgram(program, args, input, setup.environment);
    ChildProcess child(started.pid);

    // A process whose output has ended is on its way out: its own exit status says more than
    // "no answer" (a program may close its output before it exits with an error), so it gets
    // until the deadline to end before it is killed.
    auto describe = [&](int status) {
        return describeEnd(status, child.peakMemoryKilobytes(), setup.memoryLimitMegabytes);
    };
    auto failWith = [&](const std::string& reason, bool outputEnded = false) -> ChildProcessError {
        if (outputEnded) {
            const ChildProcess::End end = child.waitForEnd(deadline, setup.cancelRequested);
            if (end == ChildProcess::End::Cancelled) {
                child.wait();
                throw ChildCancelled("the reading process was stopped on request");
            }
        }
        const int status = child.wait();
        if (WIFSIGNALED(status) && WTERMSIG(status) != SIGKILL) return ChildProcessError(describe(status));
        if (WIFEXITED(status) && WEXITSTATUS(status) != 0) return ChildProcessError(describe(status));
        return ChildProcessError(reason);
    };
    auto cancelled = [&] {
        child.wait();
        return ChildCancelled("the reading process was stopped on request");
    };
    auto timeLimitText = [&] {
        return "the reading process did not finish within " + std::to_string(limit.count() / 1000) +
               " seconds and was stopped";
    };
    // Reads `size` bytes of the answer; `missing` says what is missing when the output ends first.
    auto readAnswer = [&](unsigned char* out, std::size_t size, const std::string& missing) {
        switch (readExact(started.replyEnd.get(), out, size, deadline, setup.cancelRequested)) {
            case ReadResult::Done:
                return;
            case ReadResult::Cancelled:
                throw cancelled();
            case ReadResult::TimedOut:
                throw failWith(timeLimitText());
            case ReadResult::EndOfFile:
                throw failWith(missing, true);
            case ReadResult::Failed:
                throw failWith(missing);
        }
    };

    unsigned char header[kFrameHeaderBytes];
    readAnswer(header, sizeof header, "the reading process ended without an answer");
    ChildReply reply;
    reply.status = static_cast<ChildReply::Status>(header[0]);
    std::uint64_t length = 0;
    std::memcpy(&length, header + 1, sizeof length);
    const bool knownStatus = reply.status == ChildReply::Status::Ok || reply.status == ChildReply::Status::Failed ||
                             reply.status == ChildReply::Status::Refused;
    if (!knownStatus || length > kMaxReplyBytes) throw failWith("the reading process gave a malformed answer");

    unsigned char* target = nullptr;
    if (reply.status == ChildReply::Status::Ok) {
        reply.payload.data.reset(static_cast<unsigned char*>(sqlite3_malloc64(length ? length : 1)));
        if (!reply.payload.data) throw failWith("not enough memory for the copied database");
        reply.payload.size = length;
        target = reply.payload.data.get();
    } else {
        reply.message.resize(length);
        target = reinterpret_cast<unsigned char*>(reply.message.data());
    }
    readAnswer(target, length, "the answer of the reading process was cut short");
    // A whole answer, but the process must also end, and cleanly.
    bool ended = false;
    switch (child.waitForEnd(deadline, setup.cancelRequested)) {
        case ChildProcess::End::StillRunning:
            throw failWith(timeLimitText());
        case ChildProcess::End::Cancelled:
            throw cancelled();
        case ChildProcess::End::Ended:
            ended = true;
            break;
        case ChildProcess::End::CannotWatch:
            break;
    }
    const int status = child.wait(ended);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw ChildProcessError(describe(status));
    return reply;
}

int answerOnStandardOutput(const std::function<ChildReply(const std::string& input)>& work) {
    // Die with the caller and leave no core file behind when the work crashes.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    const rlimit noCore{0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
    applyLimits();
    ::signal(SIGPIPE, SIG_DFL);

    // The answer goes out on a private copy of standard output; the standard descriptors lead to
    // /dev/null, so nothing a library prints can mix into the frame.
    const int answerFd = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    if (answerFd < 0) return 3;
    FileDescriptor answer(answerFd);
    std::string input;
    const bool inputRead = readInput(input);
    if (const int devNull = ::open("/dev/null", O_RDWR | O_CLOEXEC); devNull >= 0) {
        ::dup2(devNull, STDIN_FILENO);
        ::dup2(devNull, STDOUT_FILENO);
        ::dup2(devNull, STDERR_FILENO);
        ::close(devNull);
    }

    bool written = false;
    try {
        if (!inputRead) throw std::runtime_error("the input of the reading process is too large or unreadable");
        ChildReply reply = work(input);
        if (reply.status == ChildReply::Status::Ok) {
            written = writeFrame(answer.get(), reply.status, reply.payload.data.get(), reply.payload.size);
        } else {
            written = writeFrame(answer.get(), reply.status, reply.message.data(), reply.message.size());
        }
    } catch (const std::bad_alloc&) {
        // The memory cap was reached: say so, with the cap, rather than the allocator's own word.
        char text[96];
        const int size = std::snprintf(
            text, sizeof text, "the reading process ran out of memory (%llu MB allowed)",
            static_cast<unsigned long long>(limitFromEnvironment(kMemoryLimitVariable, kDefaultMemoryMegabytes)));
        written = writeFrame(answer.get(), ChildReply::Status::Failed, text, static_cast<std::size_t>(size));
    } catch (const std::exception& error) {
        const std::string text = error.what();
        written = writeFrame(answer.get(), ChildReply::Status::Failed, text.data(), text.size());
    } catch (...) {
        static constexpr char kText[] = "unexpected failure";
        written = writeFrame(answer.get(), ChildReply::Status::Failed, kText, sizeof kText - 1);
    }
    return written ? 0 : 3;
}

}  // namespace kaven::data::access
