// Connection and Backend: a database session opened from an ADO-style connection string.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "data/cancel_token.h"
#include "data/dataset.h"
#include "data/errors.h"
#include "data/value.h"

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

// The platform's connection object. Providers:
//   "Microsoft.Jet.OLEDB.4.0" -> the Access reader (Data Source = file, Jet OLEDB:Database Password)
//   "MSDASQL.1"               -> an ODBC data source (Data Source = DSN, User ID, Password,
//                                Initial Catalog = database)
//   "SQLOLEDB.1"              -> SQL Server through the FreeTDS ODBC driver
class Connection {
public:
    explicit Connection(std::string name = {});
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    const std::string& name() const { return name_; }
    void setConnectionString(std::string connectionString);
    const std::string& connectionString() const { return connectionString_; }

    // Opens from the connection string (ConnectionError on failure; the text never carries a
    // password or the connection string). Opening an open connection does nothing.
    void open();
    // Commits what is pending (or rolls it back in dry-run mode) and closes. Closing a closed
    // connection does nothing.
    void close();
    bool connected() const { return backend_ != nullptr; }

    // Login timeout in seconds for ODBC connections ("Connect Timeout" in the string overrides it).
    void setLoginTimeoutSeconds(int seconds) { loginTimeoutSeconds_ = seconds; }

    // Dry run: every write is rolled back when the connection closes; nothing is ever committed.
    // It is chosen before the connection opens (DataError on an open connection).
    void setDryRun(bool dryRun);
    bool dryRun() const { return dryRun_; }

    // Commits the destination's open chunk of writes (no-op in dry run and for read-only sources).
    void commitPending();
    // The same, but only once the chunk is old or long enough; between records only.
    void commitIfDue();
    // Grows each time the destination commits a chunk (also the chunks it commits on its own).
    std::uint64_t committedChunks() const { return backend_ ? backend_->committedChunks() : 0; }

    // Batched destination writes (true, the default) or one statement per record (false, the
    // reference path for comparisons); applies to the open session and to those opened later.
    void setBatchedWrites(bool batched);
    bool batchedWrites() const { return batchedWrites_; }
    // Sends the destination's held-back writes (also in a dry run).
    void flushWrites();

    // The run's cancel token: it interrupts the statement the session runs and stops the reading
    // of an Access file; applies to the open session and to those opened later.
    void setCancelToken(std::shared_ptr<CancelToken> token);

    // The open session; DataError when not connected.
    Backend& backend();

    // Lets tests and the CLI attach an already opened session (for example an ODBC connection
    // made from a plain ODBC connection string).
    void attach(std::unique_ptr<Backend> backend);

private:
    std::string name_;
    std::string connectionString_;
    std::unique_ptr<Backend> backend_;
    int loginTimeoutSeconds_ = 10;
    bool dryRun_ = false;
    bool batchedWrites_ = true;
    std::shared_ptr<CancelToken> cancelToken_;
};

// Opens an ODBC session from a plain ODBC connection string ("DSN=...;UID=...;PWD=..." or
// "Driver=...;..."), with a login timeout. Destination sessions (writable = true) use the chunked
// transaction policy; `dryRun` makes them never commit.
std::unique_ptr<Backend> openOdbcBackend(const std::string& odbcConnectionString, int loginTimeoutSeconds,
                                         bool writable, bool dryRun);

// Opens an ODBC data source with SQLConnect: the data source, user name and password reach the
// driver as they are, whatever characters they hold. When `database` is not empty the session
// must have arrived in it (ConnectionError otherwise).
std::unique_ptr<Backend> openOdbcDataSource(const std::string& dataSource, const std::string& user,
                                            const std::string& password, const std::string& database,
                                            int loginTimeoutSeconds, bool writable, bool dryRun);

// Splits an ADO-style connection string into its keys and values. Values may be quoted with
// "..." or '...' (a doubled quote inside stands for one); keys compare without letter case.
// Returns the pairs in order; a later key of the same name wins in lookups.
std::vector<std::pair<std::string, std::string>> parseConnectionString(std::string_view connectionString);
std::string connectionStringValue(const std::vector<std::pair<std::string, std::string>>& pairs, std::string_view key);

// The ODBC connection strings behind the providers, from the pairs of an ADO-style string. Every
// value reaches the driver exactly as given, and no value can add another ODBC keyword.
//   "MSDASQL.1":  DSN=<Data Source>;UID=<User ID>;PWD={<Password>};[DATABASE=<Initial Catalog>;]
//                 for psqlODBC, which URL-decodes a bare password ('+', "%xx") and takes braces
//                 off a password only: the password is always braced ('}' doubled), the other
//                 values go bare and must be plain (plainDataSourceValue); nothing when one is not
//                 (such a login goes through openOdbcDataSource instead).
//   "SQLOLEDB.1": the FreeTDS driver; Data Source "host", "host\instance" or "host,port";
//                 Integrated Security=SSPI sends no user name, so FreeTDS logs in with Kerberos.
//                 A value goes bare, or braced as it is when it holds ';' or starts with '{'
//                 (FreeTDS undoubles nothing). A value holding "};", or a user name, password or
//                 database name longer than 128 UTF-16 characters (the login packet cuts it),
//                 cannot reach the server intact: ConnectionError naming the setting, thrown
//                 before anything is sent.
std::optional<std::string> dataSourceOdbcString(const std::vector<std::pair<std::string, std::string>>& pairs);
// A value psqlODBC reads back unchanged without braces: no ';', no '{' first, no blank at either end.
bool plainDataSourceValue(std::string_view value);
std::string sqlServerOdbcString(const std::vector<std::pair<std::string, std::string>>& pairs);

}  // namespace kaven::data
