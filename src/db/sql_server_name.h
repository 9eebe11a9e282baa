// The SQL Server name of the PELMOR-40 settings: "host" (port 1433), "host,port" or
// "host\instance", read and checked before anything is sent, and the details of a SQL Server
// connection that failed, in the words of SQL Server's own tools.
#pragma once

#include <string>
#include <string_view>

#include "core/errors.h"

namespace kaven::db {

// What is wrong with a SQL Server name, if anything.
enum class SqlServerNameProblem {
    None,
    Empty,            // nothing but blanks
    HostMissing,      // ",1433", "\SQLEXPRESS"
    PortNotANumber,   // "host,notaport", "host,99999", "host,"
    PortAfterColon,   // "host:1433": a port is written after a comma
    InstanceMissing,  // "host\"
};

struct SqlServerName {
    std::string host;
    std::string port;      // "1433" when neither a port nor an instance is given; empty for an instance alone
    std::string instance;  // empty unless "host\instance"
    SqlServerNameProblem problem = SqlServerNameProblem::None;
    std::string badPort;  // the text given as a port, when it is not one
};

// Reads a server name without the blanks at its ends. A port is digits only, 1 to 65535. An
// address with more than one colon (IPv6) is taken as a host.
SqlServerName readSqlServerName(std::string_view server);

// What is wrong with the name, in the current interface language; empty when nothing is.
std::string sqlServerNameProblemText(std::string_view server);

// The detail of a failed SQL Server connection in the current interface language: what was tried
// (host and port, or the instance and how its port is looked up) and what to do. `integrated`:
// the login used integrated security, whose Kerberos advice is given only when the server was
// reached. `driverText` (the driver's own words) follows only when it adds something: the
// server's refusal, or a failure the driver did not explain.
std::string sqlServerFailureDetail(std::string_view server, data::ConnectStage stage, bool integrated,
                                   std::string_view user, std::string_view driverText);

}  // namespace kaven::db
