// Connection strings: each is its fixed pieces and the trimmed values, with nothing between them.
#include "db/connection_strings.h"

#include "connect/connection.h"
#include "core/conversions.h"

namespace kaven::db {

namespace {

bool needsQuoting(std::string_view value) {
    if (value.empty()) return false;
    if (value.find_first_of(";=\"'") != std::string_view::npos) return true;
    auto blank = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
    return blank(value.front()) || blank(value.back());
}

std::string piece(std::string_view value) { return connectionStringValue(data::trim(value)); }

// A user name or password goes as typed: blanks at its ends can be part of it.
std::string login(std::string_view value) { return connectionStringValue(value); }

}  // namespace

std::string connectionStringValue(std::string_view value) {
    if (!needsQuoting(value)) return std::string(value);
    std::string quoted = "\"";
    for (char c : value) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    quoted += '"';
    return quoted;
}

// The database password of an Access file goes as typed too: the file keeps up to 20 characters of
// it, any but NUL, so a blank at either end is part of it.
std::string accessConnectionString(std::string_view path, std::string_view password) {
    return "Provider=Microsoft.Jet.OLEDB.4.0;Data Source=" + piece(path) +
           ";Persist Security Info=False;Jet OLEDB:Database Password=" + login(password);
}

std::string sqlServerCheckConnectionString(const SqlServerAccount& account) {
    if (account.login == SqlServerLogin::Integrated)
        return "Provider=SQLOLEDB.1;Integrated Security=SSPI;Persist Security Info=False;"
               "Initial Catalog=master;Data Source=" +
               piece(account.server);
    return "Provider=SQLOLEDB.1;Password=" + login(account.password) +
           ";Persist Security Info=True;User ID=" + login(account.user) +
           ";Initial Catalog=master;Data Source=" + piece(account.server);
}

std::string sqlServerSourceConnectionString(const SqlServerAccount& account, std::string_view database) {
    if (account.login == SqlServerLogin::Integrated)
        return "Provider=SQLOLEDB.1;Integrated Security=SSPI;Persist Security Info=False;Initial Catalog=" +
               piece(database) + ";Data Source=" + piece(account.server);
    return "Provider=SQLOLEDB.1;Password=" + login(account.password) +
           ";Persist Security Info=True;User ID=" + login(account.user) + ";Initial Catalog=" + piece(database) +
           ";Data Source=" + piece(account.server);
}

std::string destinationConnectionString(std::string_view user, std::string_view password, std::string_view dataSource,
                                        std::string_view database) {
    return "Provider=MSDASQL.1;Password=" + login(password) + ";Persist Security Info=True;User ID=" + login(user) +
           ";Data Source=" + piece(dataSource) + ";Initial Catalog=" + piece(database);
}

std::string sourceConnectionString(const Settings& settings) {
    if (settings.ornix4) return accessConnectionString(settings.accessPath01, settings.accessPassword01);
    if (settings.access02) return accessConnectionString(settings.accessPath02, settings.accessPassword02);
    SqlServerAccount account;
    account.login = settings.winSec02 ? SqlServerLogin::Integrated : SqlServerLogin::UserAndPassword;
    account.server = settings.sqlServer02;
    account.user = settings.sqlUser02;
    account.password = settings.sqlPassword02;
    return sqlServerSourceConnectionString(account, settings.sqlDatabase02);
}

}  // namespace kaven::db
