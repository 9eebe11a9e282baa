// `query`: prints the result of one SQL statement on the source (or the destination) as CSV, each
// field as the data layer reads it as text. RFC 4180 quoting; lines end with LF.
#include <cstdio>
#include <exception>
#include <iostream>
#include <string>

#include "cli/commands.h"
#include "connect/connection.h"
#include "connect/query.h"
#include "core/conversions.h"
#include "core/errors.h"
#include "db/connection_strings.h"
#include "db/odbc_registration.h"

namespace kaven::cli {

namespace {

bool needsCsvQuotes(const std::string& field) {
    if (field.empty()) return false;
    if (field.find_first_of(",\"\r\n") != std::string::npos) return true;
    auto blank = [](char c) { return c == ' ' || c == '\t'; };
    return blank(field.front()) || blank(field.back());
}

void writeCsvField(std::ostream& out, const std::string& field) {
    if (!needsCsvQuotes(field)) {
        out << field;
        return;
    }
    out << '"';
    for (char c : field) {
        if (c == '"') out << '"';
        out << c;
    }
    out << '"';
}

void writeCsv(std::ostream& out, data::Query& query) {
    const auto& columns = query.columns();
    for (std::size_t i = 0; i < columns.size(); ++i) {
        if (i > 0) out << ',';
        writeCsvField(out, columns[i].name);
    }
    out << '\n';
    for (query.first(); !query.eof(); query.next()) {
        for (std::size_t i = 0; i < columns.size(); ++i) {
            if (i > 0) out << ',';
            writeCsvField(out, query.valueAt(i).asText());
        }
        out << '\n';
    }
}

int runQuery(CommonOptions& options, const std::string& sql) {
    options.usesSource = !options.destination;
    completeSettings(options);
    const db::Settings& settings = options.settings;

    data::Connection connection(options.destination ? "adoDestination1" : "adoSource");
    connection.setLoginTimeoutSeconds(5);
    try {
        if (options.destination) {
            // The destination is reached through its data source, registered as the connection test does.
            db::btnRegistryWriteClick(settings.webUser, options.destinationTarget);
            connection.setConnectionString(db::destinationConnectionString(settings.webUser, settings.webPassword));
        } else {
            connection.setConnectionString(db::sourceConnectionString(settings));
        }
        connection.open();
    } catch (const std::exception& error) {
        std::cerr << "kaven-migrate-cli: connection failed: " << error.what() << '\n';
        return kExitConnectionFailed;
    }

    data::Query query("adqMain");
    try {
        query.setConnection(connection);
        query.setSql(sql);
        query.open();
    } catch (const std::exception& error) {
        std::cerr << "kaven-migrate-cli: " << error.what() << '\n';
        return kExitRecordsFailed;
    }
    writeCsv(std::cout, query);
    std::cout.flush();
    return kExitOk;
}

}  // namespace

void addQueryCommand(CLI::App& app, CommonOptions& options, int& exitCode) {
    CLI::App* command =
        app.add_subcommand("query",
                           "Print the result of a SQL statement on the source (or the destination) as CSV. Exit "
                           "codes: 0 printed, 1 the statement failed, 2 the connection failed, 64 bad usage.");
    addCommonOptions(*command, options);
    // Only a query chooses its database: a run and the connection test always read the source and
    // write or open the destination, so they do not take the option (a usage error there).
    command->add_flag("--destination", options.destination,
                      "Run the statement on the destination (data source TELVA_KAVEN, database v7) instead of "
                      "the source");
    auto sql = std::make_shared<std::string>();
    command->add_option("--sql", *sql, "The statement, sent unchanged")->required();
    command->callback([&options, &exitCode, sql] {
        try {
            exitCode = runQuery(options, *sql);
        } catch (const std::exception& error) {
            std::cerr << "kaven-migrate-cli: " << error.what() << '\n';
            exitCode = kExitConnectionFailed;
        }
    });
}

}  // namespace kaven::cli
