// ODBC data source registration: writes the destination's user data source "TELVA_KAVEN" into the
// driver manager's user odbc.ini before every connection test.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kaven::db {

// The ODBC driver the data source uses.
inline constexpr std::string_view kDestinationDriver = "PostgreSQL Unicode";

// Where the data source points. Production always uses the defaults (the local server, port
// 5432, database "v7"); tests may name another data source or database.
struct DataSourceTarget {
    std::string name = "TELVA_KAVEN";
    std::string server = "127.0.0.1";
    std::string port = "5432";
    std::string database = "v7";
};

enum class RegistrationResult {
    Written,          // the "ODBC Data Sources" entry and every value were written
    DriverMissing,    // the driver is not registered or its library file is absent: nothing written
    UserNameRefused,  // the user name would change the file's structure: nothing written
    WriteFailed,      // the driver manager refused a write; the values after it were not written
};

// The absolute path of the library of an ODBC driver registered with the driver manager, when the
// driver is registered and that file exists. A relative library name is looked for in the driver
// manager's driver directories (for example /usr/lib/x86_64-linux-gnu/odbc).
std::optional<std::string> installedDriverLibrary(std::string_view driverName);

// True when a user name can be written as one value: no control characters (line breaks, NUL,
// TAB, ...), which would end the value early or start a new line of the file, and no more than
// `kLongestWritableUserName` bytes: unixODBC cuts a longer line of odbc.ini and reads the rest as
// a key of its own, which a crafted name could choose.
inline constexpr std::size_t kLongestWritableUserName = 255;
bool userNameWritable(std::string_view userName);

// The 42 values of the data source section, in the order in which they are written.
std::vector<std::pair<std::string, std::string>> dataSourceValues(std::string_view userName,
                                                                  const std::string& driverLibrary,
                                                                  const DataSourceTarget& target = {});

// The user data source file the driver manager reads and writes: $ODBCINI, else .odbc.ini in the
// home folder of the user's account (the driver manager goes by the account, not by $HOME).
std::string userDataSourceFile();

// Writes the "ODBC Data Sources" entry and the data source's values into the user odbc.ini
// ($ODBCINI, else ~/.odbc.ini) through the installer API: existing values are overwritten, other
// values and sections are left alone, nothing is deleted. Never throws. The driver manager trims
// values, so blanks around the user name do not survive in the file.
RegistrationResult btnRegistryWriteClick(std::string_view userName, const DataSourceTarget& target = {});

}  // namespace kaven::db
