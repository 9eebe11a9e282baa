// Connection: a database session opened from an ADO-style connection string.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/backend.h"
#include "core/cancel_token.h"

namespace kaven::data {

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
    // The sequences the session advanced are put back after the rollback (close throws a
    // DataError naming each one that stays advanced). It is chosen before the connection opens
    // (DataError on an open connection).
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
    // When the destination commits its chunks of writes (by default after a second or 2,000
    // statements); applies to the open session and to those opened later.
    void setCommitPolicy(double maxSeconds, int maxStatements);
    // Sends the destination's held-back writes (also in a dry run).
    void flushWrites();

    // The run's cancel token: it interrupts the statement the session runs and stops the reading
    // of an Access file; applies to the open session and to those opened later.
    void setCancelToken(std::shared_ptr<CancelToken> token);

    // The open session; DataError when not connected.
    Backend& backend();

    // Puts a session in front of the open one, which `wrap` takes over (a verify's session that
    // turns writes into differences, say). Does nothing when not connected.
    void wrapBackend(const std::function<std::unique_ptr<Backend>(std::unique_ptr<Backend>)>& wrap);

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
    std::optional<std::pair<double, int>> commitPolicy_;
    std::shared_ptr<CancelToken> cancelToken_;
};

}  // namespace kaven::data
