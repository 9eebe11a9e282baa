// The SQL Server name: reading and checking it, and the details of a failed connection to it.
#include "db/sql_server_name.h"

#include <fmt/format.h>

#include "core/conversions.h"
#include "db/language_texts.h"

namespace kaven::db {

namespace {

// Filled in only when the name gives neither a port nor an instance. An instance alone keeps an
// empty port, and sqlServerFailureDetail relies on that to tell a failed instance lookup from a
// port that did not answer.
constexpr std::string_view kDefaultPort = "1433";

bool portNumber(std::string_view text) {
    // Five digits at most keep the number at or below 99999, so std::stol cannot overflow or
    // throw. "99999" passes here and is turned down by the range below.
    if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string_view::npos) return false;
    const long number = std::stol(std::string(text));
    return number >= 1 && number <= 65535;
}

// The texts are picked at run time, so callers wrap them in fmt::runtime. A text with more
// placeholders than the arguments given makes fmt throw when it is formatted, not when it is
// compiled.
std::string pattern(ToolTextId id) { return toolText(id); }

}  // namespace

SqlServerName readSqlServerName(std::string_view server) {
    SqlServerName name;
    const std::string text = data::trim(server);
    if (text.empty()) {
        name.problem = SqlServerNameProblem::Empty;
        return name;
    }
    std::string hostPart = text;
    // The first comma splits, so "db,1433,5" has the port text "1433,5", which is refused. Both
    // sides are trimmed: "db , 1433" reads like "db,1433".
    if (const std::size_t comma = text.find(','); comma != std::string::npos) {
        hostPart = data::trim(text.substr(0, comma));
        name.port = data::trim(text.substr(comma + 1));
        if (!portNumber(name.port)) {
            // Reading goes on after a bad port so that the host and instance are still filled. A
            // missing host replaces this problem, a missing instance does not: ",abc" ends as
            // HostMissing, "db\,abc" stays PortNotANumber.
            name.problem = SqlServerNameProblem::PortNotANumber;
            name.badPort = name.port;
            name.port.clear();
        }
    }
    // An instance may come with a port: "db\X,1500" gives host "db", instance "X" and port "1500".
    // This branch returns before the default port is set.
    if (const std::size_t backslash = hostPart.find('\\'); backslash != std::string::npos) {
        name.host = hostPart.substr(0, backslash);
        name.instance = hostPart.substr(backslash + 1);
        if (name.host.empty()) {
            name.problem = SqlServerNameProblem::HostMissing;
        } else if (name.instance.empty() && name.problem == SqlServerNameProblem::None) {
            name.problem = SqlServerNameProblem::InstanceMissing;
        }
        return name;
    }
    name.host = hostPart;
    if (name.host.empty()) {
        name.problem = SqlServerNameProblem::HostMissing;
        return name;
    }
    // "host:1433", as many tools write a port: one colon followed by digits. An IPv6 address has
    // more than one colon and stays a host.
    const std::size_t colon = name.host.find(':');
    // A port already read after a comma leaves the colon alone, so "db:1433,1500" keeps "db:1433"
    // as its host.
    if (name.problem == SqlServerNameProblem::None && name.port.empty() && colon != std::string::npos &&
        name.host.find(':', colon + 1) == std::string::npos) {
        const std::string after = name.host.substr(colon + 1);
        if (!after.empty() && after.find_first_not_of("0123456789") == std::string::npos) {
            name.problem = SqlServerNameProblem::PortAfterColon;
            name.badPort = after;
            // Cutting the host lets the message name both parts: "db:1433" leaves host "db" and
            // badPort "1433", while port stays empty.
            name.host.resize(colon);
            return name;
        }
    }
    // A refused port was cleared above, so an empty port alone does not mean none was given;
    // without the problem check the default would take its place.
    if (name.port.empty() && name.problem == SqlServerNameProblem::None) name.port = kDefaultPort;
    return name;
}

std::string sqlServerNameProblemText(std::string_view server) {
    const SqlServerName name = readSqlServerName(server);
    switch (name.problem) {
        case SqlServerNameProblem::None:
            return {};
        case SqlServerNameProblem::Empty:
            return pattern(ToolTextId::SqlServerNameEmpty);
        case SqlServerNameProblem::HostMissing:
            return fmt::format(fmt::runtime(pattern(ToolTextId::SqlServerHostMissing)), data::trim(server));
        case SqlServerNameProblem::PortNotANumber:
            return fmt::format(fmt::runtime(pattern(ToolTextId::SqlServerPortNotANumber)), name.badPort);
        case SqlServerNameProblem::PortAfterColon:
            return fmt::format(fmt::runtime(pattern(ToolTextId::SqlServerPortAfterColon)), name.host, name.badPort);
        case SqlServerNameProblem::InstanceMissing:
            return fmt::format(fmt::runtime(pattern(ToolTextId::SqlServerInstanceMissing)), name.host);
    }
    // Reached only by a value outside the enumeration. With no default label, compilers can warn
    // when a new problem has no case.
    return {};
}

std::string sqlServerFailureDetail(std::string_view server, data::ConnectStage stage, bool integrated,
                                   std::string_view user, std::string_view driverText) {
    using data::ConnectStage;
    const SqlServerName name = readSqlServerName(server);
    // The login messages show the name as entered, with its instance or port, rather than the host
    // alone.
    const std::string written = data::trim(server);
    switch (stage) {
        case ConnectStage::HostNotFound:
            return fmt::format(fmt::runtime(pattern(ToolTextId::SqlServerHostNotFound)), name.host);
        case ConnectStage::NoAnswer:
            // An instance with a port of its own is reached at that port, without the browser service.
            if (!name.instance.empty() && name.port.empty())
                return fmt::format(fmt::runtime(pattern(ToolTextId::SqlServerInstanceNotFound)), name.host,
                                   name.instance);
            return fmt::format(fmt::runtime(pattern(ToolTextId::SqlServerNoAnswer)), name.host, name.port);
        case ConnectStage::LoginFailed:
            // The server was reached and wanted a login the driver could not make: with integrated
            // security, that is the Kerberos ticket.
            if (integrated) return pattern(ToolTextId::IntegratedSecurityNeedsTicket);
            return fmt::format(fmt::runtime(pattern(ToolTextId::SqlServerLoginFailed)), written);
        case ConnectStage::LoginRefused:
            if (integrated) return pattern(ToolTextId::IntegratedSecurityNeedsTicket) + " " + std::string(driverText);
            return fmt::format(fmt::runtime(pattern(ToolTextId::SqlServerLoginRefused)), written, user) + " " +
                   std::string(driverText);
        case ConnectStage::Unknown:
            break;
    }
    return std::string(driverText);
}

}  // namespace kaven::db
