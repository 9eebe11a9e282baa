// The ODBC connection strings behind the providers of an ADO-style connection string.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kaven::data {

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
