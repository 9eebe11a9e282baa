// The subcommands of kaven-migrate-cli and the options they share.
#pragma once

#include <CLI/CLI.hpp>

#include <optional>
#include <string>

#include "db/odbc_registration.h"
#include "db/settings.h"
#include "db/ui.h"

namespace kaven::cli {

// Exit codes shared by every command.
inline constexpr int kExitOk = 0;
inline constexpr int kExitRecordsFailed = 1;
inline constexpr int kExitConnectionFailed = 2;
// A run stopped by --max-failures: it did not read every record.
inline constexpr int kExitStoppedAfterFailures = 3;
// A run the user cancelled (Ctrl-C), as a shell reports a command ended by SIGINT.
inline constexpr int kExitCancelled = 130;
inline constexpr int kExitUsage = 64;

// Options of `query`, used by every later command too.
struct CommonOptions {
    db::Settings settings;          // filled from the options and the password variables
    std::string source = "ornix4";  // --source ornix4|pelmor40
    std::string accessPath;         // --access PATH
    bool destination = false;       // --destination (query only)
    std::string destUser = "postgres";
    std::string sqlServer;  // --sql-server HOST (PELMOR-40 in SQL Server mode)
    std::string sqlDatabase = "PELMOR";
    std::string sqlUser;   // absent: integrated security
    std::string language;  // --language en|zh-TW|zh-CN; empty: from the locale
    // Where the registered data source points; its port comes from KAVEN_DB_PORT.
    db::DataSourceTarget destinationTarget;
    // Whether the command opens the source, whose password may be asked for. Set by the command
    // before completeSettings.
    bool usesSource = true;
};

// Message boxes as lines: informations on standard output, errors (with their detail) on standard
// error.
class PrintedMessages : public db::Messages {
public:
    void show(const std::string& text, const std::string& caption, db::MessageIcon icon,
              const std::string& detail) override;
};

// LanguageIndex of the command line's messages: --language when given ("en", "zh-TW", "zh-CN"),
// otherwise the locale as command-line tools read it: the first non-empty of LC_ALL, LC_MESSAGES
// and LANG; zh_TW and zh_HK speak Traditional Chinese, zh_CN and zh_SG Simplified, every other
// locale (or none) English. A null variable counts as unset.
int messageLanguage(const std::string& languageOption, const char* lcAll, const char* lcMessages, const char* lang);

// True when the file starts with the header of an Access file that carries a database password;
// false for a file without one and for anything that cannot be read as an Access file (opening
// it then fails with its own message).
bool accessFileProtected(const std::string& path);

// What decides whether a command asks for a password on the terminal.
struct PromptFacts {
    bool usesSource = true;
    bool accessSource = true;          // ORNIX4, or PELMOR-40 in Access mode
    bool accessFileProtected = false;  // the file's header carries a database password
    bool sqlUserGiven = false;         // SQL Server with a user name instead of integrated security
    bool accessVariableSet = false;    // KAVEN_ACCESS_PASSWORD
    bool sqlVariableSet = false;       // KAVEN_SQL_PASSWORD
    bool terminal = false;             // standard input is a terminal
};

enum class PasswordPrompt { None, AccessPassword, SqlServerPassword };

// The one password a command asks for, if any. Only a question that has an answer is asked: the
// Access password when the file is protected, the SQL Server password when a user name is given.
// The destination password is never asked for: it is a setting (KAVEN_DB_PASSWORD, else the
// window's start value).
PasswordPrompt passwordPrompt(const PromptFacts& facts);

// The destination's port from the value of KAVEN_DB_PORT: "5432" when the variable is unset, the
// value itself when it is a port number written in digits only (1 to 65535), otherwise nothing.
std::optional<std::string> destinationPort(const char* variable);

// Registers the common options on a subcommand. A KAVEN_DB_PORT that is not a port number is a
// usage error once the subcommand's options are parsed.
void addCommonOptions(CLI::App& command, CommonOptions& options);
// Fills options.settings from the parsed options and the environment (passwords from
// KAVEN_ACCESS_PASSWORD, KAVEN_DB_PASSWORD, KAVEN_SQL_PASSWORD, or the prompt passwordPrompt
// chooses) and sets the interface language (messageLanguage).
void completeSettings(CommonOptions& options);

// Each command registers itself on the application; `exitCode` receives its result.
void addQueryCommand(CLI::App& app, CommonOptions& options, int& exitCode);
void addTestConnectionCommand(CLI::App& app, CommonOptions& options, int& exitCode);
void addRunCommand(CLI::App& app, CommonOptions& options, int& exitCode);
void addVerifyCommand(CLI::App& app, CommonOptions& options, int& exitCode);

}  // namespace kaven::cli
