// `test-connection`: the connection test of the window without a window; prints its message
// (and the underlying error on a failure). Exit 0 when every connection opened, 2 otherwise.
#include <exception>
#include <iostream>

#include "cli/commands.h"
#include "db/connections.h"
#include "db/ui.h"

namespace kaven::cli {

namespace {

int runTestConnection(CommonOptions& options) {
    options.usesSource = true;
    completeSettings(options);
    PrintedMessages messages;
    db::NullWindowState window;
    db::Connections connections(options.settings, messages, window, options.destinationTarget);
    connections.btnTestMSSQLClick();
    return connections.ConnectionsReady ? kExitOk : kExitConnectionFailed;
}

}  // namespace

void addTestConnectionCommand(CLI::App& app, CommonOptions& options, int& exitCode) {
    CLI::App* command = app.add_subcommand(
        "test-connection", "Register the destination data source and open the source and the destination");
    addCommonOptions(*command, options);
    command->callback([&options, &exitCode] {
        try {
            exitCode = runTestConnection(options);
        } catch (const std::exception& error) {
            std::cerr << "kaven-migrate-cli: " << error.what() << '\n';
            exitCode = kExitConnectionFailed;
        }
    });
}

}  // namespace kaven::cli
