// Connection: opens a session from an ADO-style connection string by its provider (the Access
// reader, an ODBC data source, or SQL Server through FreeTDS) and closes it with its pending writes.
#include "data/connection.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

#include "data/access_reader.h"
#include "data/conversions.h"
#include "data/errors.h"
#include "data/odbc.h"
#include "data/sqlite_backend.h"

namespace kaven::data {
namespace {

// The most UTF-16 characters of a user name, password or database name in a TDS login packet.
constexpr std::size_t kFreeTdsLoginValueLimit = 128;

// A key and value for the FreeTDS driver (1.3.17), which reads a value back exactly when it is
// written so: a bare value runs to the next ';' and keeps its blanks, '+', '%' and braces; a value
// that starts with '{' is read up to the first "};" with nothing undoubled ("}}" stays two braces).
// So a value goes bare unless it holds ';' or starts with '{', then in braces as it is. A value
// holding "};" cannot be passed at all (its rest would be read as further keywords), and the login
// packet cuts user name, password and database after 128 UTF-16 characters (`limited`): such values
// are refused before anything is sent. `setting` names the value in that message, never the value.
std::string freeTdsKeyValue(std::string_view key, std::string_view value, std::string_view setting,
                            bool limited = false) {
    if (value.find("};") != std::string_view::npos)
        throw ConnectionError(
            fmt::format("the SQL Server {} contains \"}};\", which the FreeTDS driver cannot "
                        "read as one value; nothing was sent to the server",
                        setting));
    if (limited && odbc::toWide(value).size() > kFreeTdsLoginValueLimit)
        throw ConnectionError(
            fmt::format("the SQL Server {} is longer than {} characters, which the FreeTDS driver "
                        "would cut short; nothing was sent to the server",
                        setting, kFreeTdsLoginValueLimit));
    bool bare = value.find(';') == std::string_view::npos && (value.empty() || value.front() != '{');
    return std::string(key) + (bare ? "=" : "={") + std::string(value) + (bare ? ";" : "};");
}

bool hasKey(const std::vector<std::pair<std::string, std::string>>& pairs, std::string_view key) {
    return std::any_of(pairs.begin(), pairs.end(),
                       [&](const auto& pair) { return sameTextIgnoringCase(pair.first, key); });
}

}  // namespace

bool plainDataSourceValue(std::string_view value) {
    if (value.find(';') != std::string_view::npos) return false;
    if (!value.empty() && (value.front() == '{' || value.front() == ' ' || value.front() == '\t' ||
                           value.back() == ' ' || value.back() == '\t'))
        return false;
    return true;
}

std::optional<std::string> dataSourceOdbcString(const std::vector<std::pair<std::string, std::string>>& pairs) {
    std::string dataSource = connectionStringValue(pairs, "Data Source");
    std::string user = connectionStringValue(pairs, "User ID");
    std::string database = connectionStringValue(pairs, "Initial Catalog");
    if (!plainDataSourceValue(dataSource) || !plainDataSourceValue(user) || !plainDataSourceValue(database))
        return std::nullopt;
    // The password always goes in braces: psqlODBC URL-decodes a bare one ('+' becomes a blank,
    // "%2B" a '+') and reads a braced one exactly, with "}}" for each '}'.
    std::string out = "DSN=" + dataSource + ";UID=" + user +
                      ";PWD=" + odbc::bracedValue(connectionStringValue(pairs, "Password")) + ";";
    if (!database.empty()) out += "DATABASE=" + database + ";";
    return out;
}

std::string sqlServerOdbcString(const std::vector<std::pair<std::string, std::string>>& pairs) {
    std::string dataSource = connectionStringValue(pairs, "Data Source");
    std::string host = dataSource;
    std::string port;
    if (auto comma = dataSource.find(','); comma != std::string::npos) {
        host = dataSource.substr(0, comma);
        port = dataSource.substr(comma + 1);
        host.erase(host.find_last_not_of(" \t") + 1);
        port.erase(0, port.find_first_not_of(" \t"));
    } else if (dataSource.find('\\') == std::string::npos) {
        port = "1433";  // a named instance ("host\instance") finds its port through the browser service
    }
    std::string out = "Driver=FreeTDS;" + freeTdsKeyValue("Server", host, "server name");
    if (!port.empty()) out += freeTdsKeyValue("Port", port, "server port");
    std::string database = connectionStringValue(pairs, "Initial Catalog");
    if (!database.empty()) out += freeTdsKeyValue("Database", database, "database name", true);
    bool integrated = sameTextIgnoringCase(connectionStringValue(pairs, "Integrated Security"), "SSPI");
    if (!integrated) {
        out += freeTdsKeyValue("UID", connectionStringValue(pairs, "User ID"), "user name", true);
        out += freeTdsKeyValue("PWD", connectionStringValue(pairs, "Password"), "password", true);
    }
    out += "TDS_Version=7.4;ClientCharset=UTF-8;";
    return out;
}

Connection::Connection(std::string name) : name_(std::move(name)) {}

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
        bool whole = !text.empty() && text.size() <= 6 &&
                     std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); });
        timeout = whole ? std::stoi(text) : 0;
        if (timeout <= 0) throw ConnectionError("invalid Connect Timeout");
    }
    try {
        if (sameTextIgnoringCase(provider, "Microsoft.Jet.OLEDB.4.0")) {
            std::function<bool()> cancelRequested;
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
        throw;
    } catch (const DataError& error) {
        throw ConnectionError(error.what());
    }
    backend_->setBatchedWrites(batchedWrites_);
    backend_->setCancelToken(cancelToken_);
}

