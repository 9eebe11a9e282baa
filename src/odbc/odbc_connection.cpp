// The ODBC connection strings behind the providers: a psqlODBC data source and SQL Server through
// FreeTDS, each value passed so that the driver reads it back exactly.
#include "odbc/odbc_connection.h"

#include <fmt/format.h>

#include "core/connection_string.h"
#include "core/conversions.h"
#include "core/errors.h"
#include "odbc/odbc.h"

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

}  // namespace kaven::data
