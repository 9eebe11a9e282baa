// Sending the session's held-back writes: joined into few statements, ahead on another thread
// once enough is held, each alone again where the database refused a joined one.
#include <fmt/format.h>

#include <system_error>

#include "odbc/odbc_session.h"

namespace kaven::data {

void OdbcCore::hold(HeldWrite write) {
    if (statements_ == 0 && held_.empty() && !ahead_.valid()) chunkStart_ = Clock::now();
    write.owner = owner_;
    held_.add(std::move(write));
    if (held_.writesHeld() >= HeldWrites::kHeldLimit) sendHeldAhead();
}

void OdbcCore::flushHeld() {
    finishSendingAhead();
    if (held_.empty() || flushing_) return;
    flushing_ = true;
    try {
        held_.flush([&](const std::string& sql, const std::vector<Value>& params, ResultSet* returned,
                        std::size_t rowsReadBack) {
            return run([&] { return sendHeldStatement(session(), sql, params, returned, rowsReadBack); });
        });
    } catch (const CommitError&) {
        flushing_ = false;
        held_.clear();
        throw;
    } catch (const DataError& error) {
        flushing_ = false;
        if (error.kind() != ErrorKind::Interrupted) throw;
        if (!failHeld(error.what(), error.kind())) throw;
        return;
    } catch (...) {
        flushing_ = false;
        throw;
    }
    flushing_ = false;
}

bool OdbcCore::failHeld(const std::string& errorText, ErrorKind kind) {
    bool allOwned = true;
    held_.failAll(errorText, kind, allOwned);
    return allOwned;
}

void OdbcCore::sendHeldAhead() {
    if (finishSendingAhead()) {
        flushHeld();  // something was given back: it goes first, one by one where it must
        return;
    }
    if (held_.writesHeld() < HeldWrites::kHeldLimit) return;
    if (!lostConnection_.empty()) throwLost();
    HeldWrites::Ahead ahead = held_.takeForSendingAhead();
    if (statements_ == 0) chunkStart_ = Clock::now();
    auto sending = std::make_shared<HeldWrites::Ahead>(std::move(ahead));
    try {
        // The sending thread has the session to itself until it is waited for.
        ahead_ = std::async(std::launch::async, [sending, &session = session()]() mutable {
            HeldWrites::sendAhead(*sending, [&session](const std::string& sql, const std::vector<Value>& params,
                                                       ResultSet* returned, std::size_t rowsReadBack) {
                return sendHeldStatement(session, sql, params, returned, rowsReadBack);
            });
            return std::move(*sending);
        });
    } catch (const std::system_error&) {
        // No thread to send them on: they are held again and sent here, in order.
        held_.giveBack(std::move(*sending));
        flushHeld();
    }
}

std::int64_t OdbcCore::sendHeldStatement(odbc::Session& session, const std::string& sql,
                                         const std::vector<Value>& params, ResultSet* returned,
                                         std::size_t rowsReadBack) {
    const auto control = [&session](const char* command) {
        odbc::Statement statement(session);
        statement.execute(fmt::format("{} {}", command, kJoinedSavepoint), {});
    };
    odbc::Statement statement(session);
    const auto send = [&] {
        statement.execute(sql, params);
        const std::int64_t count = statement.rowCount();
        if (returned && statement.hasResult()) {
            returned->columns = statement.resultColumns();
            returned->rows = statement.fetchAll(returned->columns);
        }
        return count;
    };
    // Without a read-back a row the table drops is no refusal alone either: only inserts whose
    // rows are read back need the check.
    if (rowsReadBack == 0 || !returned) return send();
    // The driver takes the first statement of a transaction for one with nothing before it to
    // keep: it sets no savepoint of its own for it and, when it fails, rolls the whole
    // transaction back, our savepoint with it (a SAVEPOINT is no statement to it). Then the
    // rollback to our savepoint fails and the chunk is lost. A plain statement goes first, so
    // that the insert is never the first statement of its transaction.
    odbc::Statement(session).execute("SELECT 1", {});
    control("SAVEPOINT");
    std::int64_t touched = 0;
    try {
        touched = send();
    } catch (const DataError& error) {
        if (error.refusesRows() || error.kind() == ErrorKind::Interrupted) {
            // Undone to the savepoint whatever the driver undid itself, and the savepoint let go.
            control("ROLLBACK TO SAVEPOINT");
            control("RELEASE SAVEPOINT");
        }
        throw;
    }
    const bool allStored = static_cast<std::size_t>(touched) == rowsReadBack && returned->rows.size() == rowsReadBack;
    if (!allStored) {
        control("ROLLBACK TO SAVEPOINT");
        control("RELEASE SAVEPOINT");
        throw DataError(fmt::format("the joined insert stored {} of its {} rows", touched, rowsReadBack),
                        ErrorKind::Refused);
    }
    control("RELEASE SAVEPOINT");
    return touched;
}

bool OdbcCore::finishSendingAhead() {
    if (!ahead_.valid()) return false;
    HeldWrites::Ahead ahead = ahead_.get();
    if (ahead.interruption && mayHaveWaitedForALock(*ahead.interruption))
        ahead.interruption = namingLockHolders(*ahead.interruption, lockHoldersAfter(*ahead.interruption));
    const bool givenBack = ahead.sent < ahead.writes.size();
    statements_ += static_cast<int>(ahead.statements);
    if (std::exception_ptr error = held_.giveBack(std::move(ahead))) {
        try {
            std::rethrow_exception(error);
        } catch (const DataError& failed) {
            try {
                throwLostOrBroken(failed);
            } catch (const CommitError&) {
                held_.clear();
                throw;
            }
            if (failed.kind() == ErrorKind::Interrupted && failHeld(failed.what(), failed.kind())) return false;
            throw;
        }
    }
    return givenBack;
}

}  // namespace kaven::data
