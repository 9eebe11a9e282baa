// Statements in flight and their cancel from another thread.
#include "data/statement_cancel.h"

#include <sql.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace kaven::data {
namespace {

std::mutex& registryLock() {
    static std::mutex lock;
    return lock;
}

// A running statement; the number tells it from a later statement that gets the same handle.
struct Running {
    void* handle;
    std::uint64_t number;
};

std::vector<Running>& running() {
    static std::vector<Running> statements;
    return statements;
}

std::uint64_t nextStatementNumber = 1;

std::atomic<std::uint64_t> cancelledCount{0};

// How long a statement is given to end on SQLCancel alone before its server is asked to stop it.
constexpr std::chrono::milliseconds kSqlCancelGrace{300};

struct ServerCancel {
    std::uint64_t id;
    std::function<void()> cancel;
};

std::vector<ServerCancel>& serverCancels() {
    static std::vector<ServerCancel> cancels;
    return cancels;
}

std::uint64_t nextServerCancelId = 1;

}  // namespace

int cancelStatementsInFlight() {
    int count = 0;
    std::vector<std::uint64_t> cancelled;
    {
        std::lock_guard<std::mutex> guard(registryLock());
        for (const Running& statement : running()) {
            SQLCancel(static_cast<SQLHSTMT>(statement.handle));
            cancelled.push_back(statement.number);
            ++count;
        }
    }
    // The server is asked only for statements that SQLCancel left running (a wait on a lock): a
    // request for one that has just ended would stop the statement its session sends next.
    std::vector<std::function<void()>> fromServer;
    const auto deadline = std::chrono::steady_clock::now() + kSqlCancelGrace;
    for (bool stillRunning = count > 0; stillRunning;) {
        {
            std::lock_guard<std::mutex> guard(registryLock());
            stillRunning = std::any_of(running().begin(), running().end(), [&](const Running& statement) {
                return std::find(cancelled.begin(), cancelled.end(), statement.number) != cancelled.end();
            });
            if (stillRunning && std::chrono::steady_clock::now() >= deadline) {
                for (const ServerCancel& entry : serverCancels())
                    fromServer.push_back(entry.cancel);
                break;
            }
        }
        if (stillRunning) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Outside the lock: these open sessions and run statements of their own, which register too.
    for (const auto& cancel : fromServer) {
        try {
            cancel();
        } catch (...) {
            // The server is gone or refuses: the statement ends at its own timeout instead.
        }
    }
    cancelledCount += static_cast<std::uint64_t>(count);
    return count;
}

std::uint64_t statementsCancelled() { return cancelledCount.load(); }

StatementInFlight::StatementInFlight(void* statementHandle) : handle_(statementHandle) {
    std::lock_guard<std::mutex> guard(registryLock());
    running().push_back({handle_, nextStatementNumber++});
}

StatementInFlight::~StatementInFlight() {
    std::lock_guard<std::mutex> guard(registryLock());
    auto& statements = running();
    auto found = std::find_if(statements.begin(), statements.end(),
                              [this](const Running& statement) { return statement.handle == handle_; });
    if (found != statements.end()) statements.erase(found);
}

ServerCancelRegistration::ServerCancelRegistration(std::function<void()> cancel) {
    std::lock_guard<std::mutex> guard(registryLock());
    id_ = nextServerCancelId++;
    serverCancels().push_back({id_, std::move(cancel)});
}

ServerCancelRegistration::~ServerCancelRegistration() {
    std::lock_guard<std::mutex> guard(registryLock());
    auto& cancels = serverCancels();
    std::erase_if(cancels, [this](const ServerCancel& entry) { return entry.id == id_; });
}

}  // namespace kaven::data
