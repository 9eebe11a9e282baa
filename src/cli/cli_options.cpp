// The options every command shares, and how they become the settings of a conversion: the
// passwords come from the environment or, on a terminal, from a prompt without echo.
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>

#include "cli/commands.h"
#include "db/language_texts.h"

namespace kaven::cli {

namespace {

// Turns off the terminal's echo of standard input for its lifetime.
class EchoOff {
public:
    EchoOff() {
        if (tcgetattr(STDIN_FILENO, &saved_) == 0) {
            termios quiet = saved_;
            quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
            active_ = tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
        }
    }
    ~EchoOff() {
        if (active_) tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_);
    }
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;

private:
    termios saved_{};
    bool active_ = false;
};

std::string promptHidden(const std::string& prompt) {
    std::cerr << prompt << std::flush;
    std::string answer;
    {
        EchoOff echoOff;
        std::getline(std::cin, answer);
    }
    std::cerr << '\n';
    return answer;
}

// A password from its environment variable; when that is unset, from a prompt if standard input
// is a terminal; otherwise nothing.
std::optional<std::string> password(const char* variable, const std::string& prompt) {
    if (const char* value = std::getenv(variable)) return std::string(value);
    if (isatty(STDIN_FILENO)) return promptHidden(prompt);
    return std::nullopt;
}

}  // namespace

void addCommonOptions(CLI::App& command, CommonOptions& options) {
    command.add_option("--source", options.source, "Source product")
        ->check(CLI::IsMember({"ornix4", "pelmor40"}))
        ->capture_default_str();
    command.add_option("--access", options.accessPath, "Path of the source Access file");
    command.add_flag("--destination", options.destination,
                     "Use the destination (data source TELVA_KAVEN, database v7) instead of the source");
    command.add_option("--dest-user", options.destUser, "Destination user name")->capture_default_str();
    command.add_option("--sql-server", options.sqlServer, "PELMOR-40 on SQL Server: host, host\\instance or host,port");
    command.add_option("--sql-database", options.sqlDatabase, "SQL Server database")->capture_default_str();
    command.add_option("--sql-user", options.sqlUser, "SQL Server user (absent: integrated security)");
    command.add_option("--language", options.language, "Language of the messages")
        ->check(CLI::IsMember({"en", "zh-TW", "zh-CN"}))
        ->capture_default_str();
    command.footer(
        "Passwords are never options: KAVEN_ACCESS_PASSWORD, KAVEN_DB_PASSWORD and KAVEN_SQL_PASSWORD are read "
        "from the environment; when one is unset and standard input is a terminal, it is asked for.");
}

void completeSettings(CommonOptions& options) {
    db::Settings& settings = options.settings;
    settings.ornix4 = options.source != "pelmor40";
    settings.webUser = options.destUser;

    if (!options.accessPath.empty()) {
        if (settings.ornix4)
            settings.accessPath01 = options.accessPath;
        else
            settings.accessPath02 = options.accessPath;
    }
    settings.access02 = options.sqlServer.empty();
    if (!options.sqlServer.empty()) settings.sqlServer02 = options.sqlServer;
    settings.sqlDatabase02 = options.sqlDatabase;
    settings.winSec02 = options.sqlUser.empty();
    settings.sqlUser02 = options.sqlUser;

    if (options.language == "en")
        db::LanguageIndex = 0;
    else if (options.language == "zh-CN")
        db::LanguageIndex = 2;
    else
        db::LanguageIndex = 1;

    bool accessSource = settings.ornix4 || settings.access02;
    if (options.usesSource && accessSource) {
        std::string& target = settings.ornix4 ? settings.accessPassword01 : settings.accessPassword02;
        target = password("KAVEN_ACCESS_PASSWORD", "Access database password: ").value_or("");
    }
    if (options.usesSource && !accessSource && !settings.winSec02)
        settings.sqlPassword02 = password("KAVEN_SQL_PASSWORD", "SQL Server password: ").value_or("");
    // Without the variable and without a terminal the destination password keeps its start value.
    if (options.usesDestination) {
        if (auto typed = password("KAVEN_DB_PASSWORD", "PostgreSQL password: ")) settings.webPassword = *typed;
    }
}

void PrintedMessages::show(const std::string& text, const std::string& caption, db::MessageIcon icon,
                           const std::string& detail) {
    std::ostream& out = icon == db::MessageIcon::Error ? std::cerr : std::cout;
    out << caption << ": " << text << '\n';
    if (!detail.empty()) out << "  " << detail << '\n';
    out.flush();
}

}  // namespace kaven::cli