void Connection::setDryRun(bool dryRun) {
    if (backend_ && dryRun != dryRun_) throw DataError("dry run must be chosen before the connection opens");
    dryRun_ = dryRun;
}

void Connection::close() {
    if (!backend_) return;
    std::unique_ptr<Backend> closing = std::move(backend_);
    if (dryRun_) {
        // What is still held is sent first, so that a refusal reaches its owner as in a real run.
        try {
            closing->flushWrites();
        } catch (...) {
            // rolled back all the same
        }
        closing->setWriteOwner(nullptr);
        closing->rollbackPending();
        return;
    }
    closing->setWriteOwner(nullptr);
    closing->commitPending();
}

void Connection::commitPending() {
    if (backend_ && !dryRun_) backend_->commitPending();
}

void Connection::commitIfDue() {
    if (backend_ && !dryRun_) backend_->commitIfDue();
}

void Connection::setBatchedWrites(bool batched) {
    batchedWrites_ = batched;
    if (backend_) backend_->setBatchedWrites(batched);
}

void Connection::setCancelToken(std::shared_ptr<CancelToken> token) {
    cancelToken_ = std::move(token);
    if (backend_) backend_->setCancelToken(cancelToken_);
}

void Connection::flushWrites() {
    if (backend_) backend_->flushWrites();
}

Backend& Connection::backend() {
    if (!backend_) throw DataError(fmt::format("connection {} is not open", name_.empty() ? "(unnamed)" : name_));
    return *backend_;
}

void Connection::attach(std::unique_ptr<Backend> backend) {
    close();
    backend_ = std::move(backend);
    if (backend_) {
        backend_->setBatchedWrites(batchedWrites_);
        backend_->setCancelToken(cancelToken_);
    }
}

std::vector<std::pair<std::string, std::string>> parseConnectionString(std::string_view connectionString) {
    std::vector<std::pair<std::string, std::string>> pairs;
    std::size_t i = 0;
    const std::size_t n = connectionString.size();
    while (i < n) {
        std::size_t eq = connectionString.find('=', i);
        std::size_t semicolon = connectionString.find(';', i);
        if (eq == std::string_view::npos || (semicolon != std::string_view::npos && semicolon < eq)) {
            // A piece without "=" carries no value; it is skipped.
            if (semicolon == std::string_view::npos) break;
            i = semicolon + 1;
            continue;
        }
        std::string key = trim(connectionString.substr(i, eq - i));
        std::size_t v = eq + 1;
        while (v < n && (connectionString[v] == ' ' || connectionString[v] == '\t'))
            ++v;
        std::string value;
        if (v < n && (connectionString[v] == '"' || connectionString[v] == '\'')) {
            char quote = connectionString[v++];
            while (v < n) {
                if (connectionString[v] == quote) {
                    if (v + 1 < n && connectionString[v + 1] == quote) {
                        value += quote;
                        v += 2;
                        continue;
                    }
                    ++v;
                    break;
                }
                value += connectionString[v++];
            }
            std::size_t next = connectionString.find(';', v);
            i = next == std::string_view::npos ? n : next + 1;
        } else {
            std::size_t end = semicolon == std::string_view::npos ? n : semicolon;
            value = trim(connectionString.substr(v, end - v));
            i = end == n ? n : end + 1;
        }
        if (!key.empty()) pairs.emplace_back(std::move(key), std::move(value));
    }
    return pairs;
}

std::string connectionStringValue(const std::vector<std::pair<std::string, std::string>>& pairs, std::string_view key) {
    for (auto it = pairs.rbegin(); it != pairs.rend(); ++it)
        if (sameTextIgnoringCase(it->first, key)) return it->second;
    return {};
}

}  // namespace kaven::data
