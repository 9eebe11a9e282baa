// Statements in flight: the ODBC statements that are running right now, so that a cancel coming
// from another thread (the CLI's Ctrl-C watcher, the window's Cancel button) interrupts the one
// that waits — on a lock, on a slow server — instead of only the loop between two records.
#pragma once

#include <cstdint>
#include <functional>

namespace kaven::data {

// Interrupts every statement in flight with SQLCancel, the one ODBC call that may come from
// another thread, and asks the server of every registered session to cancel what that session
// runs (psqlODBC's SQLCancel leaves a statement that waits on a lock waiting). The interrupted
// statement fails with the server's cancel error. Safe to call from any thread, never from a
// signal handler (it takes a lock and opens connections). Returns how many statements were running.
int cancelStatementsInFlight();

// How many statements have been interrupted by cancelStatementsInFlight in this process.
std::uint64_t statementsCancelled();

// Registers an ODBC statement handle as running for the life of the object. The handle is not
// freed while it is registered, because cancelStatementsInFlight holds the same lock while it
// calls SQLCancel.
class StatementInFlight {
public:
    explicit StatementInFlight(void* statementHandle);
    ~StatementInFlight();
    StatementInFlight(const StatementInFlight&) = delete;
    StatementInFlight& operator=(const StatementInFlight&) = delete;

private:
    void* handle_;
};

// Registers, for the life of the object, a way to stop from the server's side whatever one
// session runs (for PostgreSQL: a second session that calls pg_cancel_backend). It is called on
// the cancelling thread and must hold copies of what it needs, never the session itself.
class ServerCancelRegistration {
public:
    explicit ServerCancelRegistration(std::function<void()> cancel);
    ~ServerCancelRegistration();
    ServerCancelRegistration(const ServerCancelRegistration&) = delete;
    ServerCancelRegistration& operator=(const ServerCancelRegistration&) = delete;

private:
    std::uint64_t id_;
};

}  // namespace kaven::data
