// The ODBC session of a backend with its write policy: the chunked transactions of the destination
// and their commits (odbc_session.cpp), the tables' columns as PostgreSQL's catalogue has them
// (pg_catalogue.cpp), the sending of held-back writes (held_sender.cpp) and the sequences a dry run
// sets back (dry_run_sequences.cpp). Shared by the backend and the writers of its datasets; only the
// ODBC backend's own files use it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/backend.h"
#include "core/cancel_token.h"
#include "core/conversions.h"
#include "core/errors.h"
#include "odbc/dry_run_sequences.h"
#include "odbc/held_writes.h"
#include "odbc/odbc.h"
#include "odbc/odbc_backend.h"
#include "odbc/pg_sessions.h"

namespace kaven::data {

// Who held the locks a statement waited for when a cancel stopped it, as the cancelling session
// saw them just before; the session that ran the statement names them in its error.
struct LockWaitSeenAtCancel {
    std::mutex lock;
    std::string holders;  // lockHoldersText of the sessions, empty when it waited for none
};

// What stops from the server's side the statement a destination session runs: a second session
// of the same login asks PostgreSQL to cancel the first one's backend. The server acts on it only
// while a statement runs, and the driver's own state is left alone (its SQLCancel can throw away
// the result of a statement that was just stored). Right before, it asks who keeps the statement
// waiting, if anybody, and leaves that in `seen`. Empty when the server cannot say the session's
// backend.
template <typename Login>
CancelToken::ServerCancel serverSideCancel(const Login& login, int loginTimeoutSeconds, odbc::Session& session,
                                           std::shared_ptr<LockWaitSeenAtCancel> seen) {
    std::int64_t backend = 0;
    try {
        odbc::Statement query(session);
        query.execute("SELECT pg_backend_pid()", {});
        auto rows = query.fetchAll({{"pid", FieldType::Integer}});
        if (rows.empty() || rows.front().empty()) return {};
        backend = rows.front().front().rawInteger();
    } catch (const DataError&) {
        return {};
    }
    return [login, loginTimeoutSeconds, backend, seen](const std::function<bool()>& stillRunning) {
        odbc::Session control(login, loginTimeoutSeconds);
        odbc::Statement cancel(control);
        if (!stillRunning()) return;
        std::string holders;
        try {
            holders = lockHoldersText(sessionsBlocking(control, backend));
        } catch (const DataError&) {
            // the cancel matters more than the names
        }
        {
            const std::lock_guard guard(seen->lock);
            seen->holders = std::move(holders);
        }
        cancel.execute("SELECT pg_cancel_backend(?)", {Value::integer(backend)});
    };
}

// The ODBC session with its write policy; shared by the backend and the writers of its datasets.
class OdbcCore {
public:
    template <typename Login>
    OdbcCore(const Login& login, int loginTimeoutSeconds, bool writable, bool dryRun)
        : session_(login, loginTimeoutSeconds), writable_(writable), dryRun_(dryRun) {
        if (writable_) {
            serverCancel_ = serverSideCancel(login, loginTimeoutSeconds, session_, seenAtCancel_);
            // Read before the first chunk opens: the sequences as they stand, not as a
            // transaction of the run sees them.
            if (dryRun_) dryRunSequences_.emplace(session_);
            session_.setAutocommit(false);
        }
    }

    // Puts the session under `token`: its interrupt reaches this session's running statement only.
    void setCancelToken(std::shared_ptr<CancelToken> token);

    ~OdbcCore();

    // The session, once the writes sent ahead are back: the one way to it on the converter's
    // thread, so that no statement runs beside the sending thread's.
    odbc::Session& session();
    bool writable() const { return writable_; }

    // Runs one statement; on the destination it joins the open chunk, which is committed only
    // when the caller says a record has ended (commitIfDue), so that a commit never falls between
    // the writes of one record. The failing statement of a chunk is undone alone (the driver's
    // statement-level rollback), so the chunk's other writes stay. A failed commit of the chunk is
    // a CommitError, not the failure of the statement that happened to close the chunk. A
    // statement whose outcome cannot be known rolls the chunk back: it is lost as a whole, never
    // half stored and half sent again.
    template <typename Work>
    auto run(Work&& work) {
        finishSendingAhead();
        // Once the server has gone, every further statement fails at once with the first error,
        // instead of each one finding that out from the driver.
        if (!lostConnection_.empty()) throwLost();
        shortenLockWaitAfterCancel();
        if (writable_ && statements_ == 0) chunkStart_ = Clock::now();
        forgetLockWaitSeenAtCancel();
        auto result = [&] {
            try {
                return work();
            } catch (const DataError& error) {
                countFailedStatement();
                throwLostOrBroken(error);
                if (writable_ && mayHaveWaitedForALock(error)) throw namingLockHolders(error, lockHoldersAfter(error));
                throw;
            } catch (...) {
                countFailedStatement();
                throw;
            }
        }();
        statementDone();
        return result;
    }

    // Once the run was cancelled, the destination waits for a lock only as long as the token says,
    // whatever it still has to send.
    void shortenLockWaitAfterCancel();

    // A connection that is gone, or a chunk that cannot be trusted any more, ends the chunk: the
    // first as ConnectionLost for every statement that follows, the second rolled back at once.
    void throwLostOrBroken(const DataError& error);

    void commitPending();

    std::uint64_t committedChunks() const { return committedChunks_; }

    // Drops the open chunk. At the end of a dry run, then puts back the sequences it advanced; a
    // DataError names each one that stays advanced and why (after the rollback all the same).
    void rollbackPending();

