// Connection strings: ADO-style parsing, and the ODBC strings built for each provider.
#include <gtest/gtest.h>

#include <optional>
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
    // Blanks around keys and unquoted values are trimmed, and only the first '=' separates the
    // two, so "Password=a=b" has the value "a=b". Inside quotes a doubled quote stands for one. A
    // piece without '=' is skipped, whereas a key with nothing after its '=' is kept with an empty
    // value.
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
    // A missing key gives an empty string, just like a key whose value is empty; a caller that
    // must tell them apart has to look through the pairs.
    EXPECT_EQ(connectionStringValue(pairs, "Password"), "");
}

TEST(OdbcConnectionString, ValuesThatCouldAddKeysAreBraced) {
    struct Case {
        std::string value;
        std::string expected;
    };
    // A closing brace inside a braced value is doubled, so "a}b" becomes "{a}}b}". An opening
    // brace is not doubled: "{x}" turns into "{{x}}}". A blank alone is enough to need braces, but
    // an empty value stays empty.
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
    // psqlODBC takes the braces off a password only: other values go bare, and one that cannot
    // go bare gives no string at all (that login uses SQLConnect).
    struct Case {
        std::string ado;
        std::optional<std::string> expected;
    };
    // A value is refused when it contains ';' or begins with '{' or a blank, since each of these
    // would be read differently without braces. A blank or brace further in is harmless, as in
    // "rv2 sp" and "u{1}=x". An empty password still writes "PWD=;", while an absent Initial
    // Catalog leaves DATABASE out.
    const std::vector<Case> cases = {
        {R"(Provider=MSDASQL.1;Password="p;DSN=evil";Persist Security Info=True;User ID=postgres;Data Source=TELVA_KAVEN;Initial Catalog=v7)",
         "DSN=TELVA_KAVEN;UID=postgres;PWD={p;DSN=evil};DATABASE=v7;"},
        {"Data Source=D;User ID=u;Password=", "DSN=D;UID=u;PWD=;"},
        {"Data Source=D;User ID=\"rv2 sp\";Password=\"a}b\";Initial Catalog=v7", "DSN=D;UID=rv2 sp;PWD={a}}b};DATABASE=v7;"},
        {"Data Source=D;User ID=u{1}=x;Password=p", "DSN=D;UID=u{1}=x;PWD=p;"},
        {"Data Source=D;User ID=\"u;DATABASE=other\";Password=p;Initial Catalog=v7", std::nullopt},
        {"Data Source=D;User ID=\"{u}\";Password=p", std::nullopt},
        {"Data Source=D;User ID=\" u\";Password=p", std::nullopt},
        {"Data Source=D;User ID=u;Password=p;Initial Catalog=\"v7;UID=x\"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(dataSourceOdbcString(parseConnectionString(c.ado)), c.expected) << c.ado;
}

// Here every value may be braced, not just the password, so the database "my db" becomes "{my
// db}".
TEST(OdbcConnectionString, SqlServerGoesThroughFreeTds) {
    struct Case {
        std::string ado;
        std::string expected;
    };
    const std::string tail = "TDS_Version=7.4;ClientCharset=UTF-8;";
    // The port depends on the form of the data source. A plain host gets the default 1433, a comma
    // splits off an explicit port such as 1500, and a named instance after a backslash gets no
    // Port entry. Without a user and password in the input, UID and PWD are left out altogether.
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
    // Stands outside the try block because setting the string must not throw; an unknown provider
    // is noticed only on open.
    connection.setConnectionString("Provider=Other.1;Password=hunter2;Data Source=x");
    try {
        connection.open();
        FAIL() << "an unknown provider must not open";
    } catch (const ConnectionError& error) {
        std::string text = error.what();
        EXPECT_NE(text.find("unsupported provider"), std::string::npos) << text;
        // The message may end up in a log or on the screen, so it must not repeat the password.
        EXPECT_EQ(text.find("hunter2"), std::string::npos) << text;
    }
    EXPECT_FALSE(connection.connected());
}

TEST(ConnectionOpen, ConnectTimeoutMustBeAPositiveWholeNumber) {
    // Covers text, zero, a negative number, a fraction, a trailing unit, an empty value and a
    // number too large for a 32-bit integer. The empty one shows that a key without a value is
    // refused and does not fall back to a default.
    for (const char* timeout : {"abc", "0", "-5", "1.5", "15s", "", "99999999999"}) {
        // A new connection for each value, so nothing left from one failed open can affect the
        // next.
        Connection connection("adoSource");
        connection.setConnectionString(std::string("Provider=SQLOLEDB.1;User ID=sa;Password=pw;Data Source=h;"
                                                   "Connect Timeout=") + timeout);
        try {
            connection.open();
            ADD_FAILURE() << "Connect Timeout=" << timeout << " must not open";
        } catch (const ConnectionError& error) {
            // The whole message is compared, so an error about the host or the login does not pass
            // for a refused timeout.
            EXPECT_STREQ(error.what(), "invalid Connect Timeout") << timeout;
        }
    }
}

}  // namespace
}  // namespace kaven::data
