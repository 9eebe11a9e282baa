// Connection strings: ADO-style parsing, and the ODBC strings built for each provider.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "data/connection.h"
#include "data/errors.h"
#include "data/odbc.h"
#include "data/query.h"

namespace kaven::data {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

TEST(ConnectionString, SplitsKeysAndValuesWithQuotesAndBlanks) {
    struct Case {
        std::string input;
        Pairs expected;
    };
    const std::vector<Case> cases = {
        {"Provider=MSDASQL.1;Password=pw;User ID=u", {{"Provider", "MSDASQL.1"}, {"Password", "pw"}, {"User ID", "u"}}},
        {"  Data Source = TELVA_KAVEN ; Initial Catalog=v7 ;",
         {{"Data Source", "TELVA_KAVEN"}, {"Initial Catalog", "v7"}}},
        // a quoted value keeps its ';' and '=' and cannot start another key
        {R"(Password="x;Data Source=/other.mdb";Data Source=/a.mdb)",
         {{"Password", "x;Data Source=/other.mdb"}, {"Data Source", "/a.mdb"}}},
        {"Password='it''s;here'", {{"Password", "it's;here"}}},
        {R"(Password="say ""hi""")", {{"Password", R"(say "hi")"}}},
        {"Jet OLEDB:Database Password=", {{"Jet OLEDB:Database Password", ""}}},
        {"Password=a=b", {{"Password", "a=b"}}},
        {"junk;;Provider=X", {{"Provider", "X"}}},
        {"", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(parseConnectionString(c.input), c.expected) << c.input;
}

TEST(ConnectionString, KeysIgnoreLetterCaseAndALaterKeyWins) {
    auto pairs = parseConnectionString("Data Source=first;DATA SOURCE=second;provider=p");
    EXPECT_EQ(connectionStringValue(pairs, "data source"), "second");
    EXPECT_EQ(connectionStringValue(pairs, "Provider"), "p");
    EXPECT_EQ(connectionStringValue(pairs, "Password"), "");
}

TEST(OdbcConnectionString, ValuesThatCouldAddKeysAreBraced) {
    struct Case {
        std::string value;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"plain", "plain"},
        {"x;DSN=other", "{x;DSN=other}"},
        {"a}b", "{a}}b}"},
        {"{x}", "{{x}}}"},
        {"with blank", "{with blank}"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(odbc::quoteValue(c.value), c.expected) << c.value;
}

TEST(OdbcConnectionString, DestinationUsesTheDataSourceAndCannotBeRedirected) {
    auto pairs = parseConnectionString(
        R"(Provider=MSDASQL.1;Password="p;DSN=evil";Persist Security Info=True;User ID=postgres;Data Source=TELVA_KAVEN;Initial Catalog=v7)");
    EXPECT_EQ(dataSourceOdbcString(pairs), "DSN=TELVA_KAVEN;UID=postgres;PWD={p;DSN=evil};DATABASE=v7;");
    EXPECT_EQ(dataSourceOdbcString(parseConnectionString("Data Source=D;User ID=u;Password=")),
              "DSN=D;UID=u;PWD=;");
}

TEST(OdbcConnectionString, SqlServerGoesThroughFreeTds) {
    struct Case {
        std::string ado;
        std::string expected;
    };
    const std::string tail = "TDS_Version=7.4;ClientCharset=UTF-8;";
    const std::vector<Case> cases = {
        {"Provider=SQLOLEDB.1;Password=pw;Persist Security Info=True;User ID=sa;Initial Catalog=PELMOR;Data Source=db1",
         "Driver=FreeTDS;Server=db1;Port=1433;Database=PELMOR;UID=sa;PWD=pw;" + tail},
        {"Provider=SQLOLEDB.1;Integrated Security=SSPI;Persist Security Info=False;Initial Catalog=master;"
         "Data Source=db1\\SQLEXPRESS",
         "Driver=FreeTDS;Server=db1\\SQLEXPRESS;Database=master;" + tail},
        {"Provider=SQLOLEDB.1;Password=pw;User ID=sa;Initial Catalog=PELMOR;Data Source=10.0.0.5,1500",
         "Driver=FreeTDS;Server=10.0.0.5;Port=1500;Database=PELMOR;UID=sa;PWD=pw;" + tail},
        {"Provider=SQLOLEDB.1;Password=\"a;b}\";User ID=sa;Initial Catalog=my db;Data Source=h",
         "Driver=FreeTDS;Server=h;Port=1433;Database={my db};UID=sa;PWD={a;b}}};" + tail},
    };
    for (const auto& c : cases) EXPECT_EQ(sqlServerOdbcString(parseConnectionString(c.ado)), c.expected) << c.ado;
}

TEST(ConnectionOpen, UnknownProviderIsAConnectionErrorWithoutTheString) {
    Connection connection("adoSource");
    connection.setConnectionString("Provider=Other.1;Password=hunter2;Data Source=x");
    try {
        connection.open();
        FAIL() << "an unknown provider must not open";
    } catch (const ConnectionError& error) {
        std::string text = error.what();
        EXPECT_NE(text.find("unsupported provider"), std::string::npos) << text;
        EXPECT_EQ(text.find("hunter2"), std::string::npos) << text;
    }
    EXPECT_FALSE(connection.connected());
}

}  // namespace
}  // namespace kaven::data