    struct TableInfo {
        std::string qualifiedName;  // quoted, schema-qualified
        struct ColumnInfo {
            std::string name;
            std::string castType;  // quoted, schema-qualified type name
            FieldType type;
            bool primaryKey;
            std::string typeName;  // the catalogue's name of the column type: "int4", "timestamp"
        };
        std::vector<ColumnInfo> columns;
        const ColumnInfo* column(std::string_view name) const {
            for (const auto& c : columns)
                if (sameTextIgnoringCase(c.name, name)) return &c;
            return nullptr;
        }
    };

    // The table's columns with their real types and primary key, read from the catalogue once.
    const TableInfo& tableInfo(const std::string& table);

    // Held-back writes: kept while batching is on and a write owner is set (never while they are
    // being sent).
    void setBatched(bool batched) { batched_ = batched; }
    void setOwner(std::shared_ptr<WriteOwner> owner) { owner_ = std::move(owner); }
    const std::shared_ptr<WriteOwner>& owner() const { return owner_; }
    bool holding() const { return writable_ && batched_ && owner_ && !flushing_; }
    void countWrite() { ++writesRequested_; }
    std::uint64_t writesRequested() const { return writesRequested_; }

    void hold(HeldWrite write);

    // Sends what is held. A statement that was interrupted (a cancel, a lock or statement
    // timeout) refuses no rows and is undone alone, as any failing statement of the chunk is: the
    // writes it carried fail with that error, once, none is sent again, and the writes after it
    // are sent as usual. A chunk that is lost takes every write still held with it.
    void flushHeld();

    // Commits the open chunk when it is old or long enough; called between records only.
    void setPolicy(ChunkPolicy policy) { policy_ = policy; }
    void commitIfDue();

    // Every held write fails with `errorText` (each owner once) and is dropped. False when a held
    // write has no owner to tell.
    bool failHeld(const std::string& errorText, ErrorKind kind);

    // How rows for `columns` of `table` are inserted: the table's and the columns' names as the
    // catalogue has them, each value bound as it is, and arrays when every column is of a type whose
    // input reads a converter's texts (whole numbers, texts, dates and times). Nothing when the
    // table or a column is unknown (its own statement then meets the trouble).
    std::shared_ptr<const InsertForm> formOf(const std::string& table, const std::vector<std::string>& columns);

private:
    using Clock = std::chrono::steady_clock;

    // Enough is held: its joined inserts go to the server from another thread while the converter
    // goes on and new writes are held. Whatever needs the owners' side (a write alone, a refused
    // batch sent again write by write) waits for the next flush on this thread, and every other
    // use of the session first waits for the writes sent ahead. Nothing is committed here: a
    // commit waits for the end of a record.
    void sendHeldAhead();

    // The savepoint a joined insert whose rows are read back runs under, so that one that stores
    // fewer rows than it was given (a trigger may drop a row) can be undone and its writes sent
    // again in smaller groups.
    static constexpr const char* kJoinedSavepoint = "kaven_joined";

    // Runs one statement of held writes; the rows it returns go to `returned` when asked for. A
    // joined insert that must read back `rowsReadBack` rows (0: no check) and stores or returns
    // another number of rows is undone and refused as a whole.
    static std::int64_t sendHeldStatement(odbc::Session& session, const std::string& sql,
                                          const std::vector<Value>& params, ResultSet* returned,
                                          std::size_t rowsReadBack);

    // Waits for the writes sent ahead and holds again, first, those that were not stored. True
    // when there were such writes. What stopped the sending is handled as it would be on this
    // thread: an interruption fails the writes still held, a lost or broken chunk ends it.
    bool finishSendingAhead();

    void statementDone();

    // Who kept the statement that ended with `error` waiting for a lock: the sessions the cancel
    // saw blocking it, or, when the server itself ended the wait (a lock or statement timeout),
    // the sessions that now hold a table in a mode that keeps writers out. Empty when nobody
    // does, or when the server cannot be asked.
    std::string lockHoldersAfter(const DataError& error);
    void forgetLockWaitSeenAtCancel();

    void countFailedStatement() noexcept;

    // A destination that lost its server lost its open chunk of writes with it; a source just
    // cannot be read any more.
    [[noreturn]] void throwLost() const;

    // Puts back the sequences a dry run advanced, once; the lines name those that stay advanced.
    std::vector<std::string> putBackDryRunSequences();

    odbc::Session session_;
    std::shared_ptr<LockWaitSeenAtCancel> seenAtCancel_ = std::make_shared<LockWaitSeenAtCancel>();
    CancelToken::ServerCancel serverCancel_;  // stops this session's statement from the server's side
    std::shared_ptr<CancelToken> token_;
    std::uint64_t cancelsSeen_ = 0;
    std::string lostConnection_;
    bool writable_;
    bool dryRun_;
    ChunkPolicy policy_;
    int statements_ = 0;
    std::uint64_t committedChunks_ = 0;
    Clock::time_point chunkStart_{};
    std::map<std::string, TableInfo> tables_;
    HeldWrites held_;
    std::map<std::string, std::shared_ptr<const InsertForm>> forms_;
    std::shared_ptr<WriteOwner> owner_;
    bool batched_ = true;
    bool flushing_ = false;
    std::uint64_t writesRequested_ = 0;
    std::future<HeldWrites::Ahead> ahead_;            // the writes being sent from another thread
    std::optional<DryRunSequences> dryRunSequences_;  // a dry run's sequences until they are put back
};

}  // namespace kaven::data
