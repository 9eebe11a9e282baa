// Ctrl-C as the Cancel button. For the life of an InterruptAsCancel, SIGINT sets the cancel flag
// that a run reads between records and the Access reader reads while it waits, and wakes a
// watcher thread that interrupts the database statement in flight (SQLCancel), so that a
// statement waiting on a lock or a slow server ends at once instead of at its timeout.
#pragma once

#include <signal.h>

#include <functional>
#include <thread>

namespace kaven::cli {

class InterruptAsCancel {
public:
    // `onInterrupt` runs on the watcher thread at every Ctrl-C (the run's cancel).
    explicit InterruptAsCancel(std::function<void()> onInterrupt);
    ~InterruptAsCancel();
    InterruptAsCancel(const InterruptAsCancel&) = delete;
    InterruptAsCancel& operator=(const InterruptAsCancel&) = delete;

    // True once Ctrl-C was pressed (since the last InterruptAsCancel was made).
    static bool requested();

private:
    void watch();

    struct sigaction previous_ {};
    int wakeRead_ = -1;
    int wakeWrite_ = -1;
    std::thread watcher_;
    std::function<void()> onInterrupt_;
};

}  // namespace kaven::cli
