// Statements in flight and their cancel from another thread.
#include "data/statement_cancel.h"

#include <sql.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

namespace kaven::data {
namespace {

std::mutex& registryLock() {
    static std::mutex lock;
    return lock;
}

std::vector<void*>& running() {
    static std::vector<void*> handles;
    return handles;
}

std::atomic<std::uint64_t> cancelledCount{0};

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
    std::vector<std::function<void()>> fromServer;
    {
        std::lock_guard<std::mutex> guard(registryLock());
        for (void* handle : running()) {
            SQLCancel(static_cast<SQLHSTMT>(handle));
            ++count;
        }
        if (count > 0)
            for (const ServerCancel& entry : serverCancels())
                fromServer.push_back(entry.cancel);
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
    running().push_back(handle_);
}

StatementInFlight::~StatementInFlight() {
    std::lock_guard<std::mutex> guard(registryLock());
    auto& handles = running();
    auto found = std::find(handles.begin(), handles.end(), handle_);
    if (found != handles.end()) handles.erase(found);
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
