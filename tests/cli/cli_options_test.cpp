// The command line's choices from its environment: the language of its messages (--language or
// the locale) and which password, if any, it asks for on a terminal.
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>

#include "cli/commands.h"
#include "cli_test_helpers.h"

namespace kaven::test {
namespace {

using cli::PasswordPrompt;
using cli::PromptFacts;

// Checks the choices the command line makes from its options, environment variables and the header
// of an Access file, mostly by running a table of cases through one function. Where a variable is
// handed in as an argument, null means unset and an empty string means set to nothing, so those
// tests do not touch their own environment. The last test runs the real program on a
// pseudo-terminal and looks at what it prints, which ties the prompt rule and the message language
// together. Each loop names its row in a SCOPED_TRACE.
TEST(CliOptions, MessageLanguageFollowsTheOptionElseTheFirstLocaleVariableSet) {
    struct Case {
        const char* option;
        const char* lcAll;
        const char* lcMessages;
        const char* lang;
        // 0 is English, 1 Traditional Chinese and 2 Simplified Chinese.
        int languageIndex;
    };
    // The first variable that is not empty decides alone, even when it names no Chinese locale:
    // with LC_ALL en_US.UTF-8 and LANG zh_CN.UTF-8 the answer is 0, because the search does not go
    // on to a later variable that would match.
    const Case cases[] = {
        // no option, no locale: English
        {"", nullptr, nullptr, nullptr, 0},
        {"", "", "", "", 0},
        {"", nullptr, nullptr, "C.UTF-8", 0},
        {"", nullptr, nullptr, "POSIX", 0},
        // Traditional and Simplified territories, with and without a character set or variant
        {"", nullptr, nullptr, "zh_TW.UTF-8", 1},
        {"", nullptr, nullptr, "zh_TW", 1},
        {"", nullptr, nullptr, "zh_HK.Big5-HKSCS", 1},
        {"", nullptr, nullptr, "zh_CN.GB18030", 2},
        {"", nullptr, nullptr, "zh_SG.UTF-8", 2},
        {"", nullptr, nullptr, "zh_CN@stroke", 2},
        // other Chinese locales and look-alikes are English
        {"", nullptr, nullptr, "zh_MO.UTF-8", 0},
        {"", nullptr, nullptr, "zh.UTF-8", 0},
        {"", nullptr, nullptr, "zh_TWN.UTF-8", 0},
        {"", nullptr, nullptr, "en_US.UTF-8", 0},
        // LC_ALL before LC_MESSAGES before LANG; an empty variable counts as unset
        {"", "zh_CN.UTF-8", "zh_TW.UTF-8", "en_US.UTF-8", 2},
        {"", "en_US.UTF-8", "zh_TW.UTF-8", "zh_CN.UTF-8", 0},
        {"", "", "zh_HK.UTF-8", "zh_CN.UTF-8", 1},
        {"", nullptr, "en_GB.UTF-8", "zh_TW.UTF-8", 0},
        {"", "", "", "zh_SG.UTF-8", 2},
        // --language wins over every locale
        {"en", "zh_TW.UTF-8", "zh_TW.UTF-8", "zh_TW.UTF-8", 0},
        {"zh-TW", nullptr, nullptr, "en_US.UTF-8", 1},
        {"zh-CN", "zh_HK.UTF-8", nullptr, nullptr, 2},
    };
    for (const Case& c : cases) {
        // Adding a null pointer to a std::string is undefined, so an unset variable is spelled
        // out; the option is a real string in every row.
        SCOPED_TRACE(std::string("option '") + c.option + "' LC_ALL " + (c.lcAll ? c.lcAll : "unset") +
                     " LC_MESSAGES " + (c.lcMessages ? c.lcMessages : "unset") + " LANG " +
                     (c.lang ? c.lang : "unset"));
        EXPECT_EQ(cli::messageLanguage(c.option, c.lcAll, c.lcMessages, c.lang), c.languageIndex);
    }
}

// A prompt needs four things at once: the command uses the source, a terminal is there, the source
// wants a password, and its own variable is unset. Rows that lack one of these expect None, so
// loosening a condition fails a row of its own.
TEST(CliOptions, AsksOnlyForAPasswordThatHasAnAnswer) {
    // The terminal is switched on before the row's change runs, so a row can switch it off again.
    auto facts = [](auto change) {
        PromptFacts f;  // an Access source on a terminal, nothing set
        f.terminal = true;
        change(f);
        return f;
    };
    struct Case {
        const char* what;
        PromptFacts facts;
        PasswordPrompt prompt;
    };
    const Case cases[] = {
        {"Access file without a password", facts([](PromptFacts&) {}), PasswordPrompt::None},
        {"protected Access file", facts([](PromptFacts& f) { f.accessFileProtected = true; }),
         PasswordPrompt::AccessPassword},
        {"protected file, variable set", facts([](PromptFacts& f) {
             f.accessFileProtected = true;
             f.accessVariableSet = true;
         }),
         PasswordPrompt::None},
        {"protected file, no terminal", facts([](PromptFacts& f) {
             f.accessFileProtected = true;
             f.terminal = false;
         }),
         PasswordPrompt::None},
        {"protected file, command without the source", facts([](PromptFacts& f) {
             f.accessFileProtected = true;
             f.usesSource = false;
         }),
         PasswordPrompt::None},
        {"protected file, SQL Server variable set", facts([](PromptFacts& f) {
             // The two variables do not stand in for each other: the SQL Server one leaves the
             // Access prompt in place, and a later row checks the reverse.
             f.accessFileProtected = true;
             f.sqlVariableSet = true;
         }),
         PasswordPrompt::AccessPassword},
        {"SQL Server with integrated security", facts([](PromptFacts& f) { f.accessSource = false; }),
         PasswordPrompt::None},
        {"SQL Server with a user", facts([](PromptFacts& f) {
             f.accessSource = false;
             f.sqlUserGiven = true;
         }),
         PasswordPrompt::SqlServerPassword},
        {"SQL Server with a user, variable set", facts([](PromptFacts& f) {
             f.accessSource = false;
             f.sqlUserGiven = true;
             f.sqlVariableSet = true;
         }),
         PasswordPrompt::None},
        {"SQL Server with a user, no terminal", facts([](PromptFacts& f) {
             f.accessSource = false;
             f.sqlUserGiven = true;
             f.terminal = false;
         }),
         PasswordPrompt::None},
        {"SQL Server with a user, only the Access variable set", facts([](PromptFacts& f) {
             f.accessSource = false;
             f.sqlUserGiven = true;
             f.accessVariableSet = true;
         }),
         PasswordPrompt::SqlServerPassword},
        {"SQL Server with a user, command without the source", facts([](PromptFacts& f) {
             f.accessSource = false;
             f.sqlUserGiven = true;
             f.usesSource = false;
         }),
         PasswordPrompt::None},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(cli::passwordPrompt(c.facts), c.prompt);
    }
}

TEST(CliOptions, AccessFileIsProtectedOnlyWhenItsHeaderCarriesAPassword) {
    KAVEN_REQUIRE_FIXTURES();
    TempDir dir;
    {
        // Both streams are temporaries that end with their statements, so the text is written out
        // and the files are closed before a row opens them.
        std::ofstream(dir.file("notes.mdb")) << "not an Access file, although its name says so\n";
        std::ofstream(dir.file("empty.mdb"));
    }
    struct Case {
        std::string path;
        bool isProtected;
    };
    // The last four rows have no Access header to read: plain text, no bytes, no file, a folder.
    // They must answer false and not throw, since an exception would end the test at that row.
    const Case cases[] = {
        {fixture("ornix4_sample_pw.mdb"), true},
        {fixture("ornix4_sample.mdb"), false},
        {fixture("pelmor40_sample.mdb"), false},
        {dir.file("notes.mdb"), false},
        {dir.file("empty.mdb"), false},
        {dir.file("missing.mdb"), false},
        {dir.path(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(cli::accessFileProtected(c.path), c.isProtected);
    }
}

TEST(CliOptions, DestinationPortIsAPortNumberInDigitsElseNothing) {
    struct Case {
        const char* variable;
        std::optional<std::string> port;
    };
    // Unset and empty differ here, unlike for the locale variables: null gives the default, an
    // empty value is refused. Both ends of the range are tested from both sides, 1 and 65535
    // against 0 and 65536. The whole text must be digits, although the strtol family would skip a
    // leading blank, accept a sign and read 54x0 as 54.
    const Case cases[] = {
        {nullptr, "5432"},  // unset: the local server's usual port
        {"5440", "5440"},         {"1", "1"},
        {"65535", "65535"},       {"", std::nullopt},
        {"0", std::nullopt},      {"65536", std::nullopt},
        {"123456", std::nullopt}, {" 5440", std::nullopt},
        {"5440 ", std::nullopt},  {"+5440", std::nullopt},
        {"-1", std::nullopt},     {"54x0", std::nullopt},
        {"0x15", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.variable ? c.variable : "(unset)");
        EXPECT_EQ(cli::destinationPort(c.variable), c.port);
    }
}

// On a real terminal (a pseudo-terminal from `script`): only a protected file's password and the
// password of a named SQL Server user are asked for, in the language of the locale; the destination
// password never.
TEST(CliOptions, TerminalAsksOnlyForPasswordsThatHaveAnAnswer) {
    KAVEN_REQUIRE_FIXTURES();
    if (runCommand("command -v script").exitCode != 0) GTEST_SKIP() << "`script` (util-linux) is not installed";
    TempOdbcIni ini;
    struct Case {
        std::string arguments;
        std::string locale;
        std::string prompt;  // empty: no prompt
    };
    // SQL Server takes the port after a comma. Nothing answers on this one, so the rows need no
    // server: the connection fails once the prompt has been settled.
    const std::string sqlServer = "--source pelmor40 --sql-server 127.0.0.1," + std::to_string(closedPort());
    const Case cases[] = {
        {"--access " + shellWord(fixture("ornix4_sample.mdb")), "LANG=zh_TW.UTF-8", ""},
        {"--access " + shellWord(fixture("ornix4_sample_pw.mdb")), "LANG=zh_TW.UTF-8", "資料庫密碼： "},
        {"--access " + shellWord(fixture("ornix4_sample_pw.mdb")), "LANG=en_US.UTF-8", "Database password: "},
        {"--access " + shellWord(fixture("ornix4_sample_pw.mdb")), "LC_MESSAGES=zh_SG.UTF-8", "资料库密码： "},
        {sqlServer, "LANG=zh_TW.UTF-8", ""},
        {sqlServer + " --sql-user sa", "LANG=zh_TW.UTF-8", "SQL Server 密碼： "},
        {sqlServer + " --sql-user sa", "", "SQL Server Password: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments + " " + c.locale);
        // KAVEN_DB_PASSWORD is unset: the destination uses the window's default password.
        const std::string command =
            "env -u KAVEN_ACCESS_PASSWORD -u KAVEN_SQL_PASSWORD -u KAVEN_DB_PASSWORD -u "
            "LC_ALL -u LC_MESSAGES -u LANG " +
            c.locale + " " + shellWord(KAVEN_CLI_PATH) + " test-connection " + c.arguments;
        // The prompt discards what was typed ahead, so an empty answer is typed once a second.
        const CommandResult result =
            runCommand("(for i in 1 2 3 4 5 6 7 8 9 10; do sleep 1; echo; done) | timeout 30 script -q -e -c " +
                       shellWord(command) + " /dev/null");
        // Without its first letter the word matches both Password and password. The search covers
        // the whole output, so a prompt at any point fails the row.
        if (c.prompt.empty()) {
            EXPECT_EQ(result.out.find("密碼"), std::string::npos) << result.out;
            EXPECT_EQ(result.out.find("assword"), std::string::npos) << result.out;
        } else {
            EXPECT_TRUE(result.out.starts_with(c.prompt)) << result.out;
        }
        // The empty answer does not open the protected file; the SQL Server port is closed.
        const bool opens = c.prompt.empty() && c.arguments.starts_with("--access") && pgPassword() == "quillmot";
        // script -e passes on the exit code of the program, so 2 is its own connection failure; a
        // run that timeout had to stop would give 124 and fail here. A row without a prompt still
        // expects 2 for SQL Server, and 0 for Access only where the destination takes the default
        // password.
        EXPECT_EQ(result.exitCode, opens ? 0 : 2) << result.out;
        EXPECT_EQ(result.out.find("PostgreSQL password"), std::string::npos) << result.out;
    }
}

}  // namespace
}  // namespace kaven::test
