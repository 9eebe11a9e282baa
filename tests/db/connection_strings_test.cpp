// Connection strings: the six strings of the connection test, trimmed values (user names and
// passwords kept as typed), and values that cannot add or replace a key.
#include "db/connection_strings.h"
#include "core/connection_string.h"

#include <gtest/gtest.h>

#include "connect/query.h"

namespace kaven::db {
namespace {

TEST(ConnectionStrings, SixStringsFromTrimmedValues) {
    // With integrated security the user name and password must not reach the string; the word
    // "ignored" would show up in the comparison if they did.
    SqlServerAccount integrated{SqlServerLogin::Integrated, " 10.0.0.5\\SQLEXPRESS ", "ignored", "ignored"};
    // The server loses its tab and blank, and the port after the comma stays part of it. The
    // blanks around the user name and password survive here, which is why both come out quoted.
    SqlServerAccount login{SqlServerLogin::UserAndPassword, "\tdbhost,1433 ", " sa ", " pa55 "};
    struct Case {
        const char* name;
        std::string built;
        std::string expected;
    };
    // Whole strings are compared, so the order of the keys counts too. The check strings name
    // master whatever database is wanted, while the source strings name the given one. The
    // destination's data source and catalogue are not arguments: the function supplies them.
    const Case cases[] = {
        {"access", accessConnectionString("  /data/Roster9.mdb ", " secret "),
         "Provider=Microsoft.Jet.OLEDB.4.0;Data Source=/data/Roster9.mdb;Persist Security Info=False;"
         "Jet OLEDB:Database Password=\" secret \""},
        {"integrated check", sqlServerCheckConnectionString(integrated),
         "Provider=SQLOLEDB.1;Integrated Security=SSPI;Persist Security Info=False;Initial Catalog=master;"
         "Data Source=10.0.0.5\\SQLEXPRESS"},
        {"integrated source", sqlServerSourceConnectionString(integrated, " PELMOR "),
         "Provider=SQLOLEDB.1;Integrated Security=SSPI;Persist Security Info=False;Initial Catalog=PELMOR;"
         "Data Source=10.0.0.5\\SQLEXPRESS"},
        {"login check", sqlServerCheckConnectionString(login),
         "Provider=SQLOLEDB.1;Password=\" pa55 \";Persist Security Info=True;User ID=\" sa \";"
         "Initial Catalog=master;Data Source=dbhost,1433"},
        {"login source", sqlServerSourceConnectionString(login, "PELMOR"),
         "Provider=SQLOLEDB.1;Password=\" pa55 \";Persist Security Info=True;User ID=\" sa \";"
         "Initial Catalog=PELMOR;Data Source=dbhost,1433"},
        {"destination", destinationConnectionString(" postgres ", " quillmot "),
         "Provider=MSDASQL.1;Password=\" quillmot \";Persist Security Info=True;User ID=\" postgres \";"
         "Data Source=TELVA_KAVEN;Initial Catalog=v7"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.built, c.expected) << c.name;
}

TEST(ConnectionStrings, EmptyAccessPasswordEndsTheString) {
    // An empty password leaves nothing after the last "=", neither quotes nor a closing semicolon.
    std::string built = accessConnectionString("C:\\Program Files\\ORNIX4-V3\\Roster9.mdb", "");
    EXPECT_EQ(built,
              "Provider=Microsoft.Jet.OLEDB.4.0;Data Source=C:\\Program Files\\ORNIX4-V3\\Roster9.mdb;"
              "Persist Security Info=False;Jet OLEDB:Database Password=");
}

// An Access file keeps its database password with every blank (up to 20 characters, any but NUL):
// blanks typed around it reach the file's check as they are.
TEST(ConnectionStrings, AccessPasswordKeepsItsBlanks) {
    struct Case {
        std::string password;
    };
    // Three blanks are a password of their own, different from an empty one, and a tab counts as
    // much as a blank.
    const Case cases[] = {{" secret"}, {"secret "}, {"   "}, {" a b "}, {"\tx"}};
    for (const Case& c : cases) {
        SCOPED_TRACE("[" + c.password + "]");
        // A round trip: the builder has to quote the padded value and the parser has to take
        // exactly those quotes off again.
        const auto pairs = data::parseConnectionString(accessConnectionString("/data/Roster9.mdb", c.password));
        EXPECT_EQ(data::connectionStringValue(pairs, "Jet OLEDB:Database Password"), c.password);
    }
}

TEST(ConnectionStrings, SourceStringFollowsTheChosenGroup) {
    // Only the two paths are set, so the first expectation also relies on the defaults: the ornix4
    // group chosen and an empty password.
    Settings settings;
    settings.accessPath01 = "/a/ornix.mdb";
    settings.accessPath02 = "/b/pelmor.mdb";
    EXPECT_EQ(sourceConnectionString(settings), accessConnectionString("/a/ornix.mdb", ""));
    // With ornix4 off the second group applies, and access02, still on by default, picks its
    // Access file.
    settings.ornix4 = false;
    EXPECT_EQ(sourceConnectionString(settings), accessConnectionString("/b/pelmor.mdb", ""));
    // Now the second group uses SQL Server. Integrated security and the database name PELMOR are
    // not set here; they come from the defaults of Settings.
    settings.access02 = false;
    settings.sqlServer02 = "sqlhost";
    EXPECT_EQ(sourceConnectionString(settings),
              "Provider=SQLOLEDB.1;Integrated Security=SSPI;Persist Security Info=False;Initial Catalog=PELMOR;"
              "Data Source=sqlhost");
}

// A value holding ";", "=" or a quote stays one value: parsed back, every key keeps exactly the
// value it was given and no key is added.
TEST(ConnectionStrings, HostileValuesStayOneValue) {
    struct Case {
        const char* name;
        std::string built;
        std::vector<std::pair<std::string, std::string>> expected;
    };
    // Left unquoted, this would end at the semicolon and add a second Data Source key pointing at
    // another file.
    const std::string hostile = "x;Data Source=/other.mdb";
    const Case cases[] = {
        {"access password",
         accessConnectionString("/data/Roster9.mdb", hostile),
         {{"Provider", "Microsoft.Jet.OLEDB.4.0"},
          {"Data Source", "/data/Roster9.mdb"},
          {"Persist Security Info", "False"},
          {"Jet OLEDB:Database Password", hostile}}},
        {"access path with quotes",
         accessConnectionString("/data/it's \"a\"=b.mdb", "pw"),
         {{"Provider", "Microsoft.Jet.OLEDB.4.0"},
          {"Data Source", "/data/it's \"a\"=b.mdb"},
          {"Persist Security Info", "False"},
          {"Jet OLEDB:Database Password", "pw"}}},
        {"destination user",
         destinationConnectionString("bob;Data Source=EVIL", "p=w;'x'"),
         {{"Provider", "MSDASQL.1"},
          {"Password", "p=w;'x'"},
          {"Persist Security Info", "True"},
          {"User ID", "bob;Data Source=EVIL"},
          {"Data Source", "TELVA_KAVEN"},
          {"Initial Catalog", "v7"}}},
        {"sql server",
         sqlServerSourceConnectionString(
             {SqlServerLogin::UserAndPassword, "h;Initial Catalog=master", "u", "\"quoted\""}, "db'x"),
         {{"Provider", "SQLOLEDB.1"},
          {"Password", "\"quoted\""},
          {"Persist Security Info", "True"},
          {"User ID", "u"},
          {"Initial Catalog", "db'x"},
          {"Data Source", "h;Initial Catalog=master"}}},
    };
    // The parsed pairs are compared as an ordered list, so an extra, missing or moved key fails as
    // surely as a changed value.
    for (const Case& c : cases)
        EXPECT_EQ(data::parseConnectionString(c.built), c.expected) << c.name << ": " << c.built;
}

TEST(ConnectionStrings, PlainValuesAreNotQuoted) {
    struct Case {
        std::string value;
        std::string expected;
    };
    // A semicolon, an equals sign, either kind of quote or a blank at the start brings quotes
    // around the value, and a double quote inside is doubled: say "hi" becomes "say ""hi""". Inner
    // blanks, backslashes, colons and Chinese characters need none, and an empty value stays
    // empty.
    const Case cases[] = {
        {"plain", "plain"},
        {"C:\\Program Files\\x.mdb", "C:\\Program Files\\x.mdb"},
        {"中文密碼", "中文密碼"},
        {"a;b", "\"a;b\""},
        {"a=b", "\"a=b\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"it's", "\"it's\""},
        {" padded", "\" padded\""},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(connectionStringValue(c.value), c.expected) << c.value;
}

}  // namespace
}  // namespace kaven::db
