// Connection strings: ADO-style parsing, and the ODBC strings built for each provider.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "connect/connection.h"
#include "connect/query.h"
#include "core/connection_string.h"
#include "core/errors.h"
#include "odbc/odbc.h"
#include "odbc/odbc_connection.h"

namespace kaven::data {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

TEST(ConnectionString, SplitsKeysAndValuesWithQuotesAndBlanks) {
    struct Case {
        std::string input;
        Pairs expected;
    };
    // Blanks around a key or an unquoted value are dropped, but those inside a key stay. Only the
    // first '=' splits, so "Password=a=b" gives "a=b". Within quotes a doubled quote stands for
    // one: 'it''s;here' gives it's;here. A piece without '=' ("junk") and an empty piece give no
    // pair, while a key with nothing after its '=' gives an empty value.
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
    for (const auto& c : cases)
        EXPECT_EQ(parseConnectionString(c.input), c.expected) << c.input;
}

TEST(ConnectionString, KeysIgnoreLetterCaseAndALaterKeyWins) {
    auto pairs = parseConnectionString("Data Source=first;DATA SOURCE=second;provider=p");
    EXPECT_EQ(connectionStringValue(pairs, "data source"), "second");
    EXPECT_EQ(connectionStringValue(pairs, "Provider"), "p");
    // A key that is not there reads as an empty string, so this lookup cannot tell a missing
    // password from an empty one.
    EXPECT_EQ(connectionStringValue(pairs, "Password"), "");
}

TEST(OdbcConnectionString, BracedValuesDoubleEveryClosingBrace) {
    struct Case {
        std::string value;
        std::string expected;
    };
    // Only closing braces are doubled, then the whole is wrapped: "{x}" becomes "{x}}" and then
    // "{{x}}}", and "}}" becomes four braces inside the outer pair. Blanks at the ends survive,
    // and an empty value still gives "{}".
    const std::vector<Case> cases = {
        {"plain", "{plain}"}, {"abc+123", "{abc+123}"}, {"x;DSN=other", "{x;DSN=other}"}, {"a}b", "{a}}b}"},
        {"{x}", "{{x}}}"},    {"}}", "{}}}}}"},         {" lead ", "{ lead }"},           {"", "{}"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(odbc::bracedValue(c.value), c.expected) << c.value;
}

TEST(OdbcConnectionString, DestinationUsesTheDataSourceAndCannotBeRedirected) {
    // psqlODBC URL-decodes a bare password and takes the braces off a password only: the password
    // is always braced, other values go bare, and one that cannot go bare gives no string at all
    // (that login uses SQLConnect).
    struct Case {
        std::string ado;
        std::optional<std::string> expected;
    };
    // A user name or catalog gives no string when it holds ';', starts with '{' or starts with a
    // blank. A brace further in, as in u{1}=x, may go bare. PWD is written even for an empty
    // password, DATABASE only when a catalog is given.
    const std::vector<Case> cases = {
        {R"(Provider=MSDASQL.1;Password="p;DSN=evil";Persist Security Info=True;User ID=postgres;Data Source=TELVA_KAVEN;Initial Catalog=v7)",
         "DSN=TELVA_KAVEN;UID=postgres;PWD={p;DSN=evil};DATABASE=v7;"},
        {"Data Source=D;User ID=u;Password=", "DSN=D;UID=u;PWD={};"},
        {"Data Source=D;User ID=u;Password=abc+123", "DSN=D;UID=u;PWD={abc+123};"},
        {"Data Source=D;User ID=u;Password=50%off", "DSN=D;UID=u;PWD={50%off};"},
        {"Data Source=D;User ID=u;Password=\" lead \"", "DSN=D;UID=u;PWD={ lead };"},
        {"Data Source=D;User ID=\"rv2 sp\";Password=\"a}b\";Initial Catalog=v7",
         "DSN=D;UID=rv2 sp;PWD={a}}b};DATABASE=v7;"},
        {"Data Source=D;User ID=u{1}=x;Password=p", "DSN=D;UID=u{1}=x;PWD={p};"},
        {"Data Source=D;User ID=\"u;DATABASE=other\";Password=p;Initial Catalog=v7", std::nullopt},
        {"Data Source=D;User ID=\"{u}\";Password=p", std::nullopt},
        {"Data Source=D;User ID=\" u\";Password=p", std::nullopt},
        {"Data Source=D;User ID=u;Password=p;Initial Catalog=\"v7;UID=x\"", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(dataSourceOdbcString(parseConnectionString(c.ado)), c.expected) << c.ado;
}

// FreeTDS reads a bare value up to the next ';' and a value that starts with '{' up to the first
// "};", undoubling nothing: values go bare unless they hold ';' or start with '{'.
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
        {"Provider=SQLOLEDB.1;Password=\"a;b}\";User ID=\" s}a \";Initial Catalog=my db;Data Source=h",
         "Driver=FreeTDS;Server=h;Port=1433;Database=my db;UID= s}a ;PWD={a;b}};" + tail},
        {"Provider=SQLOLEDB.1;Password={x};User ID=\"}}\";Initial Catalog=\"{db;x\";Data Source=h",
         "Driver=FreeTDS;Server=h;Port=1433;Database={{db;x};UID=}};PWD={{x}};" + tail},
    };
    for (const auto& c : cases)
        EXPECT_EQ(sqlServerOdbcString(parseConnectionString(c.ado)), c.expected) << c.ado;
}

// Stands in for an SQL Server just far enough to read what FreeTDS sends: it answers the
// pre-login packet (no encryption) and decodes the user name, password and database of the login
// packet, then hangs up. It serves at most one connection, within five seconds.
class LoginRecorder {
public:
    struct Login {
        std::string user;
        std::string password;
        std::string database;
    };

    // Port 0 lets the system pick a free port, which getsockname then reads back. The socket
    // listens before the thread starts, so a client may connect as soon as the constructor
    // returns.
    LoginRecorder() {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(listener_, 4) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("cannot listen on the loopback address");
        port_ = ntohs(address.sin_port);
        server_ = std::thread([this] { serve(); });
    }
    // The thread must end before the socket is closed, because serve() polls it. login() may have
    // joined already, hence the test of joinable().
    ~LoginRecorder() {
        stop_ = true;
        if (server_.joinable()) server_.join();
        ::close(listener_);
    }
    // The thread holds a pointer to this object, and the object owns the socket, so it must
    // neither be copied nor assigned.
    LoginRecorder(const LoginRecorder&) = delete;
    LoginRecorder& operator=(const LoginRecorder&) = delete;

    int port() const { return port_; }
    // Waits for the server's one connection to end; nothing when no login arrived.
    std::optional<Login> login() {
        // Call this after the client is done. The flag only cuts short the wait for a connection;
        // one already accepted is served to its end. The join must come before login_ is read,
        // because the thread writes it without a lock. A second call finds nothing to join and
        // returns the same result.
        stop_ = true;
        if (server_.joinable()) server_.join();
        return login_;
    }
    bool contacted() {
        // Called for its join alone: contacted_ may be read only once the thread has ended.
        login();
        return contacted_;
    }

private:
    // One whole message (its packets up to the last one), without the packet headers.
    static std::optional<std::string> readMessage(int fd, unsigned char& type) {
        std::string message;
        // A packet starts with eight bytes: the type, a status whose lowest bit marks the last
        // packet, and a length with its high byte first that counts the header too. Length bytes
        // 0x02 0x10 mean 528, so 520 bytes of body follow. A length below 8 would make the
        // subtraction wrap around and is refused.
        for (;;) {
            unsigned char header[8];
            if (!readFully(fd, header, sizeof header)) return std::nullopt;
            type = header[0];
            std::size_t length = (std::size_t{header[2]} << 8) | header[3];
            if (length < 8) return std::nullopt;
            std::string body(length - 8, '\0');
            if (!readFully(fd, body.data(), body.size())) return std::nullopt;
            message += body;
            if (header[1] & 0x01) return message;
        }
    }
    static bool readFully(int fd, void* buffer, std::size_t size) {
        auto* at = static_cast<char*>(buffer);
        // recv may deliver fewer bytes than asked for, so the loop goes on until all are there.
        // Each wait may last five seconds; a timeout, an error or a closed connection gives false.
        // A size of 0 succeeds without reading.
        while (size > 0) {
            pollfd ready{fd, POLLIN, 0};
            if (::poll(&ready, 1, 5000) <= 0) return false;
            ssize_t got = ::recv(fd, at, size, 0);
            if (got <= 0) return false;
            at += got;
            size -= static_cast<std::size_t>(got);
        }
        return true;
    }
    // A text of the login packet: offset and length (in UTF-16 units) at `field`.
    static std::string text(const std::string& login, std::size_t field, bool scrambled) {
        // Numbers in the login packet have their low byte first, unlike the length in the packet
        // header.
        auto u16 = [&](std::size_t at) {
            return static_cast<std::size_t>(static_cast<unsigned char>(login[at]) |
                                            (static_cast<unsigned char>(login[at + 1]) << 8));
        };
        // The offset is in bytes from the start of the login data, which works because readMessage
        // has removed the packet headers. The count is in two-byte units, hence 2 * i below.
        std::size_t offset = u16(field);
        std::size_t count = u16(field + 2);
        odbc::WideString wide;
        for (std::size_t i = 0; i < count; ++i) {
            unsigned char bytes[2];
            // Each byte is unscrambled on its own before two are joined into a unit. An 'a' (0x61)
            // travels as 0xB3: XOR with 0xA5 gives 0x16, and swapping the halves gives 0x61 again.
            for (int b = 0; b < 2; ++b) {
                unsigned char c = static_cast<unsigned char>(login.at(offset + 2 * i + b));
                // The password's bytes are XORed with 0xA5 after their two halves were swapped.
                if (scrambled) c = static_cast<unsigned char>(((c ^ 0xA5) >> 4) | ((c ^ 0xA5) << 4));
                bytes[b] = c;
            }
            wide += static_cast<SQLWCHAR>(bytes[0] | (bytes[1] << 8));
        }
        return odbc::fromWide(wide.data(), wide.size());
    }
    void serve() {
        pollfd ready{listener_, POLLIN, 0};
        // The wait goes in steps of 50 ms so that a set stop_ is noticed soon. The loop also ends
        // by stop_ or by time, so the line after it checks that a client is really there.
        for (int waited = 0; !stop_ && waited < 5000; waited += 50)
            if (::poll(&ready, 1, 50) > 0) break;
        if (!(ready.revents & POLLIN)) return;
        int client = ::accept(listener_, nullptr, nullptr);
        if (client < 0) return;
        // Set before anything is read, so a client that connects and sends nothing still counts as
        // contact.
        contacted_ = true;
        unsigned char type = 0;
        auto message = readMessage(client, type);
        // The answer is 26 bytes: 8 of header and 18 of body, made of two five-byte entries, the
        // end mark 0xFF, six bytes of version and one of encryption. The offsets 11 and 17 count
        // from the end of the header. A changed entry means new offsets and a new total.
        if (message && type == 0x12) {
            // Pre-login answer: VERSION (6 bytes at 11) and ENCRYPTION (1 byte at 17) = not supported.
            const unsigned char reply[] = {0x04, 0x01, 0x00, 26,   0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 11, 0x00, 6,
                                           0x01, 0x00, 17,   0x00, 1,    0xFF, 15,   0,    0,    0,    0,  0,    2};
            // MSG_NOSIGNAL turns a client that has hung up into a failed send; otherwise SIGPIPE
            // would end the test program. After a failed send type is still 0x12, so no login is
            // decoded.
            if (::send(client, reply, sizeof reply, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof reply))
                message = readMessage(client, type);
        }
        // The last field read is the four bytes at 68, so a login shorter than 72 bytes is not
        // decoded and login_ stays empty.
        if (message && type == 0x10 && message->size() >= 72)
            login_ = Login{text(*message, 40, false), text(*message, 44, true), text(*message, 68, false)};
        ::close(client);
    }

    int listener_ = -1;
    int port_ = 0;
    std::thread server_;
    // Atomic because the test's thread sets it while serve() reads it. contacted_ and login_ need
    // no such care: they are read only after the join.
    std::atomic<bool> stop_{false};
    bool contacted_ = false;
    std::optional<Login> login_;
};

// Writes a value the way parseConnectionString reads it back: say "hi" becomes "say ""hi""", and a
// ';' inside cannot start another key.
std::string adoQuoted(const std::string& value) {
    std::string out = "\"";
    for (char c : value) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

std::string sqlServerLogin(int port, const std::string& user, const std::string& password, const std::string& database,
                           const std::string& host = "127.0.0.1") {
    return "Provider=SQLOLEDB.1;Password=" + adoQuoted(password) +
           ";Persist Security Info=True;User ID=" + adoQuoted(user) + ";Initial Catalog=" + adoQuoted(database) +
           ";Data Source=" + adoQuoted(host + "," + std::to_string(port));
}

// What the FreeTDS driver itself reads from the string and sends in its login packet.
TEST(SqlServerLogin, FreeTdsSendsEveryValueExactly) {
    struct Case {
        std::string user;
        std::string password;
        std::string database;
    };
    // Besides empty values, this tries the longest allowed ones: 128 characters each, the password
    // being 127 letters and a closing brace.
    std::vector<Case> cases = {{"sa", "", ""},
                               {std::string(128, 'u'), std::string(127, 'p') + "}", std::string(128, 'd')}};
    // Each value is used as user name, password and database at once. The last one would name
    // another driver if the driver took the '}' after the 'a' for the end of the value.
    for (std::string value : {"a}b", "a}", "}", "}}", "{x}", "{", "x;y", ";", " lead ", "+%2B", "50%off", "a=b", "it's",
                              "say \"hi\"", "ü漢字", "{a}x;DRIVER=/nonexistent.so"})
        cases.push_back({value, value, value});
    for (const Case& c : cases) {
        // A recorder serves one connection only, so each case needs its own.
        LoginRecorder server;
        Connection connection("adoSource");
        connection.setConnectionString(sqlServerLogin(server.port(), c.user, c.password, c.database));
        EXPECT_THROW(connection.open(), ConnectionError) << c.password;  // the stand-in hangs up after the login
        auto login = server.login();
        ASSERT_TRUE(login.has_value()) << c.password;
        EXPECT_EQ(login->user, c.user);
        EXPECT_EQ(login->password, c.password);
        EXPECT_EQ(login->database, c.database);
    }
}

TEST(SqlServerLogin, ValueFreeTdsCannotReadIsRefusedBeforeConnecting) {
    struct Case {
        std::string user;
        std::string password;
        std::string database;
        std::string host;
        std::string message;
    };
    // A braced value ends at the first "};". The password se};UID=x would be read as se, with
    // UID=x as a further key, and {db}; would lose its end, so these are refused instead.
    const std::string tail =
        " contains \"};\", which the FreeTDS driver cannot read as one value; nothing was "
        "sent to the server";
    const std::string cut =
        " is longer than 128 characters, which the FreeTDS driver would cut short; nothing was "
        "sent to the server";
    // The cases cut for length are one over the limit: 120 letters and nine Chinese characters
    // make 129. With the 128 that the test above sends through, this fixes the boundary from both
    // sides.
    const std::vector<Case> cases = {
        {"sa", "se};UID=x", "PELMOR", "127.0.0.1", "the SQL Server password" + tail},
        {"s};a", "pw", "PELMOR", "127.0.0.1", "the SQL Server user name" + tail},
        {"sa", "pw", "{db};", "127.0.0.1", "the SQL Server database name" + tail},
        {"sa", "pw", "PELMOR", "h};Port=1", "the SQL Server server name" + tail},
        {"sa", "};", "PELMOR", "127.0.0.1", "the SQL Server password" + tail},
        {"sa", std::string(129, 'p'), "PELMOR", "127.0.0.1", "the SQL Server password" + cut},
        {std::string(120, 'u') + "用戶名稱用戶名稱用", "pw", "PELMOR", "127.0.0.1", "the SQL Server user name" + cut},
        {"sa", "pw", std::string(129, 'd'), "127.0.0.1", "the SQL Server database name" + cut},
    };
    for (const Case& c : cases) {
        LoginRecorder server;
        Connection connection("adoSource");
        connection.setConnectionString(sqlServerLogin(server.port(), c.user, c.password, c.database, c.host));
        try {
            connection.open();
            ADD_FAILURE() << c.message << ": must not open";
        } catch (const ConnectionError& error) {
            // The whole message is compared, so it names the field at fault and cannot carry the
            // refused value, which may be a password.
            EXPECT_EQ(std::string(error.what()), c.message);
        }
        EXPECT_FALSE(connection.connected());
        // contacted() also ends the recorder's wait, so a refused case does not sit out the five
        // seconds.
        EXPECT_FALSE(server.contacted()) << c.message;
    }
}

TEST(ConnectionOpen, UnknownProviderIsAConnectionErrorWithoutTheString) {
    Connection connection("adoSource");
    // The password is there to be searched for: the error has to name the problem without
    // repeating any of the string that holds it.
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

TEST(ConnectionOpen, ConnectTimeoutMustBeAPositiveWholeNumber) {
    // "1.5" and "15s" begin with a valid number and must still be refused, and 99999999999 does
    // not fit 32 bits. An empty value is refused too, whereas the logins above leave the key out
    // and go through.
    for (const char* timeout : {"abc", "0", "-5", "1.5", "15s", "", "99999999999"}) {
        Connection connection("adoSource");
        connection.setConnectionString(std::string("Provider=SQLOLEDB.1;User ID=sa;Password=pw;Data Source=h;"
                                                   "Connect Timeout=") +
                                       timeout);
        try {
            connection.open();
            ADD_FAILURE() << "Connect Timeout=" << timeout << " must not open";
        } catch (const ConnectionError& error) {
            // The exact text matters, because a failed attempt to reach host h would be a
            // ConnectionError as well.
            EXPECT_STREQ(error.what(), "invalid Connect Timeout") << timeout;
        }
    }
}

}  // namespace
}  // namespace kaven::data
