// The SQL Server name: how "host", "host,port" and "host\instance" are read, which names are
// refused before anything is sent, and the details of a failed connection by how far it got.
#include "db/sql_server_name.h"

#include <gtest/gtest.h>

#include "db_test_helpers.h"

namespace kaven::db {
namespace {

TEST(SqlServerName, ReadsHostPortAndInstance) {
    using P = SqlServerNameProblem;
    // The four fields after server mirror what readSqlServerName returns, and all four are
    // compared for every row.
    struct Case {
        std::string server;
        std::string host;
        std::string port;
        std::string instance;
        SqlServerNameProblem problem;
    };
    const Case cases[] = {
        {"dbhost", "dbhost", "1433", "", P::None},
        {" dbhost , 1500 ", "dbhost", "1500", "", P::None},
        {"10.0.0.5\\SQLEXPRESS", "10.0.0.5", "", "SQLEXPRESS", P::None},
        {"10.0.0.5\\SQLEXPRESS,1500", "10.0.0.5", "1500", "SQLEXPRESS", P::None},
        {"db,1", "db", "1", "", P::None},
        {"db,65535", "db", "65535", "", P::None},
        {"fe80::1", "fe80::1", "1433", "", P::None},  // an IPv6 address is no host:port
        {"", "", "", "", P::Empty},
        {" \t ", "", "", "", P::Empty},
        {",1433", "", "1433", "", P::HostMissing},
        {"\\SQLEXPRESS", "", "", "SQLEXPRESS", P::HostMissing},
        {"127.0.0.1,notaport", "127.0.0.1", "", "", P::PortNotANumber},
        {"127.0.0.1,99999", "127.0.0.1", "", "", P::PortNotANumber},
        {"127.0.0.1,0", "127.0.0.1", "", "", P::PortNotANumber},
        {"127.0.0.1,", "127.0.0.1", "", "", P::PortNotANumber},
        {"127.0.0.1,+1433", "127.0.0.1", "", "", P::PortNotANumber},
        {"127.0.0.1:1433", "127.0.0.1", "", "", P::PortAfterColon},
        {"db.example.com:1500", "db.example.com", "", "", P::PortAfterColon},
        {"dbhost\\", "dbhost", "", "", P::InstanceMissing},
    };
    for (const Case& c : cases) {
        // The brackets keep an empty or blank-only name visible in a failure message.
        SCOPED_TRACE("[" + c.server + "]");
        const SqlServerName name = readSqlServerName(c.server);
        EXPECT_EQ(name.problem, c.problem);
        EXPECT_EQ(name.host, c.host);
        EXPECT_EQ(name.port, c.port);
        EXPECT_EQ(name.instance, c.instance);
        // The problem text is empty exactly when the name is accepted, so a caller can use it as
        // the test for a usable name.
        EXPECT_EQ(sqlServerNameProblemText(c.server).empty(), c.problem == P::None);
    }
}

// How far the login got decides what is said: the host that was not found, the host and port
// nothing answered on, the instance and its lookup through the browser service, the Kerberos
// advice only from a server that was reached.
TEST(SqlServerName, FailureDetailNamesWhatWasTried) {
    using data::ConnectStage;
    // Recognisable words that must come through unchanged. They are expected after the advice for
    // LoginRefused and alone for Unknown; the other stages leave them out.
    const std::string driver = "cannot connect: [08001] the driver's own words";
    struct Case {
        std::string server;
        ConnectStage stage;
        bool integrated;
        std::string detail;
    };
    // Rows sharing a stage show what else decides the text. For NoAnswer, "db" names the default
    // port 1433, and "db\SQLEXPRESS,1500" names only host and port, because a given port needs no
    // instance lookup. For LoginFailed, the integrated flag chooses between the Kerberos advice
    // and the plain statement that the server answered.
    const Case cases[] = {
        {"nohost.invalid,1500", ConnectStage::HostNotFound, true,
         "The SQL Server host \"nohost.invalid\" was not found: this computer cannot resolve that name. Check the "
         "server name, or give the server's IP address."},
        {"db", ConnectStage::NoAnswer, true,
         "No SQL Server answered on db, TCP port 1433: check that SQL Server runs on that host, that it accepts "
         "TCP/IP connections on that port (SQL Server Configuration Manager), and that no firewall blocks the "
         "port."},
        {"db\\SQLEXPRESS,1500", ConnectStage::NoAnswer, false,
         "No SQL Server answered on db, TCP port 1500: check that SQL Server runs on that host, that it accepts "
         "TCP/IP connections on that port (SQL Server Configuration Manager), and that no firewall blocks the "
         "port."},
        {"db\\SQLEXPRESS", ConnectStage::NoAnswer, true,
         "The SQL Server instance \"SQLEXPRESS\" on db could not be reached: the port of a named instance is asked "
         "of the SQL Server Browser service on UDP port 1434 of that server, which must run and be reachable "
         "through the firewall. Giving the instance's own TCP port instead (db,port) avoids that lookup."},
        {"db", ConnectStage::LoginFailed, true,
         "Integrated security on this system logs in with a Kerberos ticket for the SQL Server: get one with kinit "
         "(for example kinit user@EXAMPLE.COM) before connecting, or give a SQL Server login name and password "
         "instead."},
        {"db,1500", ConnectStage::LoginFailed, false,
         "The SQL Server db,1500 answered, but the login could not be completed."},
        {"db", ConnectStage::LoginRefused, false,
         "The SQL Server db refused the login \"sa\": check the login name and password, and that the server "
         "accepts SQL Server logins. " +
             driver},
        {"db", ConnectStage::Unknown, true, driver},
    };
    // The expected details are English, so the language must stay fixed until the last comparison.
    test::LanguageScope english(0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.server);
        // The login "sa" is passed for every row but may appear only in the LoginRefused text.
        EXPECT_EQ(sqlServerFailureDetail(c.server, c.stage, c.integrated, "sa", driver), c.detail);
    }
}

}  // namespace
}  // namespace kaven::db
