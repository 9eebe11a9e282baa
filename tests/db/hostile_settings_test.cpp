// Hostile settings through the real connection test: user names, passwords and Access paths with
// line breaks, 10 KB values, bytes that are not UTF-8 and the characters of connection strings.
// Each ends in a connection or in the group's clean message, and odbc.ini keeps exactly its one
// data source with its own keys: nothing is injected.
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "db/connections.h"
#include "db/odbc_registration.h"
#include "db/settings.h"
#include "db_test_helpers.h"
#include "support/test_support.h"

namespace kaven::test {
namespace {

namespace fs = std::filesystem;

enum class Setting { DestinationUser, DestinationPassword, AccessPath, AccessPassword };

TEST(HostileSettings, EveryValueConnectsOrFailsCleanlyWithoutInjection) {
    KAVEN_REQUIRE_FIXTURES();
    TempOdbcIni ini;
    LanguageScope english(0);
    PgTestDatabase db(false);
    TempDir dir;
    const db::DataSourceTarget target{"KAVEN_HOSTILE", "127.0.0.1", "5432", db.name()};
    const std::string suffix = "_" + std::to_string(getpid());
    const std::string role = "kaven_hostile" + suffix;
    const std::string tenKb(10240, 'k');
    const std::string ready = "ready";

    struct Case {
        const char* name;
        Setting setting;
        std::string value;
        std::string roleUser;      // when set: a role of this name with `value` as password is made first
        std::string outcome;       // "ready" or the message shown
        std::string registeredAs;  // the Username odbc.ini must hold afterwards ("" when none is written)
    };
    const std::vector<Case> cases = {
        {"password with a line break", Setting::DestinationPassword, "pw\nline;x", role, ready, role},
        {"password with every separator", Setting::DestinationPassword, "a;b='c\"{d}}+%2B e", role, ready, role},
        {"10 KB password", Setting::DestinationPassword, tenKb, role, ready, role},
        {"password not UTF-8", Setting::DestinationPassword, "\xff\xfe", "", "KAVEN DataBase Connect Error!!",
         "postgres"},
        {"user with a line break", Setting::DestinationUser, "postgres\nPassword=x", "",
         "KAVEN DataBase Connect Error!!", ""},
        {"user with a section", Setting::DestinationUser, "x]\n[ODBC Data Sources", "",
         "KAVEN DataBase Connect Error!!", ""},
        // Written, its end would become keys of their own: it is refused instead.
        {"10 KB user", Setting::DestinationUser, tenKb, "", "KAVEN DataBase Connect Error!!", ""},
        {"user not UTF-8", Setting::DestinationUser, "\xff\xfe", "", "KAVEN DataBase Connect Error!!", "\xff\xfe"},
        {"path with every separator", Setting::AccessPath, dir.file("a;b='c\"{d}+%2B e .mdb"), "", ready, "postgres"},
        {"path with a line break", Setting::AccessPath, dir.file("line\nbreak.mdb"), "", ready, "postgres"},
        {"path not UTF-8", Setting::AccessPath, dir.file("\xff\xfe.mdb"), "", ready, "postgres"},
        {"10 KB path", Setting::AccessPath, dir.file(tenKb), "", "ORNIX4 DataBase Connect Error!!", "postgres"},
        {"Access password with a line break", Setting::AccessPassword, "pw\n;Data Source=/etc/passwd", "", ready,
         "postgres"},
        {"10 KB Access password", Setting::AccessPassword, tenKb, "", ready, "postgres"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<TempRole> login;
        if (!c.roleUser.empty()) login.emplace(db, c.roleUser, c.value);
        db::Settings settings;
        settings.ornix4 = true;
        settings.accessPath01 = fixture("ornix4_sample.mdb");
        settings.webUser = "postgres";
        settings.webPassword = pgPassword();
        switch (c.setting) {
            case Setting::DestinationUser:
                settings.webUser = c.value;
                break;
            case Setting::DestinationPassword:
                settings.webUser = c.roleUser.empty() ? "postgres" : c.roleUser;
                settings.webPassword = c.value;
                break;
            case Setting::AccessPath:
                settings.accessPath01 = c.value;
                if (c.outcome == ready) fs::copy_file(fixture("ornix4_sample.mdb"), c.value);
                break;
            case Setting::AccessPassword:
                settings.accessPassword01 = c.value;
                break;
        }
        ::unlink(ini.path().c_str());
        RecordingMessages messages;
        RecordingWindow window;
        db::Connections connections(settings, messages, window, target);

        connections.btnTestMSSQLClick();

        if (c.outcome == ready) {
            EXPECT_TRUE(connections.ConnectionsReady)
                << (messages.shown.empty() ? "" : messages.shown[0].text + ": " + messages.shown[0].detail);
        } else {
            EXPECT_FALSE(connections.ConnectionsReady);
            ASSERT_EQ(messages.shown.size(), 1u);
            EXPECT_EQ(messages.shown[0].text, c.outcome);
            EXPECT_EQ(messages.shown[0].caption, "Wrong Message");
            // The detail never carries a password.
            if (c.setting == Setting::DestinationPassword || c.setting == Setting::AccessPassword) {
                EXPECT_EQ(messages.shown[0].detail.find(c.value), std::string::npos) << messages.shown[0].detail;
            }
        }
        connections.closeAll();

        // odbc.ini: the list of data sources and the one data source, nothing else.
        const IniSections sections = parseIni(ini.contents());
        if (c.registeredAs.empty()) {
            EXPECT_EQ(sections.count(target.name), 0u);
            continue;
        }
        std::set<std::string> names;
        for (const auto& [name, entries] : sections)
            names.insert(name);
        EXPECT_EQ(names, (std::set<std::string>{"ODBC Data Sources", target.name}));
        const auto& entries = sections.at(target.name);
        EXPECT_EQ(entries.size(), 42u);
        ASSERT_FALSE(entries.empty());
        EXPECT_EQ(entries[0], (std::pair<std::string, std::string>{"Username", c.registeredAs}));
        for (const auto& [key, value] : entries)
            EXPECT_NE(key, "Password");
    }
}

}  // namespace
}  // namespace kaven::test
