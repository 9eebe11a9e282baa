// Backend: one open database session as the layers above see it, whatever kind of database is
// behind it (the in-memory copy of an Access file, an ODBC data source, SQL Server); and what it
// hands back: the rows of a statement, and the rows a converter hands it to store.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/cancel_token.h"
#include "core/dataset.h"
#include "core/errors.h"
#include "core/value.h"

namespace kaven::data {

struct ResultSet {
    std::vector<Column> columns;
    std::vector<Row> rows;
    std::shared_ptr<RowWriter> writer;    // set when the rows can be written back to one table
    std::vector<std::string> identities;  // the writer's hidden identity of each row, when it needs one
};

// A select of the rows of one table: " SELECT * FROM " + table + rest, where `rest` is empty or
// blanks or a WHERE and ORDER BY clause. On the destination these rows can be written back to the
// table; a select of any other statement is read-only.
struct TableSelect {
    std::string table;
    std::string rest;
    std::string sql() const { return " SELECT * FROM " + table + rest; }
};

// Whom a held-back destination write belongs to (a record, or a part of one). The session asks
// it before sending the write alone and tells it when the database refuses that write.
class WriteOwner {
public:
    virtual ~WriteOwner() = default;
    // False once the owner has failed: its further writes are dropped, as a failed record makes
    // no further writes.
    virtual bool stillWanted() const = 0;
    // `kind` says why: the database refused the row, or the statement was interrupted.
    virtual void refused(const std::string& errorText, ErrorKind kind) = 0;
};

// A number handed out to each stored row, one after the other: the writer fills `*next` into
// column `column` of a row as it sends it, and counts `*next` up once the row is stored, so that a
// refused row uses no number.
struct HandedOutNumber {
    std::shared_ptr<std::int64_t> next;
    std::size_t column = 0;
};

// Rows for one table as a converter hands them to the destination: the table and its columns by
// their plain names, and the values row after row, a value per column. The column `number` names
// takes a handed-out number (its value in `values` is not used).
struct TableRows {
    std::string table;
    std::vector<std::string> columns;
    std::vector<Value> values;
    std::optional<HandedOutNumber> number{};
};

// The name under which the tool's destination sessions show in the server's list of sessions, so
// that a session left behind by a run can be told from one of another program.
inline constexpr const char* kSessionApplicationName = "kaven-migrate";

// Another session of the destination's server, as its list of sessions shows it: enough for a
// person to find the program behind it and end it.
struct ServerSession {
    std::int64_t processId = 0;
    std::string application;
    std::string user;
    std::string clientAddress;  // "local" for a session over a Unix socket
    int clientPort = 0;         // the client's TCP port; 0 over a Unix socket
    std::string since;          // when its transaction began, else when it connected
    std::string state;          // "active", "idle", "idle in transaction", ...; empty once it is ending
};

// One open database session. Statements use "?" placeholders; values are bound in order.
class Backend {
public:
    virtual ~Backend() = default;
    virtual ResultSet select(const std::string& sql, const std::vector<Value>& params) = 0;
    // The rows of `rows.table` that `sql` (the select of `rows`, with "?" markers for its
    // parameters, as is `rows.rest`) reads; a backend that can write them back gives them a writer.
    virtual ResultSet selectRowsOf(const TableSelect& /*rows*/, const std::string& sql,
                                   const std::vector<Value>& params) {
        return select(sql, params);
    }
    // Runs a statement without result rows; returns the number of rows it touched.
    virtual std::int64_t execute(const std::string& sql, const std::vector<Value>& params) = 0;
    // Destination write policy: statements run inside a transaction that is committed in chunks.
    // commitPending() closes the open chunk now; rollbackPending() drops it.
    virtual void commitPending() {}
    virtual void rollbackPending() {}
    // Commits the open chunk when it is old or long enough. Called only where no record is half
    // written (between records), so that a commit never splits the writes of one record.
    virtual void commitIfDue() {}
    // How many chunks the session has committed so far.
    virtual std::uint64_t committedChunks() const { return 0; }
    // The session's limits on waiting: the longest wait for a lock and the longest run of one
    // statement, in milliseconds (0: no limit). A backend without such limits ignores them.
    virtual void setWaitLimits(int /*lockTimeoutMs*/, int /*statementTimeoutMs*/) {}
    // Takes the session-level advisory lock `key` when no other session holds it; true when taken,
    // and on a backend that has no such locks. The lock lasts until the session ends.
    virtual bool tryAdvisoryLock(std::int64_t /*key*/) { return true; }
    // The session that holds the session-level advisory lock `key`, when another one does and the
    // backend can tell.
    virtual std::optional<ServerSession> advisoryLockHolder(std::int64_t /*key*/) { return std::nullopt; }
    // A read-only copy of a source may index one column of a table, so that a join on it stops
    // comparing every row with every other; what a statement returns, and in which order, stays
    // the same. A backend that needs no such help (a database server) ignores it; so does a
    // backend that cannot build the index (the statement then just runs slower).
    virtual void indexForReading(const std::string& /*table*/, const std::string& /*column*/) {}

    // Held-back writes. While an owner is set and batching is on, the destination may keep a write
    // (rows handed to `holdRows`, a statement made with `executeLater`, a dataset's new row) and
    // send it later together with others, in order. A batch the database refuses is sent again
    // write by write, each alone, so that exactly the writes it refuses are refused and told to
    // their owners. Any read, any immediate statement and every commit send what is held first.
    virtual void setBatchedWrites(bool /*batched*/) {}
    // When the destination commits its open chunk: once `maxSeconds` have passed since its first
    // write, or `maxStatements` statements ran in it, whichever comes first (checked between two
    // records).
    virtual void setCommitPolicy(double /*maxSeconds*/, int /*maxStatements*/) {}
    virtual void setWriteOwner(std::shared_ptr<WriteOwner> /*owner*/) {}
    virtual std::shared_ptr<WriteOwner> writeOwner() const { return nullptr; }
    // A statement without result rows that may be held back and sent as it stands; run at once
    // when it cannot be.
    virtual void executeLater(const std::string& sql, std::vector<Value> params) { execute(sql, params); }
    // Holds an insert of `rows` back; false when the session holds nothing now (the caller then
    // sends its own statement at once).
    virtual bool holdRows(TableRows /*rows*/) { return false; }
    // Sends every held write now.
    virtual void flushWrites() {}
    // Grows with every write asked of the session (sent, held back or refused alike).
    virtual std::uint64_t writesRequested() const { return 0; }
    // The cancel token whose interrupt reaches the statement this session runs.
    virtual void setCancelToken(std::shared_ptr<CancelToken> /*token*/) {}
};

}  // namespace kaven::data
