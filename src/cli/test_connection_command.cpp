// `test-connection`: the connection test of the window without a window; prints its message
// (and the underlying error on a failure). Exit 0 when every connection opened, 2 otherwise and when
// the source looks like the other product's, 130 after Ctrl-C (a cancel, not a failed connection:
// no "Connect Error" message).
#include <exception>
#include <iostream>
#include <memory>

#include "cli/commands.h"
#include "cli/interrupt.h"
#include "db/connections.h"
#include "db/ui.h"

namespace kaven::cli {

namespace {

// Exit code of a connection test stopped with Ctrl-C, as shells report a command ended by SIGINT.
constexpr int kExitCancelled = 130;

int runTestConnection(CommonOptions& options) {
    options.usesSource = true;
    completeSettings(options);
    PrintedMessages messages;
    db::NullWindowState window;
    db::Connections connections(options.settings, messages, window, options.destinationTarget);
    const auto cancelToken = std::make_shared<data::CancelToken>();
    for (data::Connection* connection : {&connections.adoSource, &connections.adoDestination1})
        connection->setCancelToken(cancelToken);
    bool cancelled = false;
    {
        InterruptAsCancel cancelOnCtrlC([cancelToken] { cancelToken->cancel(); });
        connections.btnTestMSSQLClick();
        // Ctrl-C while a connection was being opened (which nothing interrupts) still cancels.
        cancelled = connections.ConnectCancelled || InterruptAsCancel::requested();
    }
    if (cancelled) {
        connections.closeAll();
        std::cerr << "kaven-migrate-cli: the connection test was cancelled\n";
        return kExitCancelled;
    }
    // A source of the other product opens, but a run would find none of its tables: exit as a
    // failed test does (the success message says which product the source looks like).
    if (connections.ConnectionsReady && connections.sourceOfOtherProduct()) return kExitConnectionFailed;
    return connections.ConnectionsReady ? kExitOk : kExitConnectionFailed;
}

}  // namespace

void addTestConnectionCommand(CLI::App& app, CommonOptions& options, int& exitCode) {
    CLI::App* command = app.add_subcommand(
        "test-connection",
        "Register the destination data source and open the source and the destination. Exit codes: 0 both "
        "opened, 2 a connection failed or the source looks like the other product's, 130 cancelled with Ctrl-C, "
        "64 bad usage.");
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
