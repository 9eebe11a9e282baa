// kaven-migrate-cli: the headless front end. Exit codes: 0 done (also --help and --version),
// 1 records failed (run) or the statement failed (query), 2 a connection failed, 130 cancelled with
// Ctrl-C (run, test-connection), 64 bad usage.
#include <CLI/CLI.hpp>

#include <string>

#include "cli/commands.h"

int main(int argc, char** argv) {
    CLI::App app{"Copies an access-control installation into the KAVEN web system (ORNIX4 or PELMOR-40 source)",
                 "kaven-migrate-cli"};
    app.require_subcommand(1);
    app.set_version_flag("--version", std::string("kaven-migrate-cli ") + KAVEN_VERSION,
                         "Print the version of the program and exit");
    kaven::cli::CommonOptions options;
    int exitCode = kaven::cli::kExitOk;
    kaven::cli::addQueryCommand(app, options, exitCode);
    kaven::cli::addTestConnectionCommand(app, options, exitCode);
    kaven::cli::addRunCommand(app, options, exitCode);
    kaven::cli::addVerifyCommand(app, options, exitCode);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        int printed = app.exit(error);
        return printed == 0 ? kaven::cli::kExitOk : kaven::cli::kExitUsage;
    }
    return exitCode;
}
