// Connection: opens a session from an ADO-style connection string by its provider (the Access
// reader, an ODBC data source, or SQL Server through FreeTDS) and closes it with its pending writes.
#include "data/connection.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

#include "data/access_reader.h"
#include "data/errors.h"
#include "data/odbc.h"
#include "data/query.h"
#include "data/sqlite_backend.h"

namespace kaven::data {
namespace {

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
               return std::tolower(x) == std::tolower(y);
           });
}

std::string keyValue(std::string_view key, std::string_view value) {
    return std::string(key) + "=" + odbc::quoteValue(value) + ";";
}

bool hasKey(const std::vector<std::pair<std::string, std::string>>& pairs, std::string_view key) {
    return std::any_of(pairs.begin(), pairs.end(), [&](const auto& pair) { return equalsIgnoringCase(pair.first, key); });
}

}  // namespace

std::string dataSourceOdbcString(const std::vector<std::pair<std::string, std::string>>& pairs) {
    std::string out = keyValue("DSN", connectionStringValue(pairs, "Data Source")) +
                      keyValue("UID", connectionStringValue(pairs, "User ID")) +
                      keyValue("PWD", connectionStringValue(pairs, "Password"));
    std::string database = connectionStringValue(pairs, "Initial Catalog");
    if (!database.empty()) out += keyValue("DATABASE", database);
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
    std::string out = keyValue("Driver", "FreeTDS") + keyValue("Server", host);
    if (!port.empty()) out += keyValue("Port", port);
    std::string database = connectionStringValue(pairs, "Initial Catalog");
    if (!database.empty()) out += keyValue("Database", database);
    bool integrated = equalsIgnoringCase(connectionStringValue(pairs, "Integrated Security"), "SSPI");
    if (!integrated) {
        out += keyValue("UID", connectionStringValue(pairs, "User ID"));
        out += keyValue("PWD", connectionStringValue(pairs, "Password"));
    }
    out += keyValue("TDS_Version", "7.4") + keyValue("ClientCharset", "UTF-8");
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
        try {
            timeout = std::stoi(connectionStringValue(pairs, "Connect Timeout"));
        } catch (const std::exception&) {
            throw ConnectionError("Connect Timeout is not a number");
        }
    }
    try {
        if (equalsIgnoringCase(provider, "Microsoft.Jet.OLEDB.4.0")) {
            backend_ = makeSqliteBackend(loadAccessFile(connectionStringValue(pairs, "Data Source"),
                                                        connectionStringValue(pairs, "Jet OLEDB:Database Password")));
        } else if (equalsIgnoringCase(provider, "MSDASQL.1")) {
            backend_ = openOdbcBackend(dataSourceOdbcString(pairs), timeout, true, dryRun_);
        } else if (equalsIgnoringCase(provider, "SQLOLEDB.1")) {
            backend_ = openOdbcBackend(sqlServerOdbcString(pairs), timeout, false, false);
        } else {
            throw ConnectionError(fmt::format("unsupported provider \"{}\"", provider));
        }
    } catch (const ConnectionError&) {
        throw;
    } catch (const DataError& error) {
        throw ConnectionError(error.what());
    }
}

void Connection::close() {
    if (!backend_) return;
    std::unique_ptr<Backend> closing = std::move(backend_);
    if (dryRun_)
        closing->rollbackPending();
    else
        closing->commitPending();
}

void Connection::commitPending() {
    if (backend_ && !dryRun_) backend_->commitPending();
}

Backend& Connection::backend() {
    if (!backend_) throw DataError(fmt::format("connection {} is not open", name_.empty() ? "(unnamed)" : name_));
    return *backend_;
}

void Connection::attach(std::unique_ptr<Backend> backend) {
    close();
    backend_ = std::move(backend);
}

}  // namespace kaven::data
