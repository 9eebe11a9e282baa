// The options every command shares, and how they become the settings of a conversion: the
// language of the messages comes from --language or the locale; the passwords come from the
// environment or, only where the question has an answer, from a prompt without echo.
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>

#include "access/access_header.h"
#include "cli/commands.h"
#include "db/connections.h"
#include "db/language_texts.h"
#include "db/sql_server_name.h"

namespace kaven::cli {

namespace {

// Turns off the terminal's echo of standard input for its lifetime.
class EchoOff {
public:
    // If standard input is no terminal, tcgetattr() fails, `active_` stays false and the
    // destructor changes nothing.
    EchoOff() {
        if (tcgetattr(STDIN_FILENO, &saved_) == 0) {
            termios quiet = saved_;
            // Only the echo bit is cleared; line editing stays as it was.
            quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
            // TCSAFLUSH also discards input the terminal has received but nobody has read, so keys
            // typed before the prompt do not become part of the answer.
            active_ = tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
        }
    }
    ~EchoOff() {
        if (active_) tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_);
    }
    // A copy would restore the terminal when it is destroyed, while the original still needs the
    // echo off.
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;

private:
    termios saved_{};
    bool active_ = false;
};

std::string promptHidden(const std::string& prompt) {
    // Prompts go to standard error, so redirected standard output holds none of them.
    std::cerr << prompt << std::flush;
    std::string answer;
    {
        // The inner block ends the echo-off state as soon as the line is read, before anything
        // more is printed. At end of input the answer is empty.
        EchoOff echoOff;
        std::getline(std::cin, answer);
    }
    // The user's Enter was not echoed either, so the line break is written here.
    std::cerr << '\n';
    return answer;
}

// Set but empty counts as set: an empty password variable suppresses the prompt, and
// variableOrEmpty() then supplies the empty password.
bool variableSet(const char* variable) { return std::getenv(variable) != nullptr; }

std::string variableOrEmpty(const char* variable) {
    const char* value = std::getenv(variable);
    return value ? value : "";
}

// A label of the window as a prompt: without its leading blanks (ASCII or ideographic), followed by
// one blank. The window's labels end in a full-width colon in every language; an English prompt on a
// terminal ends in an ASCII one.
std::string promptFromLabel(const std::string& label) {
    constexpr std::string_view kIdeographicSpace = "\u3000";
    constexpr std::string_view kFullWidthColon = "\uFF1A";
    // The view works on bytes, which is why whole characters are removed by the size of their
    // encoded form.
    std::string_view text = label;
    // The loop takes both kinds of blank in any order and ends at the first other character or at
    // the end of the text.
    for (;;) {
        if (text.starts_with(' '))
            text.remove_prefix(1);
        else if (text.starts_with(kIdeographicSpace))
            text.remove_prefix(kIdeographicSpace.size());
        else
            break;
    }
    // With language 0, a label of two blanks, "Password" and a full-width colon becomes "Password:
    // "; in the other languages the full-width colon stays and one blank follows.
    // `db::LanguageIndex` must therefore be set before a prompt is built.
    if (db::LanguageIndex == 0 && text.ends_with(kFullWidthColon)) {
        text.remove_suffix(kFullWidthColon.size());
        return std::string(text) + ": ";
    }
    return std::string(text) + " ";
}

// "zh_TW" of "zh_TW.UTF-8" or "zh_TW@variant".
std::string_view languageAndTerritory(std::string_view locale) { return locale.substr(0, locale.find_first_of(".@")); }

}  // namespace

// Returns the language index: 0 English, 1 Traditional Chinese, 2 Simplified Chinese. An explicit
// option wins over the locale.
int messageLanguage(const std::string& languageOption, const char* lcAll, const char* lcMessages, const char* lang) {
    if (languageOption == "en") return 0;
    if (languageOption == "zh-TW") return 1;
    if (languageOption == "zh-CN") return 2;
    std::string_view locale;
    for (const char* variable : {lcAll, lcMessages, lang}) {
        // An empty variable counts as unset. The first one with content decides even when it names
        // no Chinese locale: LC_ALL=C with LANG=zh_TW.UTF-8 gives English.
        if (variable && *variable) {
            locale = variable;
            break;
        }
    }
    const std::string_view name = languageAndTerritory(locale);
    if (name == "zh_TW" || name == "zh_HK") return 1;
    if (name == "zh_CN" || name == "zh_SG") return 2;
    return 0;
}

