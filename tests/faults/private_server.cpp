// A private PostgreSQL server for fault tests, run through scripts/pg on a free port.
#include "faults/private_server.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <stdexcept>

#include "support/test_support.h"

namespace kaven::test {
namespace {

// Binds to port 0 on the loopback address, which makes the kernel choose a free port, and asks
// getsockname which one it was. The socket is closed before returning, because the server has to
// bind the same port itself.
int freePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof address;
    // The order matters: bind runs only on a valid descriptor, and getsockname only once bind has
    // fixed the port.
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        if (fd >= 0) ::close(fd);
        throw std::runtime_error("no free port");
    }
    ::close(fd);
    // The address holds the port in network byte order; callers get it as a plain number.
    return ntohs(address.sin_port);
}

// For steps the tests cannot go on without: any exit code but 0 throws, with the command and both
// its outputs in the text. Clean-up calls runCommand instead, where a failure is passed over.
CommandResult mustRun(const std::string& command) {
    CommandResult result = runCommand(command);
    if (result.exitCode != 0) throw std::runtime_error(command + " failed: " + result.err + result.out);
    return result;
}

}  // namespace

// start() uses both port_ and dir_, so the port is chosen first and the directory made before the
// call.
PrivateServer::PrivateServer() : port_(freePort()) {
    dir_ = mustRun("mktemp -d /tmp/kaven-faults-XXXXXX").out;
    // mktemp ends its output with a newline, which would otherwise become part of every path built
    // from dir_.
    while (!dir_.empty() && dir_.back() == '\n')
        dir_.pop_back();
    // The server runs as "postgres" when the tests run as root: it must reach its directory.
    mustRun("chmod 755 " + shellQuote(dir_));
    start();
}

// The server is stopped before its directory goes. Immediate mode skips the orderly shutdown,
// which costs nothing as the data is deleted next. An exception leaving a destructor would end the
// test program, hence the empty catch.
PrivateServer::~PrivateServer() {
    try {
        stop("immediate");
    } catch (...) {
    }
    runCommand("rm -rf " + shellQuote(dir_));
}

// The script learns the directory, port and password from its environment. stop() looks for the
// data under the same dir_ + "/pg", so the two paths must change together.
void PrivateServer::start() {
    mustRun("KAVEN_PG_DIR=" + shellQuote(dir_ + "/pg") + " KAVEN_PG_PORT=" + std::to_string(port_) +
            " KAVEN_DB_PASSWORD=" + shellQuote(pgPassword()) + " bash " + shellQuote(std::string(KAVEN_SOURCE_DIR)) +
            "/scripts/pg start");
}

void PrivateServer::stop(const std::string& mode) {
    const std::string data = dir_ + "/pg/data";
    // pg_ctl refuses to run as root, so root hands the command to the postgres user.
    const std::string asOwner = ::getuid() == 0 ? "runuser -u postgres -- " : "";
    // That user may have no access to the test's working directory, hence "cd /". pg_ctl waits up
    // to 60 seconds for the server to end, and its exit code is ignored, so a server already down
    // is no error.
    runCommand("cd / && " + asOwner + "/usr/lib/postgresql/15/bin/pg_ctl -D " + shellQuote(data) + " -m " + mode +
               " -w -t 60 stop");
}

std::string PrivateServer::odbcConnectionString(const std::string& database) const {
    // The braces around the password let it hold a ";" without ending the value.
    return "Driver={PostgreSQL Unicode};Server=127.0.0.1;Port=" + std::to_string(port_) + ";Database=" + database +
           ";UID=postgres;PWD={" + pgPassword() +
           "};Protocol=7.4;BoolsAsChar=1;UseServerSidePrepare=0;"
           "TextAsLongVarchar=1;UnknownsAsLongVarchar=0;MaxVarcharSize=255;MaxLongVarcharSize=8190;SSLmode=disable";
}

