// Connection strings of the source (Access file or SQL Server) and of the destination data source,
// built from trimmed settings.
#pragma once

#include <string>
#include <string_view>

#include "db/settings.h"

namespace kaven::db {

// The destination's ODBC data source and database.
inline constexpr std::string_view kDestinationDataSource = "TELVA_KAVEN";
inline constexpr std::string_view kDestinationDatabase = "v7";

// A value as it stands in a connection string: unchanged unless it holds ";", "=", a quote or
// blanks at either end, in which case it is enclosed in double quotes (inner ones doubled) so
// that it stays one value and cannot add or replace a key.
std::string connectionStringValue(std::string_view value);

// "Provider=Microsoft.Jet.OLEDB.4.0;Data Source=<path>;Persist Security Info=False;
//  Jet OLEDB:Database Password=<password>"; the path trimmed, the password as typed.
std::string accessConnectionString(std::string_view path, std::string_view password);

enum class SqlServerLogin { Integrated, UserAndPassword };

struct SqlServerAccount {
    SqlServerLogin login = SqlServerLogin::Integrated;
    std::string server;
    std::string user;
    std::string password;
};

// The string for the existence check (always on the "master" catalogue).
std::string sqlServerCheckConnectionString(const SqlServerAccount& account);
// The string of the source database itself.
std::string sqlServerSourceConnectionString(const SqlServerAccount& account, std::string_view database);

// "Provider=MSDASQL.1;Password=<password>;Persist Security Info=True;User ID=<user>;
//  Data Source=TELVA_KAVEN;Initial Catalog=v7" (data source and database replaceable for tests).
std::string destinationConnectionString(std::string_view user, std::string_view password,
                                        std::string_view dataSource = kDestinationDataSource,
                                        std::string_view database = kDestinationDatabase);

// The source string of the chosen product's settings group (for SQL Server the source database
// itself, without the existence check).
std::string sourceConnectionString(const Settings& settings);

}  // namespace kaven::db
