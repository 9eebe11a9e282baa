// Connection: opens a session from an ADO-style connection string by its provider (the Access
// reader, an ODBC data source, or SQL Server through FreeTDS) and closes it with its pending writes.
#include "connect/connection.h"

#include <fmt/format.h>

#include <algorithm>

#include "access/access_reader.h"
#include "access/sqlite_backend.h"
#include "core/connection_string.h"
#include "core/conversions.h"
#include "core/errors.h"
#include "odbc/odbc_backend.h"
#include "odbc/odbc_connection.h"

namespace kaven::data {

namespace {

// Keys compare without regard to case. open() needs presence, not just the value: an empty
// "Connect Timeout" is refused, while a missing one keeps loginTimeoutSeconds_.
bool hasKey(const std::vector<std::pair<std::string, std::string>>& pairs, std::string_view key) {
    return std::any_of(pairs.begin(), pairs.end(),
                       [&](const auto& pair) { return sameTextIgnoringCase(pair.first, key); });
}

}  // namespace

Connection::Connection(std::string name) : name_(std::move(name)) {}

// close() may throw when its last commit or rollback fails, and an exception leaving a destructor
// would end the program. A caller that has to know whether the writes were committed calls close()
// itself first.
Connection::~Connection() {
    try {
        close();
    } catch (...) {
        // Nothing can be reported from a destructor; the session is released all the same.
    }
}

void Connection::setConnectionString(std::string connectionString) { connectionString_ = std::move(connectionString); }

void Connection::open() {
    if (backend_) return;
    auto pairs = parseConnectionString(connectionString_);
    std::string provider = connectionStringValue(pairs, "Provider");
    int timeout = loginTimeoutSeconds_;
    if (hasKey(pairs, "Connect Timeout")) {
        std::string text = connectionStringValue(pairs, "Connect Timeout");
        // The limit of six digits keeps std::stoi in range. "30" gives 30; "", "-5", "1e3" and
        // "1000000" give 0 and are refused below together with a plain "0".
        bool whole = !text.empty() && text.size() <= 6 &&
                     std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); });
        timeout = whole ? std::stoi(text) : 0;
        if (timeout <= 0) throw ConnectionError("invalid Connect Timeout");
    }
    try {
        if (sameTextIgnoringCase(provider, "Microsoft.Jet.OLEDB.4.0")) {
            std::function<bool()> cancelRequested;
            // The callback holds its own share of the token, so the token outlives the reading of
            // the file. Only a token set before open() can stop that reading.
            if (cancelToken_) cancelRequested = [token = cancelToken_] { return token->cancelled(); };
            backend_ = makeSqliteBackend(loadAccessFile(connectionStringValue(pairs, "Data Source"),
                                                        connectionStringValue(pairs, "Jet OLEDB:Database Password"),
                                                        cancelRequested));
        } else if (sameTextIgnoringCase(provider, "MSDASQL.1")) {
            // A user name psqlODBC could only read back with its braces goes to the driver as it is.
            if (auto odbcString = dataSourceOdbcString(pairs))
                backend_ = openOdbcBackend(*odbcString, timeout, true, dryRun_);
            else
                backend_ = openOdbcDataSource(connectionStringValue(pairs, "Data Source"),
                                              connectionStringValue(pairs, "User ID"),
                                              connectionStringValue(pairs, "Password"),
                                              connectionStringValue(pairs, "Initial Catalog"), timeout, true, dryRun_);
        } else if (sameTextIgnoringCase(provider, "SQLOLEDB.1")) {
            backend_ = openOdbcBackend(sqlServerOdbcString(pairs), timeout, false, false);
        } else {
            throw ConnectionError(fmt::format("unsupported provider \"{}\"", provider));
        }
    } catch (const ConnectionError&) {
        // Keeps the error as it is, the unsupported provider above included. Any other DataError
        // is turned into a ConnectionError below, so callers can tell a failed open by its type.
        throw;
    } catch (const DataError& error) {
        throw ConnectionError(error.what());
    }
    // Settings chosen while closed were only remembered, so the new session receives them here.
    // attach() repeats these steps: a setting added to one belongs in the other. Without a chosen
    // commit policy the session keeps its own default.
    backend_->setBatchedWrites(batchedWrites_);
    if (commitPolicy_) backend_->setCommitPolicy(commitPolicy_->first, commitPolicy_->second);
    backend_->setCancelToken(cancelToken_);
}

void Connection::setDryRun(bool dryRun) {
    // Choosing the current value again is accepted on an open connection; only a change is
    // refused, because the ODBC data source session is given the mode when it is created.
    if (backend_ && dryRun != dryRun_) throw DataError("dry run must be chosen before the connection opens");
    dryRun_ = dryRun;
}

void Connection::close() {
    if (!backend_) return;
    // Moving the session out first makes the connection count as closed even if a step below
    // throws. The session is then destroyed on leaving, and a second close() does not retry the
    // commit.
    std::unique_ptr<Backend> closing = std::move(backend_);
    if (dryRun_) {
        // What is still held is sent first, so that a refusal reaches its owner as in a real run.
        try {
            closing->flushWrites();
        } catch (...) {
            // rolled back all the same
        }
        // The owner is removed only after the flush, which may still have a refusal to report to
        // it.
        closing->setWriteOwner(nullptr);
        // Stands outside the try block, so an error of the rollback reaches the caller.
        closing->rollbackPending();
        return;
    }
    closing->setWriteOwner(nullptr);
    closing->commitPending();
}

void Connection::commitPending() {
    // In a dry run the request is dropped, and the writes stay pending until close() rolls them
    // back.
    if (backend_ && !dryRun_) backend_->commitPending();
}

void Connection::commitIfDue() {
    if (backend_ && !dryRun_) backend_->commitIfDue();
}

void Connection::setCommitPolicy(double maxSeconds, int maxStatements) {
    commitPolicy_ = std::make_pair(maxSeconds, maxStatements);
    if (backend_) backend_->setCommitPolicy(maxSeconds, maxStatements);
}

void Connection::setBatchedWrites(bool batched) {
    batchedWrites_ = batched;
    if (backend_) backend_->setBatchedWrites(batched);
}

void Connection::setCancelToken(std::shared_ptr<CancelToken> token) {
    cancelToken_ = std::move(token);
    // Passes on the member, since the parameter was emptied by the move.
    if (backend_) backend_->setCancelToken(cancelToken_);
}

void Connection::flushWrites() {
    // Has no dry-run check: sending a statement does not commit it, and its errors should show up
    // in a dry run too.
    if (backend_) backend_->flushWrites();
}

Backend& Connection::backend() {
    if (!backend_) throw DataError(fmt::format("connection {} is not open", name_.empty() ? "(unnamed)" : name_));
    return *backend_;
}

void Connection::wrapBackend(const std::function<std::unique_ptr<Backend>(std::unique_ptr<Backend>)>& wrap) {
    // While `wrap` runs the connection holds no session, so it stays closed if `wrap` throws.
    // Afterwards every call goes to the returned session.
    if (backend_) backend_ = wrap(std::move(backend_));
}

void Connection::attach(std::unique_ptr<Backend> backend) {
    // The old session is closed with its pending writes before the new one is taken. If that
    // throws, the new one is not attached. A null session just leaves the connection closed.
    close();
    backend_ = std::move(backend);
    if (backend_) {
        backend_->setBatchedWrites(batchedWrites_);
        if (commitPolicy_) backend_->setCommitPolicy(commitPolicy_->first, commitPolicy_->second);
        backend_->setCancelToken(cancelToken_);
    }
}

}  // namespace kaven::data
