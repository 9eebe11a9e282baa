// The cancel token: the statements its sessions run, and their interrupt from another thread.
#include "core/cancel_token.h"

#include <algorithm>

namespace kaven::data {

// Keeps a register of open sessions and of the statements they run, so that another thread can
// interrupt them. A Session enters itself for its lifetime and a Running does the same for one
// statement; interrupt() matches the two lists by session id. One mutex guards both lists and the
// counter that numbers their entries, while the cancel mark and the tallies are atomics read
// without it.
void CancelToken::cancel() {
    cancelled_ = true;
    ++cancels_;
    interrupt();
}

// Takes the mutex itself, which is not recursive, so a caller that already holds it would
// deadlock.
bool CancelToken::running(std::uint64_t number) {
    const std::lock_guard guard(lock_);
    return std::any_of(running_.begin(), running_.end(),
                       [&](const RunningStatement& statement) { return statement.number == number; });
}

int CancelToken::interrupt() {
    struct FromServer {
        std::uint64_t number;
        ServerCancel cancel;
    };
    std::vector<RunningStatement> cancelled;
    std::vector<FromServer> fromServer;
    {
        const std::lock_guard guard(lock_);
        for (const RunningStatement& statement : running_) {
            const auto session = std::find_if(sessions_.begin(), sessions_.end(),
                                              [&](const SessionEntry& entry) { return entry.id == statement.session; });
            // The server's side wins when a session has both; the function is copied because the
            // session may unregister before the request goes out. A session with neither is
            // skipped and not counted.
            if (session != sessions_.end() && session->serverCancel) {
                fromServer.push_back({statement.number, session->serverCancel});
            } else if (session != sessions_.end() && session->statementCancel) {
                session->statementCancel(statement.handle);
                cancelled.push_back(statement);
            }
        }
    }
    // Counts requests, not successes: two driver cancels and one server request give 3, even if
    // that request then throws.
    const int count = static_cast<int>(cancelled.size() + fromServer.size());
    interrupted_ += static_cast<std::uint64_t>(count);
    // Outside the lock: these open sessions of their own.
    for (const FromServer& request : fromServer) {
        try {
            request.cancel([this, number = request.number] { return running(number); });
        } catch (...) {
            // The server is gone or refuses: the statement ends at its own time limit instead.
        }
    }
    return count;
}

CancelToken::Session::Session(std::shared_ptr<CancelToken> token, ServerCancel serverCancel,
                              StatementCancel statementCancel)
    : token_(std::move(token)) {
    if (!token_) return;
    const std::lock_guard guard(token_->lock_);
    // Sessions and statements draw from one counter that never goes back: a session may get 1 and
    // its statements 2 and 3, so a late request for 2 cannot hit 3.
    id_ = token_->nextNumber_++;
    token_->sessions_.push_back({id_, std::move(serverCancel), statementCancel});
}

CancelToken::Session::~Session() {
    if (!token_) return;
    const std::lock_guard guard(token_->lock_);
    std::erase_if(token_->sessions_, [this](const SessionEntry& entry) { return entry.id == id_; });
}

// Keeps a plain pointer that the destructor reads again, so the Session must outlive it.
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
