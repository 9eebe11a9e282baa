// Ctrl-C as the Cancel button: a flag, a self-pipe and a watcher thread. The signal handler only
// sets the flag and writes one byte; everything else happens on the watcher thread.
#include "cli/interrupt.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>

namespace kaven::cli {

namespace {

volatile std::sig_atomic_t interrupted = 0;
std::atomic<int> wakeFd{-1};

constexpr char kInterrupt = 'i';
constexpr char kQuit = 'q';

extern "C" void onInterrupt(int) {
    const int savedErrno = errno;
    interrupted = 1;
    const int fd = wakeFd.load();
    if (fd >= 0) {
        [[maybe_unused]] const ssize_t written = ::write(fd, &kInterrupt, 1);
    }
    errno = savedErrno;
}

}  // namespace

InterruptAsCancel::InterruptAsCancel(std::function<void()> interrupt) : onInterrupt_(std::move(interrupt)) {
    interrupted = 0;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) == 0) {
        wakeRead_ = fds[0];
        wakeWrite_ = fds[1];
        // A full pipe must never block the signal handler: a pending wake-up is enough.
        ::fcntl(wakeWrite_, F_SETFL, ::fcntl(wakeWrite_, F_GETFL) | O_NONBLOCK);
        wakeFd = wakeWrite_;
        watcher_ = std::thread([this] { watch(); });
    }
    struct sigaction action {};
    action.sa_handler = onInterrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, &previous_);
}

InterruptAsCancel::~InterruptAsCancel() {
    sigaction(SIGINT, &previous_, nullptr);
    wakeFd = -1;
    if (watcher_.joinable()) {
        while (::write(wakeWrite_, &kQuit, 1) < 0 && errno == EINTR) {
        }
        watcher_.join();
    }
    if (wakeRead_ >= 0) ::close(wakeRead_);
    if (wakeWrite_ >= 0) ::close(wakeWrite_);
}

bool InterruptAsCancel::requested() { return interrupted != 0; }

void InterruptAsCancel::watch() {
    for (;;) {
        char byte = 0;
        const ssize_t got = ::read(wakeRead_, &byte, 1);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0 || byte == kQuit) return;
        if (onInterrupt_) {
            try {
                onInterrupt_();
            } catch (...) {
                // Nothing was interrupted: the statement ends at its own time limit instead.
            }
        }
    }
}

}  // namespace kaven::cli