// Only the first 256 bytes are read. The count handed to the parser is what the file really gave,
// so the zero-filled rest of the buffer is not taken for file content. Without a parsed header the
// file counts as not protected.
bool accessFileProtected(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::array<char, 256> first{};
    file.read(first.data(), first.size());
    const auto header = data::access::parseHeader(reinterpret_cast<const unsigned char*>(first.data()),
                                                  static_cast<std::size_t>(file.gcount()));
    return header && !header->storedPassword.empty();
}

// Decides from the facts alone, without reading the environment or the terminal itself. At most
// one password is asked for, since a source is either an Access file or a SQL Server.
PasswordPrompt passwordPrompt(const PromptFacts& facts) {
    // Without a terminal nothing is asked, so a script or pipe does not wait for an answer.
    if (!facts.usesSource || !facts.terminal) return PasswordPrompt::None;
    if (facts.accessSource)
        return facts.accessFileProtected && !facts.accessVariableSet ? PasswordPrompt::AccessPassword
                                                                     : PasswordPrompt::None;
    return facts.sqlUserGiven && !facts.sqlVariableSet ? PasswordPrompt::SqlServerPassword : PasswordPrompt::None;
}

// An unset variable means the default port, while one set to an empty text is an error like any
// other text that is no port; nullopt reports it.
std::optional<std::string> destinationPort(const char* variable) {
    if (variable == nullptr) return std::string(db::DataSourceTarget{}.port);
    const std::string_view text = variable;
    // At most five digits means at most 99999, so std::stol() below can neither overflow nor fail
    // to convert. Signs and blanks are refused here too; "0" and "65536" get through and fail the
    // range check.
    if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string_view::npos)
        return std::nullopt;
    const long number = std::stol(std::string(text));
    if (number < 1 || number > 65535) return std::nullopt;
    return std::string(text);
}

// The options are bound by reference and the callback keeps pointers to both arguments, so
// `options` and `command` must outlive the parsing.
void addCommonOptions(CLI::App& command, CommonOptions& options) {
    command.add_option("--source", options.source, "Source product")
        ->check(CLI::IsMember({"ornix4", "pelmor40"}))
        ->capture_default_str();
    command.add_option("--access", options.accessPath, "Path of the source Access file");
    command.add_option("--dest-user", options.destUser, "Destination user name")->capture_default_str();
    command.add_option("--sql-server", options.sqlServer,
                       "PELMOR-40 on SQL Server: host (port 1433), host,port, or host\\instance (found through "
                       "the server's browser service, UDP 1434)");
    command.add_option("--sql-database", options.sqlDatabase, "SQL Server database")->capture_default_str();
    command.add_option("--sql-user", options.sqlUser,
                       "SQL Server login name (absent: integrated security, which needs a Kerberos ticket for the "
                       "server: kinit)");
    // No default is shown for this option: empty means that the locale decides.
    command
        .add_option("--language", options.language,
                    "Language of the messages; default: the locale (LC_ALL, LC_MESSAGES, LANG): zh_TW and zh_HK "
                    "Traditional Chinese, zh_CN and zh_SG Simplified Chinese, otherwise English")
        ->check(CLI::IsMember({"en", "zh-TW", "zh-CN"}));
    // The footer is put together before the command line is parsed, when no language has been
    // chosen yet, hence the English text.
    command.footer(
        "Passwords are never options. KAVEN_DB_PASSWORD: the destination password (default quillmot, as in the "
        "window); never asked for. KAVEN_ACCESS_PASSWORD: asked for on a terminal only when unset and the "
        "Access file has a database password. KAVEN_SQL_PASSWORD: asked for on a terminal only when unset "
        "and --sql-user is given. KAVEN_DB_PORT: the port of the destination server (digits only, default "
        "5432). " +
        db::englishToolText(db::ToolTextId::IntegratedSecurityNeedsTicket));
    // Runs once the command's options are parsed. Throwing CLI::ValidationError here makes a bad
    // port or server name a usage error like those of the checks above.
    command.parse_complete_callback([&options, parsed = &command] {
        const std::optional<std::string> port = destinationPort(std::getenv("KAVEN_DB_PORT"));
        if (!port) throw CLI::ValidationError("KAVEN_DB_PORT", "expected a port number in digits (1 to 65535)");
        options.destinationTarget.port = *port;
        // A SQL Server name given is checked as the window's test checks it, before anything is
        // sent: an empty one would otherwise mean the Access file, a broken port the driver's guess.
        if (parsed->count("--sql-server") > 0) {
            // The problem text depends on the language, and completeSettings(), which also sets
            // it, comes only after parsing.
            db::LanguageIndex = messageLanguage(options.language, std::getenv("LC_ALL"), std::getenv("LC_MESSAGES"),
                                                std::getenv("LANG"));
            if (const std::string problem = db::sqlServerNameProblemText(options.sqlServer); !problem.empty())
                throw CLI::ValidationError("--sql-server", problem);
        }
    });
}

