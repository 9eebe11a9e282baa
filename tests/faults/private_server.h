// A PostgreSQL server of a test's own, on a free port and in a temporary directory, with the
// destination database "v7" made by scripts/pg: a test may stop it (fast or immediate), start it
// again and kill its sessions without touching the shared test server.
#pragma once

#include <string>
#include <vector>

namespace kaven::test {

class PrivateServer {
public:
    PrivateServer();   // initdb and start; throws std::runtime_error when that fails
    ~PrivateServer();  // stops the server and removes its directory
    PrivateServer(const PrivateServer&) = delete;
    PrivateServer& operator=(const PrivateServer&) = delete;

    int port() const { return port_; }
    // pg_ctl stop -m fast|immediate; returns at once when the server is down.
    void stop(const std::string& mode);
    void start();

    // An ODBC connection string to a database of this server, with the data source's settings.
    std::string odbcConnectionString(const std::string& database = "v7") const;
    // Runs statements through psql (not through the code under test) and returns the rows, each
    // value as PostgreSQL's text output, fields separated by '|'.
    std::vector<std::string> rows(const std::string& sql, const std::string& database = "v7") const;
    void exec(const std::string& sql, const std::string& database = "v7") const;
    // A fresh copy of v7 as it was made (schema and demo rows), for a run to start from.
    void recreateV7() const;

private:
    std::string dir_;
    int port_ = 0;
};

// Every destination table of `database`, row by row in a fixed order, by natural keys: the ids the
// database assigns (controllers, doors, users) are left out and references through them are
// replaced by the key they lead to; the times of day of the run's clock are left out of the
// timestamps (a run takes today's date with the time of day at which it starts).
std::string naturalKeyDump(const PrivateServer& server, const std::string& database = "v7");

}  // namespace kaven::test
