// The subcommands of kaven-migrate-cli and the options they share.
#pragma once

#include <CLI/CLI.hpp>

#include <string>

#include "db/settings.h"
#include "db/ui.h"

namespace kaven::cli {

// Exit codes shared by every command.
inline constexpr int kExitOk = 0;
inline constexpr int kExitRecordsFailed = 1;
inline constexpr int kExitConnectionFailed = 2;
inline constexpr int kExitUsage = 64;

// Options of `query`, used by every later command too.
struct CommonOptions {
    db::Settings settings;          // filled from the options and the password variables
    std::string source = "ornix4";  // --source ornix4|pelmor40
    std::string accessPath;         // --access PATH
    bool destination = false;       // --destination
    std::string destUser = "postgres";
    std::string sqlServer;          // --sql-server HOST (PELMOR-40 in SQL Server mode)
    std::string sqlDatabase = "PELMOR";
    std::string sqlUser;            // absent: integrated security
    std::string language = "zh-TW"; // --language en|zh-TW|zh-CN
    // Which passwords the command needs; a prompt is only shown for those. Set by the command
    // before completeSettings.
    bool usesSource = true;
    bool usesDestination = true;
};

// Message boxes as lines: informations on standard output, errors (with their detail) on standard
// error.
class PrintedMessages : public db::Messages {
public:
    void show(const std::string& text, const std::string& caption, db::MessageIcon icon,
              const std::string& detail) override;
};

// Registers the common options on a subcommand.
void addCommonOptions(CLI::App& command, CommonOptions& options);
// Fills options.settings from the parsed options and the environment (passwords from
// KAVEN_ACCESS_PASSWORD, KAVEN_DB_PASSWORD, KAVEN_SQL_PASSWORD, or a prompt on a terminal) and
// sets the interface language.
void completeSettings(CommonOptions& options);

// Each command registers itself on the application; `exitCode` receives its result.
void addQueryCommand(CLI::App& app, CommonOptions& options, int& exitCode);
void addTestConnectionCommand(CLI::App& app, CommonOptions& options, int& exitCode);
void addRunCommand(CLI::App& app, CommonOptions& options, int& exitCode);

}  // namespace kaven::cli