// Order matters: the source and its paths are settled before the facts are gathered, and the
// language before a prompt is built from a label. Options left empty for the Access path and the
// server name keep the values `settings` already holds.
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
    // Naming a server is what switches PELMOR-40 from the Access file to SQL Server; likewise a
    // login name below switches off integrated security.
    settings.access02 = options.sqlServer.empty();
    if (!options.sqlServer.empty()) settings.sqlServer02 = options.sqlServer;
    settings.sqlDatabase02 = options.sqlDatabase;
    settings.winSec02 = options.sqlUser.empty();
    settings.sqlUser02 = options.sqlUser;

    db::LanguageIndex =
        messageLanguage(options.language, std::getenv("LC_ALL"), std::getenv("LC_MESSAGES"), std::getenv("LANG"));

    // The destination password is a setting like the others: the variable, else the window's start value.
    settings.webPassword = db::defaultDestinationPassword();

    // ORNIX-4 is read from an Access file in every case, so a server name given with it does not
    // change the kind of source.
    const bool accessSource = settings.ornix4 || settings.access02;
    const std::string& accessPath = settings.ornix4 ? settings.accessPath01 : settings.accessPath02;
    // A reference, so that the variable's value and the prompt's answer land in the setting of the
    // chosen source.
    std::string& accessPassword = settings.ornix4 ? settings.accessPassword01 : settings.accessPassword02;
    PromptFacts facts;
    facts.usesSource = options.usesSource;
    facts.accessSource = accessSource;
    // The file is opened only when the command reads a source and that source is an Access file.
    facts.accessFileProtected = options.usesSource && accessSource && accessFileProtected(accessPath);
    facts.sqlUserGiven = !settings.winSec02;
    facts.accessVariableSet = variableSet("KAVEN_ACCESS_PASSWORD");
    facts.sqlVariableSet = variableSet("KAVEN_SQL_PASSWORD");
    facts.terminal = isatty(STDIN_FILENO) == 1;

    // The variables are stored first and a prompt may replace them. passwordPrompt() asks only
    // where the variable is unset, so a value from the environment is not overwritten.
    accessPassword = variableOrEmpty("KAVEN_ACCESS_PASSWORD");
    settings.sqlPassword02 = variableOrEmpty("KAVEN_SQL_PASSWORD");
    switch (passwordPrompt(facts)) {
        case PasswordPrompt::AccessPassword:
            accessPassword = promptHidden(promptFromLabel(db::languageText(db::TextId::LblAccessPassword)));
            break;
        case PasswordPrompt::SqlServerPassword:
            settings.sqlPassword02 =
                promptHidden("SQL Server " + promptFromLabel(db::languageText(db::TextId::LblSQLPassword02)));
            break;
        case PasswordPrompt::None:
            break;
    }
}

void PrintedMessages::show(const std::string& text, const std::string& caption, db::MessageIcon icon,
                           const std::string& detail) {
    // Errors go to standard error and everything else to standard output, so the two can be
    // redirected apart.
    std::ostream& out = icon == db::MessageIcon::Error ? std::cerr : std::cout;
    out << caption << ": " << text << '\n';
    if (!detail.empty()) out << "  " << detail << '\n';
    // Standard output may be buffered when it is no terminal; flushing each message makes it
    // appear at once and in order with the errors.
    out.flush();
}

}  // namespace kaven::cli
