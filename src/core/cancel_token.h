// The cancel token of a run: a cancel from another thread (the CLI's Ctrl-C watcher, the window's
// Cancel button) marks it, interrupts the statement each of the run's sessions is running — a wait
// on a lock, a slow server — and stops the reading of an Access file, which polls it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace kaven::data {

class CancelToken {
public:
    CancelToken() = default;
    CancelToken(const CancelToken&) = delete;
    CancelToken& operator=(const CancelToken&) = delete;

    // Marks the token and interrupts what the sessions under it run. Safe from any thread, never
    // from a signal handler (it takes a lock and may open a connection).
    void cancel();
    bool cancelled() const { return cancelled_.load(); }
    // Grows with every cancel: a session that shortens its waits after a cancel does so once per cancel.
    std::uint64_t cancels() const { return cancels_.load(); }
    // The longest wait for a lock, in milliseconds, of every statement a session under the token
    // sends after a cancel (0: unchanged). What the records before the cancel wrote is still sent,
    // but a table another session holds is not waited for long.
    void setLockWaitAfterCancel(int milliseconds) { lockWaitAfterCancel_ = milliseconds; }
    int lockWaitAfterCancel() const { return lockWaitAfterCancel_.load(); }
    // Unmarks the token for the next run.
    void clear() { cancelled_ = false; }

    // Interrupts the statement each session under the token is running, without marking the token.
    // A session that can be stopped from the server's side is stopped that way only, and only
    // while its statement still runs: the driver's own cancel can land just as a statement ends,
    // and then throws away the result of a statement that was stored. Other sessions get their
    // driver's cancel.
    // Returns how many statements were running.
    int interrupt();
    // How many statements have been interrupted through this token.
    std::uint64_t statementsInterrupted() const { return interrupted_.load(); }

    // Stops from the server's side whatever a session runs, once `stillRunning` (asked at the last
    // moment, when the request is ready to go) says the statement is still running. Called on the
    // cancelling thread: it holds copies of what it needs, never the session itself.
    using ServerCancel = std::function<void(const std::function<bool()>& stillRunning)>;
    // Cancels the running statement of a driver's statement handle (called under the token's lock).
    using StatementCancel = void (*)(void* statementHandle);

    // A session under the token, for the life of the object, with its server-side cancel (may be
    // empty) and its driver's cancel of a statement.
    class Session {
    public:
        Session(std::shared_ptr<CancelToken> token, ServerCancel serverCancel, StatementCancel statementCancel);
        ~Session();
        Session(const Session&) = delete;
        Session& operator=(const Session&) = delete;

        // A statement of the session running, for the life of the object. The handle is not freed
        // while it is registered, because an interrupt holds the same lock while it cancels it.
        class Running {
        public:
            Running(const Session* session, void* statementHandle);
            ~Running();
            Running(const Running&) = delete;
            Running& operator=(const Running&) = delete;

        private:
            const Session* session_;
            std::uint64_t number_ = 0;
        };

    private:
        friend class CancelToken;
        std::shared_ptr<CancelToken> token_;
        std::uint64_t id_ = 0;
    };

private:
    struct RunningStatement {
        std::uint64_t session;
        std::uint64_t number;
        void* handle;
    };
    struct SessionEntry {
        std::uint64_t id;
        ServerCancel serverCancel;
        StatementCancel statementCancel;
    };
    bool running(std::uint64_t number);

    std::mutex lock_;
    std::vector<RunningStatement> running_;
    std::vector<SessionEntry> sessions_;
    std::uint64_t nextNumber_ = 1;
    std::atomic<bool> cancelled_{false};
    std::atomic<std::uint64_t> cancels_{0};
    std::atomic<int> lockWaitAfterCancel_{0};
    std::atomic<std::uint64_t> interrupted_{0};
};

}  // namespace kaven::data
