// ODBC data source registration: the user odbc.ini gets the data source entry and its 42 values,
// keeps everything else, and never gets a value that would change the file's structure.
#include "db/odbc_registration.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "db_test_helpers.h"
#include "support/test_support.h"

namespace kaven::db {
namespace {

namespace fs = std::filesystem;
using Entries = std::vector<std::pair<std::string, std::string>>;

// The data source section as it must read after registering `user`, in the order written.
Entries expectedSection(const std::string& user, const std::string& driver) {
    // The tests compare this list as a vector, so order counts as much as content. Only the user,
    // written under both Username and UID, and the driver path vary.
    // AnotherTargetChangesOnlyItsOwnValues replaces the items at positions 2 and 3, so a line
    // added above them would shift what it changes.
    return {{"Username", user},
            {"UID", user},
            {"Description", "TELVA_KAVE"},
            {"Database", "v7"},
            {"Servername", "127.0.0.1"},
            {"Port", "5432"},
            {"Driver", driver},
            {"CommLog", "0"},
            {"Debug", "0"},
            {"Fetch", "100"},
            {"Optimizer", "0"},
            {"Ksqo", "1"},
            {"UniqueIndex", "1"},
            {"UseDeclareFetch", "0"},
            {"UnknownSizes", "0"},
            {"TextAsLongVarchar", "1"},
            {"UnknownsAsLongVarchar", "0"},
            {"BoolsAsChar", "1"},
            {"Parse", "0"},
            {"CancelAsFreeStmt", "0"},
            {"MaxVarcharSize", "255"},
            {"MaxLongVarcharSize", "8190"},
            {"ExtraSysTablePrefixes", "dd_;"},
            {"ReadOnly", "0"},
            {"ShowOidColumn", "0"},
            {"FakeOidIndex", "0"},
            {"RowVersioning", "0"},
            {"ShowSystemTables", "0"},
            {"Protocol", "7.4"},
            {"ConnSettings", ""},
            {"DisallowPremature", "0"},
            {"UpdatableCursors", "1"},
            {"LFConversion", "1"},
            {"TrueIsMinus1", "0"},
            {"BI", "0"},
            {"AB", "0"},
            {"ByteaAsLongVarBinary", "0"},
            {"UseServerSidePrepare", "0"},
            {"LowerCaseIdentifier", "0"},
            {"GssAuthUseGSS", "0"},
            {"SSLmode", "disable"},
            {"XaOpt", "1"}};
}

// Replaces the whole file. The stream closes on return, so the text is in the file before the
// registration under test reads it.
void writeFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// The library path differs between machines, so it is looked up rather than fixed. With no driver
// found the result is empty, which avoids reading an empty optional.
std::string driverPath() {
    auto driver = installedDriverLibrary(kDestinationDriver);
    return driver ? *driver : std::string();
}

TEST(OdbcRegistration, FindsTheInstalledDriverLibraryByItsAbsolutePath) {
    auto driver = installedDriverLibrary("PostgreSQL Unicode");
    // The lines below dereference the result, so the test has to stop here when there is none.
    ASSERT_TRUE(driver) << "the driver \"PostgreSQL Unicode\" is not registered in odbcinst.ini";
    EXPECT_TRUE(fs::path(*driver).is_absolute()) << *driver;
    EXPECT_TRUE(fs::is_regular_file(*driver)) << *driver;
    // The directory depends on the installation; only the file name is fixed.
    EXPECT_EQ(fs::path(*driver).filename(), "psqlodbcw.so");
    EXPECT_FALSE(installedDriverLibrary("No Such ODBC Driver"));
}

TEST(OdbcRegistration, WritesTheDataSourceAndItsValuesInOrder) {
    test::TempOdbcIni ini;
    // The call takes no path, yet its result is read through ini, so the temporary file has to
    // exist before it.
    ASSERT_EQ(btnRegistryWriteClick("postgres"), RegistrationResult::Written);
    auto sections = test::parseIni(ini.contents());
    EXPECT_EQ(sections["ODBC Data Sources"], (Entries{{"TELVA_KAVEN", "PostgreSQL Unicode"}}));
    EXPECT_EQ(sections["TELVA_KAVEN"], expectedSection("postgres", driverPath()));
    // The data source list and the data source itself are the only two sections; a third would
    // mean something extra was written.
    EXPECT_EQ(sections.size(), 2u);
}

TEST(OdbcRegistration, TwiceIsTheSameAsOnceAndOnlyTheUserNameChanges) {
    test::TempOdbcIni ini;
    ASSERT_EQ(btnRegistryWriteClick("postgres"), RegistrationResult::Written);
    std::string once = ini.contents();
    ASSERT_EQ(btnRegistryWriteClick("postgres"), RegistrationResult::Written);
    // Compares the raw text, not the parsed sections, so a second run may not even add a blank
    // line or reorder entries.
    EXPECT_EQ(ini.contents(), once);

    ASSERT_EQ(btnRegistryWriteClick("kaven_admin"), RegistrationResult::Written);
    auto sections = test::parseIni(ini.contents());
    EXPECT_EQ(sections["TELVA_KAVEN"], expectedSection("kaven_admin", driverPath()));
}

TEST(OdbcRegistration, LeavesUnrelatedValuesAndSectionsAlone) {
    test::TempOdbcIni ini;
    // The starting file holds another data source, an outdated Port and a key the registration
    // does not write, so replacing, keeping and adding are all seen in one run.
    writeFile(ini.path(),
              "[ODBC Data Sources]\nPayroll=PostgreSQL ANSI\n\n"
              "[Payroll]\nDriver=psqlodbca.so\nDatabase=payroll\n\n"
              "[TELVA_KAVEN]\nPort=9999\nKeepMe=yes\n");
    ASSERT_EQ(btnRegistryWriteClick("postgres"), RegistrationResult::Written);
    auto sections = test::parseIni(ini.contents());
    EXPECT_EQ(sections["ODBC Data Sources"],
              (Entries{{"Payroll", "PostgreSQL ANSI"}, {"TELVA_KAVEN", "PostgreSQL Unicode"}}));
    EXPECT_EQ(sections["Payroll"], (Entries{{"Driver", "psqlodbca.so"}, {"Database", "payroll"}}));
    const Entries& ours = sections["TELVA_KAVEN"];
    // Looks up by key because entries already in the file may stand in another order than
    // expectedSection. The marker keeps a missing key apart from one with an empty value.
    auto value = [&](const std::string& key) {
        for (const auto& [k, v] : ours)
            if (k == key) return v;
        return std::string("<absent>");
    };
    EXPECT_EQ(value("Port"), "5432");
    EXPECT_EQ(value("KeepMe"), "yes");
    EXPECT_EQ(value("XaOpt"), "1");
    // The 42 written values plus KeepMe. The old Port is replaced; a second Port line would make
    // 44.
    EXPECT_EQ(ours.size(), 43u);
}

TEST(OdbcRegistration, RefusesUserNamesThatWouldChangeTheFile) {
    // The explicit length 12 keeps the NUL and the text after it; without it the string would end
    // at "bob" and be an ordinary name. The tab and \x7f cases show that control characters are
    // refused even when they break no line.
    const std::string hostile[] = {
        "bob\n[Other]", "bob\r\nDriver=/tmp/evil.so", std::string("bob\0Driver=x", 12), "bob\tx", "bob\x7f", "\n",
    };
    for (const std::string& user : hostile) {
        test::TempOdbcIni ini;
        // An existing entry makes a partial write visible: the refusal has to come before anything
        // in the file changes.
        writeFile(ini.path(), "[TELVA_KAVEN]\nUsername=before\n");
        EXPECT_EQ(btnRegistryWriteClick(user), RegistrationResult::UserNameRefused);
        EXPECT_EQ(ini.contents(), "[TELVA_KAVEN]\nUsername=before\n");
    }
    // Brackets, equals signs, quotes and semicolons read back as written: they are allowed.
    for (const std::string user : {"[admin]", "a=b", "o'neil;\"x\"", "使用者"}) {
        test::TempOdbcIni ini;
        EXPECT_EQ(btnRegistryWriteClick(user), RegistrationResult::Written) << user;
        // Username is the first value written, so front() finds it. "a=b" survives because
        // parseIni splits a line at its first equals sign only.
        EXPECT_EQ(test::parseIni(ini.contents())["TELVA_KAVEN"].front(),
                  (std::pair<std::string, std::string>{"Username", user}));
    }
}

// The driver manager trims values, so the blanks around a user name cannot be kept in the file.
TEST(OdbcRegistration, BlanksAroundTheUserNameAreLostByTheDriverManager) {
    test::TempOdbcIni ini;
    // Outer blanks are no reason to refuse a name, unlike control characters. parseIni trims them
    // too, so the comparison is with the bare name.
    ASSERT_EQ(btnRegistryWriteClick("  postgres  "), RegistrationResult::Written);
    EXPECT_EQ(test::parseIni(ini.contents())["TELVA_KAVEN"].front(),
              (std::pair<std::string, std::string>{"Username", "postgres"}));
}

TEST(OdbcRegistration, AnotherTargetChangesOnlyItsOwnValues) {
    test::TempOdbcIni ini;
    DataSourceTarget target{"KAVEN_TEST", "127.0.0.1", "5432", "kaven_other"};
    ASSERT_EQ(btnRegistryWriteClick("postgres", target), RegistrationResult::Written);
    auto sections = test::parseIni(ini.contents());
    // Only the given target is listed; the default TELVA_KAVEN must not appear beside it.
    EXPECT_EQ(sections["ODBC Data Sources"], (Entries{{"KAVEN_TEST", "PostgreSQL Unicode"}}));
    Entries expected = expectedSection("postgres", driverPath());
    // The description is the data source name without its last character: "KAVEN_TEST" gives
    // "KAVEN_TES", just as "TELVA_KAVEN" gives "TELVA_KAVE".
    expected[2].second = "KAVEN_TES";
    expected[3].second = "kaven_other";
    EXPECT_EQ(sections["KAVEN_TEST"], expected);
}

}  // namespace
}  // namespace kaven::db
