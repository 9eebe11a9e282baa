// The cancel token: the statements its sessions run, and their interrupt from another thread.
#include "data/cancel_token.h"

#include <sql.h>

#include <algorithm>
#include <chrono>
#include <thread>

namespace kaven::data {
namespace {

// How long a statement is given to end on SQLCancel alone before its server is asked to stop it.
constexpr std::chrono::milliseconds kSqlCancelGrace{300};

}  // namespace

void CancelToken::cancel() {
    cancelled_ = true;
    ++cancels_;
    interrupt();
}

int CancelToken::interrupt() {
    std::vector<RunningStatement> cancelled;
    {
        const std::lock_guard guard(lock_);
        for (const RunningStatement& statement : running_) {
            SQLCancel(static_cast<SQLHSTMT>(statement.handle));
            cancelled.push_back(statement);
        }
    }
    const int count = static_cast<int>(cancelled.size());
    interrupted_ += static_cast<std::uint64_t>(count);
    // The server is asked only for the sessions whose interrupted statement SQLCancel left running
    // (a wait on a lock): a request for one that has just ended would stop the statement its
    // session sends next.
    std::vector<std::function<void()>> fromServer;
    const auto deadline = std::chrono::steady_clock::now() + kSqlCancelGrace;
    while (!cancelled.empty()) {
        {
            const std::lock_guard guard(lock_);
            std::erase_if(cancelled, [&](const RunningStatement& statement) {
                return std::none_of(running_.begin(), running_.end(),
                                    [&](const RunningStatement& still) { return still.number == statement.number; });
            });
            if (!cancelled.empty() && std::chrono::steady_clock::now() >= deadline) {
                for (const RunningStatement& statement : cancelled)
                    for (const SessionEntry& session : sessions_)
                        if (session.id == statement.session && session.serverCancel)
                            fromServer.push_back(session.serverCancel);
                break;
            }
        }
        if (!cancelled.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Outside the lock: these open sessions of their own.
    for (const auto& serverCancel : fromServer) {
        try {
            serverCancel();
        } catch (...) {
            // The server is gone or refuses: the statement ends at its own time limit instead.
        }
    }
    return count;
}

CancelToken::Session::Session(std::shared_ptr<CancelToken> token, std::function<void()> serverCancel)
    : token_(std::move(token)) {
    if (!token_) return;
    const std::lock_guard guard(token_->lock_);
    id_ = token_->nextNumber_++;
    token_->sessions_.push_back({id_, std::move(serverCancel)});
}

CancelToken::Session::~Session() {
    if (!token_) return;
    const std::lock_guard guard(token_->lock_);
    std::erase_if(token_->sessions_, [this](const SessionEntry& entry) { return entry.id == id_; });
}

CancelToken::Session::Running::Running(const Session* session, void* statementHandle) : session_(session) {
    if (!session_ || !session_->token_) return;
    CancelToken& token = *session_->token_;
    const std::lock_guard guard(token.lock_);
    number_ = token.nextNumber_++;
    token.running_.push_back({session_->id_, number_, statementHandle});
}

CancelToken::Session::Running::~Running() {
    if (!session_ || !session_->token_) return;
    CancelToken& token = *session_->token_;
    const std::lock_guard guard(token.lock_);
    std::erase_if(token.running_, [this](const RunningStatement& statement) { return statement.number == number_; });
}

}  // namespace kaven::data