// -X keeps a user's psqlrc out, and -A, -t and -q leave bare rows without padding, headings or
// command tags. A failing statement makes psql exit with an error, which mustRun turns into an
// exception.
std::vector<std::string> PrivateServer::rows(const std::string& sql, const std::string& database) const {
    const CommandResult result =
        mustRun("PGPASSWORD=" + shellQuote(pgPassword()) + " psql -X -q -A -t -v ON_ERROR_STOP=1 -h 127.0.0.1 -p " +
                std::to_string(port_) + " -U postgres -d " + shellQuote(database) + " -c " + shellQuote(sql));
    std::vector<std::string> lines;
    std::size_t start = 0;
    // Splits at newlines without adding an empty entry after the last: "6 1-6\n" gives "6 1-6",
    // then start is 6, the size, and the loop ends. Empty lines between rows are kept, and a value
    // holding a newline spreads over several entries.
    while (start < result.out.size()) {
        std::size_t end = result.out.find('\n', start);
        if (end == std::string::npos) end = result.out.size();
        lines.push_back(result.out.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

void PrivateServer::exec(const std::string& sql, const std::string& database) const { rows(sql, database); }

void PrivateServer::recreateV7() const {
    // Sent to the database "postgres", since a session cannot drop the database it is connected
    // to. FORCE ends sessions still open on v7, such as those of a tool just killed.
    exec("DROP DATABASE IF EXISTS v7 WITH (FORCE)", "postgres");
    mustRun("KAVEN_PG_DIR=" + shellQuote(dir_ + "/pg") + " KAVEN_PG_PORT=" + std::to_string(port_) +
            " KAVEN_DB_PASSWORD=" + shellQuote(pgPassword()) + " bash " + shellQuote(std::string(KAVEN_SOURCE_DIR)) +
            "/scripts/pg start");
}

// In the row expressions, "-" takes a key out of the JSON row and "||" puts its replacement in. A
// door loses id and cid and gains its controller's ctrlno, so doors numbered differently in two
// runs compare equal. A last_login of 2026-12-15 08:30 becomes 2026-12-15.
std::string naturalKeyDump(const PrivateServer& server, const std::string& database) {
    // What stands in a row instead of the database's ids and the run's time of day.
    static const std::map<std::string, std::string> kRowTexts = {
        {"users",
         "to_jsonb(t) - 'id' - 'last_login' - 'register_date' - 'onboard_date' || jsonb_build_object("
         "'last_login', t.last_login::date, 'register_date', t.register_date::date, 'onboard_date', "
         "t.onboard_date::date)"},
        {"carddata",
         "to_jsonb(t) - 'uid' || jsonb_build_object('holder', (SELECT u.empno FROM users u WHERE u.id = t.uid))"},
        {"controllers", "to_jsonb(t) - 'id'"},
        {"doors",
         "to_jsonb(t) - 'id' - 'cid' || jsonb_build_object('controller', (SELECT c.ctrlno FROM controllers c WHERE "
         "c.id = t.cid))"},
    };
    // A table of a million rows is compared by its count and a digest of its rows in key order.
    static const std::map<std::string, std::string> kDigests = {
        {"card_appset",
         "SELECT count(*)::text || ' rows, md5 ' || coalesce(md5(string_agg(to_jsonb(t)::text, ';' ORDER BY cardid, "
         "ctrlno)), '-') FROM card_appset t"},
    };
    std::string dump;
    for (const std::string& table :
         server.rows("SELECT tablename FROM pg_tables WHERE schemaname = 'public' ORDER BY 1", database)) {
        // A digest tells that such a table differs, not in which row; the count beside it shows
        // missing or extra rows.
        if (auto digest = kDigests.find(table); digest != kDigests.end()) {
            dump += "== " + table + "\n";
            for (const std::string& line : server.rows(digest->second, database))
                dump += line + "\n";
            continue;
        }
        auto special = kRowTexts.find(table);
        // A table without an entry is compared with every column, so a new table with ids the
        // database assigns needs its own entry in kRowTexts.
        const std::string rowText = special == kRowTexts.end() ? "to_jsonb(t)" : special->second;
        dump += "== " + table + "\n";
        // The expressions refer to the row as t, so the alias must stay. Sorting by the finished
        // text keeps insertion order and the left-out ids from affecting the dump.
        for (const std::string& row :
             server.rows("SELECT (" + rowText + ")::text FROM " + table + " t ORDER BY 1", database))
            dump += row + "\n";
    }
    return dump;
}

}  // namespace kaven::test
