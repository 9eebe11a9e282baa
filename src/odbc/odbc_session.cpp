// The destination session's transactions: statements join the open chunk, which is committed
// between records once it is old or long enough; a lost server or an untrustworthy chunk ends it.
#include "odbc/odbc_session.h"

#include <fmt/format.h>
#include <sql.h>

#include <utility>

namespace kaven::data {

// Attaches the session to a token, or detaches it when the token is null. The token is copied into
// token_ first, because the last statement moves it away.
void OdbcCore::setCancelToken(std::shared_ptr<CancelToken> token) {
    token_ = token;
    // Cancels counted before this point are taken as already seen, so only a later one makes
    // shortenLockWaitAfterCancel act.
    cancelsSeen_ = token ? token->cancels() : 0;
    const CancelToken::StatementCancel driverCancel = [](void* handle) { SQLCancel(static_cast<SQLHSTMT>(handle)); };
    session().setCancelRegistration(
        token ? std::make_unique<CancelToken::Session>(std::move(token), serverCancel_, driverCancel) : nullptr);
}

OdbcCore::~OdbcCore() {
    try {
        // The sending thread may still be using the session, so the rollback has to wait for it.
        // wait() leaves an exception of that thread in the future, where get() would rethrow it.
        if (ahead_.valid()) ahead_.wait();
        if (writable_) session_.rollback();
        // A dry run that ends without its rollback (nothing left to tell about it) still puts
        // its sequences back.
        putBackDryRunSequences();
    } catch (...) {
    }
}

odbc::Session& OdbcCore::session() {
    finishSendingAhead();
    return session_;
}

void OdbcCore::shortenLockWaitAfterCancel() {
    if (!token_ || !writable_ || !token_->cancelled() || token_->cancels() == cancelsSeen_) return;
    // Recorded before the SET is sent, so each new count is acted on once, even if the SET fails:
    // with 0 seen and a count of 1 the SET goes out, and the next run() finds 1 equal to 1 and
    // returns.
    cancelsSeen_ = token_->cancels();
    const int milliseconds = token_->lockWaitAfterCancel();
    if (milliseconds <= 0) return;
    try {
        odbc::Statement statement(session());
        statement.execute(fmt::format("SET lock_timeout = {}", milliseconds), {});
    } catch (const DataError&) {
        // the statement that follows meets the same trouble and reports it
    }
}

// Returns normally for an ordinary error, and run() then rethrows it. For a lost server the text
// is kept in lostConnection_, which run() checks before every later statement.
void OdbcCore::throwLostOrBroken(const DataError& error) {
    if (error.kind() == ErrorKind::Lost) {
        lostConnection_ = std::string("the connection to the server is lost: ") + error.what();
        throwLost();
    }
    if (error.kind() != ErrorKind::Broken || !writable_) return;
    try {
        session().rollback();
    } catch (const DataError&) {
        // the server rolls back what it cannot finish anyway
    }
    // A count of zero makes the next run() restart chunkStart_, so the new chunk does not inherit
    // the age of the one rolled back.
    statements_ = 0;
    throw CommitError(fmt::format("the writes since the last commit are rolled back: {}", error.what()),
                      ErrorKind::Broken, error.sqlState());
}

std::string OdbcCore::lockHoldersAfter(const DataError& error) {
    if (token_ && token_->cancelled() && error.sqlState() == "57014") {
        const std::lock_guard guard(seenAtCancel_->lock);
        // The exchange empties the stored names, so a later error cannot report the holders of
        // this wait.
        return std::exchange(seenAtCancel_->holders, {});
    }
    try {
        return lockHoldersText(sessionsKeepingWritersOut(session_));
    } catch (const DataError&) {
        return {};
    }
}

void OdbcCore::forgetLockWaitSeenAtCancel() {
    const std::lock_guard guard(seenAtCancel_->lock);
    seenAtCancel_->holders.clear();
}

void OdbcCore::commitPending() {
    if (!writable_) return;
    // Held writes belong to the open chunk and must be sent before it is committed. A dry run
    // sends them too, so the server still checks them, but leaves the chunk open for
    // rollbackPending.
    flushHeld();
    if (dryRun_) return;
    try {
        session().commit();
    } catch (const DataError& error) {
        statements_ = 0;
        if (error.kind() == ErrorKind::Lost)
            lostConnection_ = std::string("the connection to the server is lost: ") + error.what();
        throw CommitError(fmt::format("the writes since the last commit are lost: {}", error.what()), error.kind(),
                          error.sqlState());
    }
    statements_ = 0;  // only once the chunk is really stored
    ++committedChunks_;
}

void OdbcCore::rollbackPending() {
    if (!writable_) return;
    try {
        finishSendingAhead();
    } catch (...) {
        // the writes go with the chunk anyway
    }
    // Writes still held never reached the server, so the rollback cannot account for them; their
    // owners are told here.
    failHeld("the writes were rolled back before they were sent", ErrorKind::Other);
    statements_ = 0;
    if (!dryRunSequences_) {
        session().rollback();
        return;
    }
    // From here a failed rollback is only noted, so that the sequences are still put back before
    // anything is thrown.
    std::string rollbackError;
    try {
        session().rollback();
    } catch (const DataError& error) {
        if (error.kind() == ErrorKind::Lost)
            lostConnection_ = std::string("the connection to the server is lost: ") + error.what();
        rollbackError = error.what();
    }
    std::string text = rollbackError;
    // Without a rollback error, lines "a" and "b" give "the dry run leaves a sequence advanced: a;
    // b"; with one, they follow its text after "; ".
    for (const std::string& line : putBackDryRunSequences())
        text += (text.empty() ? "the dry run leaves a sequence advanced: " : "; ") + line;
    if (!text.empty()) throw DataError(text);
}

std::vector<std::string> OdbcCore::putBackDryRunSequences() {
    if (!dryRunSequences_) return {};
    // Taken out and reset before any work, so a second call, such as the destructor's after
    // rollbackPending, returns at once.
    const DryRunSequences sequences = std::move(*dryRunSequences_);
    dryRunSequences_.reset();
    if (!lostConnection_.empty()) return sequences.leftBehindWithoutSession();
    // Past the run's end: a cancel of the run has nothing more to stop here.
    session_.setCancelRegistration(nullptr);
    std::vector<std::string> left;
    try {
        session_.setAutocommit(true);
        left = sequences.putBack(session_);
        session_.setAutocommit(false);
    } catch (const DataError& error) {
        left.push_back(std::string("the sequences could not be put back: ") + error.what());
    }
    return left;
}

void OdbcCore::commitIfDue() {
    if (!writable_ || dryRun_) return;
    if (statements_ == 0 && held_.empty() && !ahead_.valid()) return;
    const double seconds = std::chrono::duration<double>(Clock::now() - chunkStart_).count();
    if (seconds >= policy_.maxSeconds || statements_ >= policy_.maxStatements) commitPending();
}

void OdbcCore::statementDone() {
    if (writable_) ++statements_;
}

// A failed statement counts as well: the chunk stays open after it, and its age must keep running
// from its first statement.
void OdbcCore::countFailedStatement() noexcept {
    if (writable_) ++statements_;
}

void OdbcCore::throwLost() const {
    if (writable_) throw ConnectionLost(lostConnection_);
    throw ConnectionError(lostConnection_);
}

}  // namespace kaven::data
