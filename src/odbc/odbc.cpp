// ODBC handles: RAII wrappers over unixODBC, wide-character conversions and diagnostics.
#include "odbc/odbc.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cstring>

#include "core/conversions.h"
#include "core/decimal_text.h"
#include "core/errors.h"

namespace kaven::data::odbc {
namespace {

// A call that succeeded with a warning passes here as well, so code that cares about truncated or
// clamped data looks at the return code again. SQL_NO_DATA does not pass: the fetch and read loops
// test for it first, and the loops over diagnostics end on it.
bool succeeded(SQLRETURN rc) { return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO; }

// SQL Server's own types as its drivers describe them (FreeTDS at TDS 7.3 and later): TIME and
// DATETIMEOFFSET, with up to seven digits of a second.
constexpr SQLSMALLINT kSqlServerTime = -154;
constexpr SQLSMALLINT kSqlServerDateTimeOffset = -155;

// How a result column is read: by its field type, or from the text the driver writes of it.
enum Reading : int {
    // The field type alone settles the C type asked of the driver. fetchBlocks binds columns of
    // this reading and declines a result that has any other; the readings below are handled one
    // field at a time in readValue.
    kByFieldType,
    kExactDecimal,          // more digits than a double or a 64-bit integer keeps
    kServerTime,            // "09:00:00.1234567"
    kServerDateTimeOffset,  // "2026-12-15 09:00:00.1234567 +08:00"
    kServerGuid,            // "6F9619FF-8B86-D011-B42D-00C04FC964FF"
};

// Expects a code point of at most 0x10FFFF that is no surrogate; fromWide, its caller, replaces
// stray surrogates first. U+20AC takes the three-byte branch: 0xE0 | 2, 0x80 | 0x02 and 0x80 |
// 0x2C give E2 82 AC.
void appendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// The values of the password keys of an ODBC connection string, and the string itself: texts
// that never appear in an error message.
std::vector<std::string> secretsOf(const std::string& connectionString) {
    // The whole string is a secret from the start, so it is covered even if no key is recognised
    // below.
    std::vector<std::string> secrets{connectionString};
    std::size_t at = 0;
    // Each turn reads one key and its value, with `at` on the first character of the key. The walk
    // ends when no '=' is left or when a value runs to the end of the string.
    while (at < connectionString.size()) {
        std::size_t eq = connectionString.find('=', at);
        if (eq == std::string::npos) break;
        std::string key = connectionString.substr(at, eq - at);
        // Blanks after a ';' belong to no key. For a key of nothing but blanks the search gives
        // npos, and erase then empties it.
        key.erase(0, key.find_first_not_of(" \t"));
        // Keys match whatever their case, so "Pwd" is found as PWD. The unsigned char parameter
        // keeps toupper defined for bytes above 0x7F.
        std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return std::toupper(c); });
        std::size_t valueStart = eq + 1;
        std::string value;
        std::string asWritten;  // a braced value as FreeTDS reads it: up to "};", nothing undoubled
        std::size_t end;
        // A braced value is kept in two readings, because drivers differ on where it ends. For
        // "{a}};b}" the reading up to "};" gives "a}", while the one that turns "}}" into "}"
        // gives "a};b". Both count as secrets.
        if (valueStart < connectionString.size() && connectionString[valueStart] == '{') {
            std::size_t close = connectionString.find("};", valueStart + 1);
            asWritten = connectionString.substr(
                valueStart + 1, close == std::string::npos ? std::string::npos : close - valueStart - 1);
            end = valueStart + 1;
            while (end < connectionString.size()) {
                if (connectionString[end] == '}') {
                    if (end + 1 < connectionString.size() && connectionString[end + 1] == '}') {
                        value += '}';
                        end += 2;
                        continue;
                    }
                    break;
                }
                value += connectionString[end++];
            }
            // The search for the next ';' starts at the closing brace, so a ';' inside the braces
            // does not split the value. Without a closing brace `end` is already the string's size
            // and the search gives npos, which ends the walk.
            end = connectionString.find(';', end);
        } else {
            end = connectionString.find(';', valueStart);
            value =
                connectionString.substr(valueStart, end == std::string::npos ? std::string::npos : end - valueStart);
        }
        // Containing the word is enough, so a longer key such as OLDPASSWORD counts too.
        if (key.find("PWD") != std::string::npos || key.find("PASSWORD") != std::string::npos) {
            // Empty texts stay out, since a search for one matches at every position. `asWritten`
            // is empty for a value without braces.
            for (const std::string* secret : {&value, &asWritten})
                if (!secret->empty()) secrets.push_back(*secret);
        }
        if (end == std::string::npos) break;
        at = end + 1;
    }
    // Longer secrets first so that a password inside the connection string goes with the string.
    std::sort(secrets.begin(), secrets.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
    return secrets;
}

}  // namespace

// Converts UTF-8 to UTF-16 units. A stray continuation byte or a sequence cut short becomes U+FFFD
// instead of an error, so the caller gets no sign that the input was damaged.
WideString toWide(std::string_view utf8) {
    WideString out;
    // No sequence gives more units than it has bytes: four bytes make a pair, shorter ones a
    // single unit.
    out.reserve(utf8.size());
    std::size_t i = 0;
    while (i < utf8.size()) {
        auto byte = static_cast<unsigned char>(utf8[i]);
        // The replacement character stands unless the byte matches one of the lead patterns below.
        char32_t cp = 0xFFFD;
        std::size_t extra = 0;
        if (byte < 0x80) {
            cp = byte;
        } else if ((byte & 0xE0) == 0xC0) {
            cp = byte & 0x1F;
            extra = 1;
        } else if ((byte & 0xF0) == 0xE0) {
            cp = byte & 0x0F;
            extra = 2;
        } else if ((byte & 0xF8) == 0xF0) {
            cp = byte & 0x07;
            extra = 3;
        }
        ++i;
        if (byte >= 0x80 && extra == 0) cp = 0xFFFD;
        // Each continuation byte adds six bits: C3 A9 gives (0x03 << 6) | 0x29 = 0xE9. A byte that
        // does not continue the sequence is left unread and starts the next character, so C3 41
        // gives U+FFFD followed by "A".
        for (std::size_t k = 0; k < extra; ++k, ++i) {
            if (i >= utf8.size() || (static_cast<unsigned char>(utf8[i]) & 0xC0) != 0x80) {
                cp = 0xFFFD;
                break;
            }
            cp = (cp << 6) | (static_cast<unsigned char>(utf8[i]) & 0x3F);
        }
        // Beyond 0xFFFF a character takes two units. U+1F600 less 0x10000 is 0xF600: its upper ten
        // bits, 0x3D, give D83D and its lower ten, 0x200, give DE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out += static_cast<SQLWCHAR>(0xD800 + (cp >> 10));
            out += static_cast<SQLWCHAR>(0xDC00 + (cp & 0x3FF));
        } else {
            out += static_cast<SQLWCHAR>(cp);
        }
    }
    return out;
}

// `length` counts units, not bytes, and no terminating zero is needed or looked for; a zero within
// the length is converted like any other character.
std::string fromWide(const SQLWCHAR* text, std::size_t length) {
    std::string out;
    out.reserve(length);
    for (std::size_t i = 0; i < length; ++i) {
        char32_t cp = text[i];
        // The second unit is looked at only when it lies within `length`. D83D DE00 gives 0x10000
        // + (0x3D << 10) + 0x200 = 0x1F600, and the extra step of `i` keeps the second half from
        // being read again.
        if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < length && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp < 0xE000) {
            // Half a pair has no valid UTF-8 form, so it becomes U+FFFD.
            cp = 0xFFFD;
        }
        appendUtf8(out, cp);
    }
    return out;
}

// Writes a value so that a ';' or '=' in it does not end it in a connection string: "a}b" becomes
// "{a}}b}". secretsOf undoes this doubling when it reads a braced value.
std::string bracedValue(std::string_view value) {
    std::string out = "{";
    for (char c : value) {
        out += c;
        if (c == '}') out += '}';
    }
    return out + "}";
}

// The parent handle has to outlive this one, as ODBC builds connections on an environment and
// statements on a connection. A constructor that throws gets no destructor call, so a failed
// allocation frees nothing.
Handle::Handle(SQLSMALLINT type, SQLHANDLE parent) : type_(type) {
    if (!succeeded(SQLAllocHandle(type, parent, &handle_))) {
        handle_ = SQL_NULL_HANDLE;
        throw DataError("cannot allocate an ODBC handle");
    }
}

Handle::~Handle() { reset(); }

// The source is left null, so that exactly one of the two objects frees the handle.
Handle::Handle(Handle&& other) noexcept : type_(other.type_), handle_(other.handle_) {
    other.handle_ = SQL_NULL_HANDLE;
}

// The handle held so far is freed before the new one is taken. Without the test for
// self-assignment, reset would free the very handle that is to be kept.
Handle& Handle::operator=(Handle&& other) noexcept {
    if (this != &other) {
        reset();
        type_ = other.type_;
        handle_ = other.handle_;
        other.handle_ = SQL_NULL_HANDLE;
    }
    return *this;
}

// Setting the handle to null makes a second call harmless, so the destructor can run after a move
// or an earlier reset.
void Handle::reset() {
    if (handle_ != SQL_NULL_HANDLE) SQLFreeHandle(type_, handle_);
    handle_ = SQL_NULL_HANDLE;
}

// Joins up to eight diagnostic records as "[state] message", parted by "; ". Call it before any
// other ODBC call on the handle, since such a call replaces the records; reading them leaves them
// in place, so they can be read several times.
std::string diagnostics(SQLSMALLINT type, SQLHANDLE handle, const std::vector<std::string>& secrets) {
    std::string text;
    for (SQLSMALLINT record = 1;; ++record) {
        SQLWCHAR state[6] = {};
        SQLINTEGER nativeError = 0;
        SQLWCHAR message[1024] = {};
        SQLSMALLINT length = 0;
        SQLRETURN rc = SQLGetDiagRecW(type, handle, record, state, &nativeError, message,
                                      static_cast<SQLSMALLINT>(std::size(message)), &length);
        if (!succeeded(rc)) break;
        if (!text.empty()) text += "; ";
        // The driver reports the message's full length even when it cut the message to fit. The
        // length is therefore held between 0 and 1023, the buffer less its terminating zero,
        // before it is used to read.
        std::size_t messageLength =
            std::min<std::size_t>(static_cast<std::size_t>(std::max<SQLSMALLINT>(length, 0)), std::size(message) - 1);
        text += "[" + fromWide(state, 5) + "] " + fromWide(message, messageLength);
        if (record >= 8) break;
    }
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    // Secrets are taken out of the joined text, so all the records are covered in one pass.
    text = withoutQuotedSecrets(std::move(text), secrets);
    return text.empty() ? "no diagnostic from the driver" : text;
}

// With no room given for a message the driver may answer with a truncation warning, which still
// counts as success. Without any record the result is an empty string.
std::string firstSqlState(SQLSMALLINT type, SQLHANDLE handle) {
    SQLWCHAR state[6] = {};
    SQLINTEGER nativeError = 0;
    SQLSMALLINT length = 0;
    if (!succeeded(SQLGetDiagRecW(type, handle, 1, state, &nativeError, nullptr, 0, &length))) return {};
    return fromWide(state, 5);
}

// Collects the numbers of up to eight records, in the driver's order. One failed login can leave
// several records, and connectStageOf looks through them all.
std::vector<long> nativeErrors(SQLSMALLINT type, SQLHANDLE handle) {
    std::vector<long> numbers;
    for (SQLSMALLINT record = 1; record <= 8; ++record) {
        SQLWCHAR state[6] = {};
        SQLINTEGER nativeError = 0;
        SQLSMALLINT length = 0;
        if (!succeeded(SQLGetDiagRecW(type, handle, record, state, &nativeError, nullptr, 0, &length))) break;
        numbers.push_back(static_cast<long>(nativeError));
    }
    return numbers;
}

// The order of the tests decides, not the order of the records: {20002, 18456} is LoginRefused
// although 20002 comes first, and {20002, 20009} is NoAnswer. An empty list or one without a known
// number gives Unknown.
ConnectStage connectStageOf(const std::vector<long>& nativeErrors) {
    auto has = [&](long number) {
        return std::find(nativeErrors.begin(), nativeErrors.end(), number) != nativeErrors.end();
    };
    // The server's own refusal says the most; a login that could not be made says the server was reached.
    if (has(18456) || has(18452)) return ConnectStage::LoginRefused;
    if (has(20013)) return ConnectStage::HostNotFound;
    if (has(20009) || has(20003)) return ConnectStage::NoAnswer;
    if (has(20002)) return ConnectStage::LoginFailed;
    return ConnectStage::Unknown;
}

// The secrets are gathered before anything can fail, because failToConnect needs them to clean the
// driver's message.
Session::Session(const std::string& connectionString, int loginTimeoutSeconds) : secrets_(secretsOf(connectionString)) {
    prepare(loginTimeoutSeconds);
    WideString wide = toWide(connectionString);
    // The driver writes the completed connection string here. Nothing reads it, and a string too
    // long for the buffer comes back as a warning, which counts as success.
    SQLWCHAR completed[1024];
    SQLSMALLINT completedLength = 0;
    // SQL_DRIVER_NOPROMPT makes missing login details an error instead of a dialog that would wait
    // for somebody to answer.
    SQLRETURN rc =
        SQLDriverConnectW(connection_.get(), nullptr, wide.data(), static_cast<SQLSMALLINT>(wide.size()), completed,
                          static_cast<SQLSMALLINT>(std::size(completed)), &completedLength, SQL_DRIVER_NOPROMPT);
    if (!succeeded(rc)) failToConnect();
    // Set after the connection stands; the destructor relies on it to know whether there is
    // anything to roll back and disconnect.
    connected_ = true;
}

Session::Session(const DataSourceLogin& login, int loginTimeoutSeconds) {
    // Here the password comes on its own, so there is no connection string to search. An empty one
    // is no secret to look for.
    if (!login.password.empty()) secrets_.push_back(login.password);
    prepare(loginTimeoutSeconds);
    WideString dataSource = toWide(login.dataSource);
    WideString user = toWide(login.user);
    WideString password = toWide(login.password);
    // The lengths are passed as counts of characters, as the wide ODBC calls expect, not as bytes.
    SQLRETURN rc =
        SQLConnectW(connection_.get(), dataSource.data(), static_cast<SQLSMALLINT>(dataSource.size()), user.data(),
                    static_cast<SQLSMALLINT>(user.size()), password.data(), static_cast<SQLSMALLINT>(password.size()));
    if (!succeeded(rc)) failToConnect();
    connected_ = true;
}

// Throws on every path and reads the connection's diagnostics, so it must come straight after the
// failed connect. The kind is worked out before the throw because `state` is moved away there and
// the order in which arguments are evaluated is not fixed.
void Session::failToConnect() const {
    std::string state = firstSqlState(SQL_HANDLE_DBC, connection_.get());
    const ErrorKind kind = errorKindOf(state);
    throw ConnectionError("cannot connect: " + diagnostics(SQL_HANDLE_DBC, connection_.get(), secrets_), kind,
                          std::move(state), connectStageOf(nativeErrors(SQL_HANDLE_DBC, connection_.get())));
}

void Session::prepare(int loginTimeoutSeconds) {
    // The order is ODBC's own: the version has to be chosen on the environment before a connection
    // can be allocated from it.
    environment_ = Handle(SQL_HANDLE_ENV, SQL_NULL_HANDLE);
    if (!succeeded(SQLSetEnvAttr(environment_.get(), SQL_ATTR_ODBC_VERSION,
                                 reinterpret_cast<SQLPOINTER>(static_cast<std::intptr_t>(SQL_OV_ODBC3)), 0)))
        throw ConnectionError("cannot select ODBC version 3");
    connection_ = Handle(SQL_HANDLE_DBC, environment_.get());
    // Only the login is bounded: a connection timeout would also cut off a long select of a source.
    auto timeout = reinterpret_cast<SQLPOINTER>(static_cast<std::intptr_t>(std::max(loginTimeoutSeconds, 1)));
    // Has to be set before connecting. A timeout of 0 would mean waiting without limit in ODBC,
    // hence the floor of one second: 0 and -5 both become 1.
    SQLSetConnectAttr(connection_.get(), SQL_ATTR_LOGIN_TIMEOUT, timeout, 0);
}

// Uncommitted work is rolled back first, because ODBC refuses to disconnect while a transaction is
// open. SQLDisconnect also frees the connection's statement handles, so each Statement has to be
// destroyed before its Session. Return codes are passed over, as a destructor has nobody to report
// to.
Session::~Session() {
    if (connected_) {
        SQLEndTran(SQL_HANDLE_DBC, connection_.get(), SQL_ROLLBACK);
        SQLDisconnect(connection_.get());
    }
}

// With autocommit off, work stays open until commit or rollback. Switching it back on commits
// whatever is open at that moment, as ODBC lays down.
void Session::setAutocommit(bool on) {
    // ODBC takes a whole-number attribute in the pointer argument itself, not through an address.
    auto value = reinterpret_cast<SQLPOINTER>(static_cast<std::intptr_t>(on ? SQL_AUTOCOMMIT_ON : SQL_AUTOCOMMIT_OFF));
    if (!succeeded(SQLSetConnectAttr(connection_.get(), SQL_ATTR_AUTOCOMMIT, value, SQL_IS_UINTEGER)))
        fail("cannot switch autocommit", SQL_HANDLE_DBC, connection_.get());
}

// The driver is asked once and the answer kept, a failed question counting as no. Both abilities
// are needed by fetchBlocks: SQL_GD_BLOCK lets SQLGetData read from a chosen row of a block, and
// SQL_GD_BOUND lets it read a column that is already bound.
bool Session::readsBoundBlocks() const {
    if (!readsBoundBlocks_) {
        SQLUINTEGER extensions = 0;
        const bool known =
            succeeded(SQLGetInfo(connection_.get(), SQL_GETDATA_EXTENSIONS, &extensions, sizeof extensions, nullptr));
        readsBoundBlocks_ = known && (extensions & SQL_GD_BLOCK) != 0 && (extensions & SQL_GD_BOUND) != 0;
    }
    return *readsBoundBlocks_;
}

// Ends the transaction of the whole connection, so it covers the work of every statement run on
// it, not just the last.
void Session::commit() {
    if (!succeeded(SQLEndTran(SQL_HANDLE_DBC, connection_.get(), SQL_COMMIT)))
        fail("commit failed", SQL_HANDLE_DBC, connection_.get());
}

// Reports a failure, unlike the rollback in the destructor.
void Session::rollback() {
    if (!succeeded(SQLEndTran(SQL_HANDLE_DBC, connection_.get(), SQL_ROLLBACK)))
        fail("rollback failed", SQL_HANDLE_DBC, connection_.get());
}

// Throws on every path. Call it right after the failing ODBC call and with the handle that failed,
// as the next call on that handle replaces its diagnostics. The kind is taken from `state` before
// that is moved into the exception.
void Session::fail(const std::string& action, SQLSMALLINT type, SQLHANDLE handle) const {
    std::string state = firstSqlState(type, handle);
    const ErrorKind kind = errorKindOf(state);
    throw DataError(action + ": " + describe(type, handle), kind, std::move(state));
}

// For failures after the server has carried out the statement. Any kind but Lost is turned into
// Broken, so that a caller does not take the error for one where the statement had no effect. The
// message says so as well.
void Session::failAfterRun(const std::string& action, SQLHANDLE statement) const {
    std::string state = firstSqlState(SQL_HANDLE_STMT, statement);
    const ErrorKind kind = errorKindOf(state) == ErrorKind::Lost ? ErrorKind::Lost : ErrorKind::Broken;
    throw DataError(fmt::format("the statement ran, but {}: {}", action, describe(SQL_HANDLE_STMT, statement)), kind,
                    std::move(state));
}

// --- Statement ------------------------------------------------------------------------------

Statement::Statement(const Session& session) : session_(session), statement_(SQL_HANDLE_STMT, session.handle()) {}

// SQLBindParameter stores addresses and the driver reads the values when the statement is
// executed. Each value is therefore copied into a slot of `bound_`, which has to stay untouched
// until then.
void Statement::bind(const std::vector<Value>& params) {
    bound_.clear();
    bound_.resize(params.size());  // never resized again: the driver keeps pointers into it
    for (std::size_t i = 0; i < params.size(); ++i) {
        // An exact decimal travels as its digits so that no digit is lost on the way.
        const Value exactDigits = params[i].isExactDecimal() ? Value::text(params[i].rawText()) : Value();
        // Digits kept as text go through the Text case below, and the database turns them into the
        // parameter's type. `exactDigits` lives for this turn of the loop, which is enough because
        // the slot takes its own copy.
        const Value& value = params[i].isExactDecimal() ? exactDigits : params[i];
        Bound& slot = bound_[i];
        // ODBC counts parameters from 1.
        auto number = static_cast<SQLUSMALLINT>(i + 1);
        SQLSMALLINT cType = SQL_C_WCHAR;
        SQLSMALLINT sqlType = SQL_WVARCHAR;
        SQLULEN columnSize = 0;
        SQLSMALLINT digits = 0;
        SQLPOINTER data = nullptr;
        SQLLEN bufferLength = 0;
        switch (value.kind()) {
            case Value::Kind::Null:
                // The indicator alone makes the value NULL. A type and a size above 0 are still
                // required, so a wide text of one character stands in.
                slot.indicator = SQL_NULL_DATA;
                cType = SQL_C_WCHAR;
                sqlType = SQL_WVARCHAR;
                columnSize = 1;
                data = slot.text.data();
                break;
            case Value::Kind::Text:
                // The driver would end the text at a NUL and store the rest silently cut off.
                if (value.rawText().find('\0') != std::string::npos)
                    throw DataError("parameter " + std::to_string(i + 1) +
                                    ": a text holding a NUL character cannot be stored");
                slot.text = toWide(value.rawText());
                // The indicator is in bytes while the column size is in characters: with two-byte
                // units "abc" has 6 and 3. An empty text has 0 and 1, and so stays an empty text
                // and does not become NULL.
                slot.indicator = static_cast<SQLLEN>(slot.text.size() * sizeof(SQLWCHAR));
                columnSize = std::max<SQLULEN>(slot.text.size(), 1);
                data = slot.text.data();
                bufferLength = slot.indicator;
                break;
            case Value::Kind::Integer:
                slot.integer = value.rawInteger();
                cType = SQL_C_SBIGINT;
                sqlType = SQL_BIGINT;
                // The largest 64-bit integer, 9223372036854775807, has 19 digits.
                columnSize = 19;
                data = &slot.integer;
                break;
            case Value::Kind::Float:
                slot.real = value.rawFloat();
                cType = SQL_C_DOUBLE;
                sqlType = SQL_DOUBLE;
                columnSize = 15;
                data = &slot.real;
                break;
            case Value::Kind::Boolean:
                slot.bit = value.rawBoolean() ? 1 : 0;
                cType = SQL_C_BIT;
                sqlType = SQL_BIT;
                columnSize = 1;
                data = &slot.bit;
                break;
            case Value::Kind::DateTime:
            case Value::Kind::Date:
            case Value::Kind::Time: {
                // Dates and times of day travel as full timestamps too, with whatever date or time
                // part their value holds.
                auto p = value.rawDateTime().parts();
                slot.timestamp.year = static_cast<SQLSMALLINT>(p.year);
                slot.timestamp.month = static_cast<SQLUSMALLINT>(p.month);
                slot.timestamp.day = static_cast<SQLUSMALLINT>(p.day);
                slot.timestamp.hour = static_cast<SQLUSMALLINT>(p.hour);
                slot.timestamp.minute = static_cast<SQLUSMALLINT>(p.minute);
                slot.timestamp.second = static_cast<SQLUSMALLINT>(p.second);
                // ODBC counts the fraction in billionths of a second: 250 milliseconds become
                // 250,000,000.
                slot.timestamp.fraction = static_cast<SQLUINTEGER>(p.millisecond) * 1'000'000u;
                cType = SQL_C_TYPE_TIMESTAMP;
                sqlType = SQL_TYPE_TIMESTAMP;
                // The length of "yyyy-mm-dd hh:mm:ss.fff" is 23, and `digits` gives the three
                // places after the point.
                columnSize = 23;
                digits = 3;
                data = &slot.timestamp;
                break;
            }
            case Value::Kind::Binary:
                // The length goes in the indicator, so zero bytes inside the data are kept, unlike
                // in a text.
                slot.bytes = value.rawText();
                slot.indicator = static_cast<SQLLEN>(slot.bytes.size());
                cType = SQL_C_BINARY;
                sqlType = SQL_VARBINARY;
                columnSize = std::max<SQLULEN>(slot.bytes.size(), 1);
                data = slot.bytes.data();
                bufferLength = slot.indicator;
                break;
        }
        // Numbers, booleans and timestamps have a fixed size, so the driver takes no length from
        // the indicator; it just must not read as NULL.
        if (value.kind() != Value::Kind::Null && value.kind() != Value::Kind::Text &&
            value.kind() != Value::Kind::Binary)
            slot.indicator = 0;
        SQLRETURN rc = SQLBindParameter(statement_.get(), number, SQL_PARAM_INPUT, cType, sqlType, columnSize, digits,
                                        data, bufferLength, &slot.indicator);
        if (!succeeded(rc))
            session_.fail("cannot bind parameter " + std::to_string(i + 1), SQL_HANDLE_STMT, statement_.get());
    }
}

// The calls belong in the order execute, hasResult, resultColumns, fetchAll. An open cursor is
// closed first, since ODBC refuses to run a statement over one. The old parameters are dropped
// before bind clears the slots they point into.
void Statement::execute(const std::string& sql, const std::vector<Value>& params) {
    SQLFreeStmt(statement_.get(), SQL_CLOSE);
    SQLFreeStmt(statement_.get(), SQL_RESET_PARAMS);
    // These describe the previous result. While they are empty fetchBlocks declines and readValue
    // goes by the field type, so an old column's reading is not applied to a new result.
    readings_.clear();
    sizes_.clear();
    bind(params);
    WideString wide = toWide(sql);
    SQLRETURN rc;
    {
        // While it runs, the session's cancel token can interrupt it (a wait on a lock, a slow server).
        const CancelToken::Session::Running running(session_.cancelRegistration(), statement_.get());
        rc = SQLExecDirectW(statement_.get(), wide.data(), static_cast<SQLINTEGER>(wide.size()));
    }
    // SQL_NO_DATA is how ODBC 3 reports an UPDATE or DELETE that matched no rows, which is no
    // failure.
    if (!succeeded(rc) && rc != SQL_NO_DATA) session_.fail("statement failed", SQL_HANDLE_STMT, statement_.get());
}

// A statement such as an UPDATE has no result columns and gives false; a query without rows still
// gives true.
bool Statement::hasResult() {
    SQLSMALLINT count = 0;
    if (!succeeded(SQLNumResultCols(statement_.get(), &count)))
        session_.failAfterRun("its result could not be read", statement_.get());
    return count > 0;
}

// Besides returning the columns it fills `readings_` and `sizes_`, one entry per column in the
// same order. fetchBlocks and readValue depend on them, so this has to run after execute and
// before the rows are fetched.
std::vector<Column> Statement::resultColumns() {
    SQLSMALLINT count = 0;
    if (!succeeded(SQLNumResultCols(statement_.get(), &count)))
        session_.failAfterRun("its result columns could not be read", statement_.get());
    std::vector<Column> columns;
    readings_.clear();
    sizes_.clear();
    for (SQLUSMALLINT i = 1; i <= static_cast<SQLUSMALLINT>(count); ++i) {
        SQLWCHAR name[512] = {};
        SQLSMALLINT nameLength = 0, sqlType = 0, digits = 0, nullable = 0;
        SQLULEN size = 0;
        if (!succeeded(SQLDescribeColW(statement_.get(), i, name, static_cast<SQLSMALLINT>(std::size(name)),
                                       &nameLength, &sqlType, &size, &digits, &nullable)))
            session_.fail("cannot describe a result column", SQL_HANDLE_STMT, statement_.get());
        Column column;
        // The driver reports the full length of the name even when it cut it, so the length is
        // held to the 511 characters the buffer can have.
        column.name = fromWide(name, std::min<std::size_t>(static_cast<std::size_t>(nameLength), std::size(name) - 1));
        Reading reading = kByFieldType;
        switch (sqlType) {
            case SQL_INTEGER:
            case SQL_SMALLINT:
            case SQL_TINYINT:
            case SQL_BIGINT:
                column.type = FieldType::Integer;
                break;
            case SQL_NUMERIC:
            case SQL_DECIMAL:
                // More than 18 digits (SQL Server's MONEY has 19) fit neither a 64-bit integer nor a
                // double: such numbers are exact decimals, as the Access reader gives its Currency
                // and Decimal fields, every digit kept.
                if (size > 18) {
                    column.type = FieldType::Float;
                    reading = kExactDecimal;
                } else {
                    // `size` is the number of digits and `digits` those after the point.
                    // DECIMAL(18,0) is read as Integer and DECIMAL(10,2) as Float, while
                    // DECIMAL(19,0) has gone to the exact branch above even though it has no
                    // fraction.
                    column.type = digits == 0 ? FieldType::Integer : FieldType::Float;
                }
                break;
            case SQL_REAL:
            case SQL_FLOAT:
            case SQL_DOUBLE:
                column.type = FieldType::Float;
                break;
            case SQL_BIT:
                column.type = FieldType::Boolean;
                break;
            // ODBC 2 and ODBC 3 number the date and time types differently, and a driver may
            // report either.
            case SQL_TYPE_DATE:
            case SQL_DATE:
                column.type = FieldType::Date;
                break;
            case SQL_TYPE_TIMESTAMP:
            case SQL_TIMESTAMP:
                column.type = FieldType::DateTime;
                break;
            case SQL_TYPE_TIME:
            case SQL_TIME:
                column.type = FieldType::Time;
                break;
            case kSqlServerTime:
                // A time of day on the zero date, as an Access date-time field holds a bare time.
                column.type = FieldType::DateTime;
                reading = kServerTime;
                break;
            case kSqlServerDateTimeOffset:
                column.type = FieldType::DateTime;
                reading = kServerDateTimeOffset;
                break;
            case SQL_BINARY:
            case SQL_VARBINARY:
            case SQL_LONGVARBINARY:
                column.type = FieldType::Binary;
                break;
            // Types not listed are asked for as characters, which a driver can give for nearly
            // everything. The type's name, looked up below, may still change how the column is
            // read.
            default:
                column.type = FieldType::Text;
                break;
        }
        if (column.type == FieldType::Text) {
            // A driver that hands booleans over as characters (psqlODBC's BoolsAsChar) still names
            // the column's type; such a column reads as a boolean. SQL Server's uniqueidentifier
            // (not PostgreSQL's uuid, which keeps its own spelling) reads as Access shows an id.
            SQLWCHAR typeName[64] = {};
            SQLSMALLINT typeNameLength = 0;
            if (succeeded(SQLColAttributeW(statement_.get(), i, SQL_DESC_TYPE_NAME, typeName, sizeof(typeName),
                                           &typeNameLength, nullptr))) {
                // This length comes in bytes, unlike the column name's above: "uniqueidentifier"
                // gives 32 with two-byte units, or 16 characters.
                std::string type = fromWide(
                    typeName, std::min<std::size_t>(static_cast<std::size_t>(typeNameLength) / sizeof(SQLWCHAR),
                                                    std::size(typeName) - 1));
                // The values still arrive as characters; textValue turns them into booleans.
                if (type == "bool" || type == "boolean") column.type = FieldType::Boolean;
                if (sqlType == SQL_GUID && type == "uniqueidentifier") reading = kServerGuid;
            }
        }
        // The three lists grow together, so entry i of each describes the same column.
        columns.push_back(std::move(column));
        readings_.push_back(reading);
        sizes_.push_back(size);
    }
    return columns;
}

namespace {

// A date, time or date and time as the driver filled it in; a time stands on the zero date.
Value timestampValue(SQL_TIMESTAMP_STRUCT ts, FieldType type) {
    // A driver that turns a bare time into a timestamp fills in the current date. Putting
    // 1899-12-30 in its place makes equal times compare as equal whatever day they are read.
    if (type == FieldType::Time) {
        ts.year = 1899;
        ts.month = 12;
        ts.day = 30;
    }
    // Digits beyond the millisecond are cut off, not rounded: a fraction of 123,987,000 gives 123.
    DateTime dt = DateTime::fromParts(ts.year, ts.month, ts.day, ts.hour, ts.minute, ts.second,
                                      static_cast<int>(ts.fraction / 1'000'000u));
    if (type == FieldType::Date) return Value::date(dt);
    if (type == FieldType::Time) return Value::time(dt);
    return Value::dateTime(dt);
}

// A text as read, or a boolean the driver handed over as characters.
Value textValue(std::string text, FieldType type) {
    if (type == FieldType::Boolean) {
        // PostgreSQL spells its booleans "t"/"f" (psqlODBC passes "1"/"0"); other drivers may say more.
        for (std::string_view word : {"t", "y", "yes", "on"})
            if (sameTextIgnoringCase(text, word)) return Value::boolean(true);
        // A text that parseTruthValue does not know becomes false, not an error.
        return Value::boolean(parseTruthValue(text).value_or(false));
    }
    return Value::text(std::move(text));
}

}  // namespace

// Reads one field of the row the cursor stands on. `column` counts from 1, and `described` has to
// be that same column as resultColumns gave it. fetchAll calls it for every field of a row;
// fetchBlocks calls it for a text that did not fit, after moving the cursor to its row.
Value Statement::readValue(SQLUSMALLINT column, const Column& described) {
    const FieldType type = described.type;
    SQLHSTMT stmt = statement_.get();
    SQLLEN indicator = 0;
    // Other warnings pass, and they must: a field read in pieces reports a truncation for each
    // piece but the last, which the loops below take as the sign to go on.
    auto check = [&](SQLRETURN rc) {
        if (!succeeded(rc)) session_.fail("cannot read a field", SQL_HANDLE_STMT, stmt);
        // A number the driver had to clamp to fit is not read as if it were the stored one.
        if (rc == SQL_SUCCESS_WITH_INFO && firstSqlState(SQL_HANDLE_STMT, stmt) == "22003")
            session_.fail("cannot read a field", SQL_HANDLE_STMT, stmt);
    };
    // Without a stored reading for the column the field type decides.
    const int reading = column <= readings_.size() ? readings_[column - 1] : kByFieldType;
    if (reading != kByFieldType) {
        // Read from the text the driver writes of them ("1234.5600", "09:00:00.1234567",
        // "2026-12-15 09:00:00.1234567 +08:00", "6F9619FF-8B86-D011-B42D-00C04FC964FF"): a decimal's
        // text keeps every digit, a time's every digit of its second and its offset as written.
        char text[96];
        check(SQLGetData(stmt, column, SQL_C_CHAR, text, sizeof text, &indicator));
        if (indicator == SQL_NULL_DATA) return Value();
        const std::string_view read(text, std::strlen(text));
        // Builds the error but leaves the throwing to the caller, so that each branch visibly ends
        // there.
        auto refuse = [&]() -> DataError {
            return DataError(fmt::format("cannot read field '{}': the driver gave '{}'", described.name, read));
        };
        if (reading == kExactDecimal) {
            // A text that is no decimal number is refused, not passed on as a text or a zero.
            if (auto digits = canonicalDecimalText(trim(read))) return Value::decimal(*digits);
            throw refuse();
        }
        if (reading == kServerGuid) {
            // As the Access reader shows a replication id: in braces, in capitals.
            std::string guid = "{" + trim(read) + "}";
            std::transform(guid.begin(), guid.end(), guid.begin(), [](unsigned char c) { return std::toupper(c); });
            return Value::text(std::move(guid));
        }
        // A time on the zero date; a date and time with an offset as written at their offset from
        // UTC: the clock time the source shows. The same reading takes these types' texts from an
        // older server, which sends them as texts.
        std::string written = trim(read);
        // A time's text holds no date; a date and time's holds one, whose year FreeTDS writes
        // without leading zeros ("1-01-01 00:00:00.0000000 +00:00").
        const std::size_t yearDigits = written.find(kDateSeparator);
        // The position of the first separator is the number of digits in the year. For "1-01-01
        // 00:00:00.0000000 +00:00" it is 1, so three zeros go in front and the year reads "0001".
        const bool dateWritten = yearDigits != std::string::npos;
        if (dateWritten && yearDigits < 4) written.insert(0, 4 - yearDigits, '0');
        // A date has to be there for a date and time with an offset and must be missing for a bare
        // time. A text of the wrong shape is refused like one that cannot be parsed.
        if (dateWritten == (reading == kServerDateTimeOffset))
            if (auto dateTime = parseServerDateTime(written)) return Value::dateTime(*dateTime);
        throw refuse();
    }
    switch (type) {
        case FieldType::Integer: {
            std::int64_t number = 0;
            check(SQLGetData(stmt, column, SQL_C_SBIGINT, &number, sizeof number, &indicator));
            // A NULL leaves `number` at 0, so the indicator is what tells it from a stored zero.
            return indicator == SQL_NULL_DATA ? Value() : Value::integer(number);
        }
        case FieldType::Float: {
            double number = 0;
            check(SQLGetData(stmt, column, SQL_C_DOUBLE, &number, sizeof number, &indicator));
            return indicator == SQL_NULL_DATA ? Value() : Value::real(number);
        }
        case FieldType::DateTime:
        case FieldType::Date:
        case FieldType::Time: {
            SQL_TIMESTAMP_STRUCT ts{};
            check(SQLGetData(stmt, column, SQL_C_TYPE_TIMESTAMP, &ts, sizeof ts, &indicator));
            if (indicator == SQL_NULL_DATA) return Value();
            return timestampValue(ts, type);
        }
        case FieldType::Binary: {
            std::string bytes;
            char chunk[8192];
            // Each call gives the next piece, and the indicator says how many bytes were left
            // before it. For 20,000 bytes it reads 20000, 11808 and 3616, and the pieces taken are
            // 8192, 8192 and 3616.
            for (;;) {
                SQLRETURN rc = SQLGetData(stmt, column, SQL_C_BINARY, chunk, sizeof chunk, &indicator);
                if (rc == SQL_NO_DATA) break;
                check(rc);
                if (indicator == SQL_NULL_DATA) return Value();
                std::size_t got = (indicator == SQL_NO_TOTAL || indicator > static_cast<SQLLEN>(sizeof chunk))
                                      ? sizeof chunk
                                      : static_cast<std::size_t>(indicator);
                bytes.append(chunk, got);
                // Plain success marks the last piece. Empty data ends here on the first turn,
                // giving an empty binary value and not a NULL.
                if (rc == SQL_SUCCESS) break;
            }
            return Value::binary(std::move(bytes));
        }
        case FieldType::Text:
        case FieldType::Boolean:
            break;
    }
    // Texts (and booleans handed over as characters): read in pieces until the driver has given all.
    if (buffer_.size() < 2048) buffer_.resize(2048);
    WideString wide;
    for (;;) {
        SQLRETURN rc = SQLGetData(stmt, column, SQL_C_WCHAR, buffer_.data(),
                                  static_cast<SQLLEN>(buffer_.size() * sizeof(SQLWCHAR)), &indicator);
        if (rc == SQL_NO_DATA) break;
        check(rc);
        if (indicator == SQL_NULL_DATA) return Value();
        std::size_t capacity = buffer_.size() - 1;  // room for the terminating zero
        // The indicator is in bytes and counts everything still to come. For 3000 characters with
        // a buffer of 2048 units the first piece takes 2047, one unit going to the terminating
        // zero, and the second takes the other 953.
        std::size_t got =
            (indicator == SQL_NO_TOTAL || static_cast<std::size_t>(indicator) / sizeof(SQLWCHAR) > capacity)
                ? capacity
                : static_cast<std::size_t>(indicator) / sizeof(SQLWCHAR);
        // The pieces are joined before decoding so a surrogate pair split between two stays whole.
        wide.append(buffer_.data(), got);
        if (rc == SQL_SUCCESS) break;
    }
    return textValue(fromWide(wide.data(), wide.size()), type);
}

namespace {

// Whether any diagnostic of the statement's last call has this SQLSTATE.
bool hasSqlState(SQLHSTMT stmt, std::string_view wanted) {
    // After a block fetch the warnings of several rows may stand in the list, so the wanted state
    // need not be in the first record. Sixteen records at most are looked at.
    for (SQLSMALLINT record = 1; record <= 16; ++record) {
        SQLWCHAR state[6] = {};
        SQLINTEGER nativeError = 0;
        SQLSMALLINT length = 0;
        if (!succeeded(SQLGetDiagRecW(SQL_HANDLE_STMT, stmt, record, state, &nativeError, nullptr, 0, &length)))
            return false;
        if (fromWide(state, 5) == wanted) return true;
    }
    return false;
}

// The characters of a text a block holds room for at most.
constexpr SQLULEN kBlockTextCharacters = 256;
// About the most memory one block of rows takes.
constexpr std::size_t kBlockBytes = 2u << 20;

}  // namespace

// Gives nothing back when the result does not suit block reading. All those exits come before the
// first change to the statement and before any row is fetched, so fetchAll can go on row by row
// from the start. Once fetching has begun, a failure throws.
std::optional<std::vector<Row>> Statement::fetchBlocks(const std::vector<Column>& columns) {
    // A column bound to an array of values of its C type.
    struct BoundColumn {
        SQLSMALLINT cType = SQL_C_SBIGINT;
        SQLLEN width = 0;  // bytes per row
        // Left unfilled: the driver writes each row it fetches, and most results are smaller than a block.
        std::unique_ptr<unsigned char[]> values;
        std::unique_ptr<SQLLEN[]> indicators;
    };
    const std::size_t width = columns.size();
    // Sizes that do not match mean that resultColumns has not described this result, so there is
    // nothing to size the buffers by.
    if (width == 0 || readings_.size() != width || sizes_.size() != width) return std::nullopt;
    std::vector<BoundColumn> bound(width);
    std::size_t rowBytes = 0;
    for (std::size_t c = 0; c < width; ++c) {
        // A reading from the driver's text needs the checks in readValue, so one such column sends
        // the whole result there.
        if (readings_[c] != kByFieldType) return std::nullopt;
        BoundColumn& b = bound[c];
        switch (columns[c].type) {
            case FieldType::Integer:
                b.cType = SQL_C_SBIGINT;
                b.width = sizeof(std::int64_t);
                break;
            case FieldType::Float:
                b.cType = SQL_C_DOUBLE;
                b.width = sizeof(double);
                break;
            case FieldType::Date:
            case FieldType::Time:
            case FieldType::DateTime:
                b.cType = SQL_C_TYPE_TIMESTAMP;
                b.width = sizeof(SQL_TIMESTAMP_STRUCT);
                break;
            case FieldType::Text:
            case FieldType::Boolean:
                // Room for the characters the column declares (two UTF-16 units each), up to a
                // bound: a longer text is read from its row after the block came.
                b.cType = SQL_C_WCHAR;
                // A column of 10 characters gets 10 * 2 + 1 = 21 units, the last for the
                // terminating zero. An undeclared size of 0 counts as 256 characters, which is
                // also the ceiling, and gives 513 units; a size below 8 is raised to 8.
                b.width = static_cast<SQLLEN>(
                    (std::clamp<SQLULEN>(sizes_[c] == 0 ? kBlockTextCharacters : sizes_[c], 8, kBlockTextCharacters) *
                         2 +
                     1) *
                    sizeof(SQLWCHAR));
                break;
            case FieldType::Binary:
                // Binary data has no agreed bound here, and readValue fetches it in pieces.
                return std::nullopt;
        }
        rowBytes += static_cast<std::size_t>(b.width) + sizeof(SQLLEN);
    }
    // A text longer than its buffer is read whole by SQLGetData from its row of the block, which
    // not every driver allows; whole numbers, reals and dates always fit.
    const bool texts =
        std::any_of(bound.begin(), bound.end(), [](const BoundColumn& b) { return b.cType == SQL_C_WCHAR; });
    if (texts && !session_.readsBoundBlocks()) return std::nullopt;
    // With two-byte units and eight-byte indicators a full text column takes 1026 + 8 = 1034 bytes
    // a row. Ten of them make 10,340, so a block has 202 rows; narrow rows stop at 512. Very wide
    // rows still get 16, even where that takes more memory than `kBlockBytes`.
    const SQLULEN block = std::clamp<SQLULEN>(kBlockBytes / std::max<std::size_t>(rowBytes, 1), 16, 512);

    SQLHSTMT stmt = statement_.get();
    // The driver keeps the addresses of `status` and `fetched` and writes to both on each fetch,
    // so they have to stay in place until unbind.
    std::vector<SQLUSMALLINT> status(block);
    SQLULEN fetched = 0;
    const auto set = [&](SQLINTEGER attribute, SQLPOINTER value) {
        if (!succeeded(SQLSetStmtAttr(stmt, attribute, value, 0)))
            session_.fail("cannot read its rows a block at a time", SQL_HANDLE_STMT, stmt);
    };
    set(SQL_ATTR_ROW_BIND_TYPE, reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(SQL_BIND_BY_COLUMN)));
    set(SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(block));
    set(SQL_ATTR_ROW_STATUS_PTR, status.data());
    set(SQL_ATTR_ROWS_FETCHED_PTR, &fetched);
    for (std::size_t c = 0; c < width; ++c) {
        BoundColumn& b = bound[c];
        b.values = std::make_unique_for_overwrite<unsigned char[]>(static_cast<std::size_t>(b.width) * block);
        b.indicators = std::make_unique_for_overwrite<SQLLEN[]>(block);
        // Binding by column puts the value of row r at `b.width * r` and its indicator at index r,
        // which is how the loop below finds them.
        if (!succeeded(SQLBindCol(stmt, static_cast<SQLUSMALLINT>(c + 1), b.cType, b.values.get(), b.width,
                                  b.indicators.get())))
            session_.fail("cannot read a field", SQL_HANDLE_STMT, stmt);
    }
    // Puts the statement back to single rows and takes away the addresses of the local buffers.
    // The same handle runs later statements, whose fetches would otherwise write through those
    // addresses.
    const auto unbind = [&] {
        SQLFreeStmt(stmt, SQL_UNBIND);
        set(SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(1)));
        set(SQL_ATTR_ROW_STATUS_PTR, nullptr);
        set(SQL_ATTR_ROWS_FETCHED_PTR, nullptr);
    };

    std::vector<Row> rows;
    std::vector<SQLWCHAR> units;
    for (;;) {
        const SQLRETURN rc = SQLFetch(stmt);
        if (rc == SQL_NO_DATA) break;
        if (!succeeded(rc)) session_.failAfterRun("a row of its result could not be fetched", stmt);
        // A number the driver had to clamp, or could not convert, is not read as if it were the stored one.
        if (rc == SQL_SUCCESS_WITH_INFO && hasSqlState(stmt, "22003"))
            session_.fail("cannot read a field", SQL_HANDLE_STMT, stmt);
        // The last block is usually not full; `fetched` says how many of its rows are new, and the
        // rest of the buffers holds leftovers or nothing.
        for (SQLULEN r = 0; r < fetched && r < block; ++r) {
            // A row the driver could not give is a fetch that failed.
            if (status[r] == SQL_ROW_ERROR) session_.failAfterRun("a row of its result could not be fetched", stmt);
            if (status[r] == SQL_ROW_NOROW) continue;
            Row row;
            row.reserve(width);
            for (std::size_t c = 0; c < width; ++c) {
                const BoundColumn& b = bound[c];
                const SQLLEN indicator = b.indicators[r];
                if (indicator == SQL_NULL_DATA) {
                    row.emplace_back();
                    continue;
                }
                // The values lie in a plain byte array, so the cases below copy them out with
                // memcpy instead of reading through a cast pointer.
                const unsigned char* at = b.values.get() + static_cast<std::size_t>(b.width) * r;
                switch (b.cType) {
                    case SQL_C_SBIGINT: {
                        std::int64_t number = 0;
                        std::memcpy(&number, at, sizeof number);
                        row.push_back(Value::integer(number));
                        break;
                    }
                    case SQL_C_DOUBLE: {
                        double number = 0;
                        std::memcpy(&number, at, sizeof number);
                        row.push_back(Value::real(number));
                        break;
                    }
                    case SQL_C_TYPE_TIMESTAMP: {
                        SQL_TIMESTAMP_STRUCT ts{};
                        std::memcpy(&ts, at, sizeof ts);
                        row.push_back(timestampValue(ts, columns[c].type));
                        break;
                    }
                    default: {
                        // The terminating zero takes one unit of the width. With two-byte units a
                        // width of 42 leaves 40 bytes: a text of 20 characters is taken from the
                        // block, one of 21 is read again.
                        const auto room = static_cast<SQLLEN>(b.width - static_cast<SQLLEN>(sizeof(SQLWCHAR)));
                        if (indicator == SQL_NO_TOTAL || indicator > room) {
                            // Longer than the column said: read the whole text from its row.
                            if (!succeeded(SQLSetPos(stmt, static_cast<SQLSETPOSIROW>(r + 1), SQL_POSITION,
                                                     SQL_LOCK_NO_CHANGE)))
                                session_.fail("cannot read a field", SQL_HANDLE_STMT, stmt);
                            // The cursor now stands on row r + 1 of the block, counted from 1, so
                            // SQLGetData serves this row. The bound column is read from its
                            // beginning, so the part already in the buffer is not needed.
                            row.push_back(readValue(static_cast<SQLUSMALLINT>(c + 1), columns[c]));
                            break;
                        }
                        // `units` is reused from field to field. The indicator counts bytes
                        // without the terminating zero.
                        units.resize(static_cast<std::size_t>(indicator) / sizeof(SQLWCHAR));
                        std::memcpy(units.data(), at, units.size() * sizeof(SQLWCHAR));
                        row.push_back(textValue(fromWide(units.data(), units.size()), columns[c].type));
                        break;
                    }
                }
            }
            rows.push_back(std::move(row));
        }
    }
    // Has to happen while the buffers are still alive, since they go when this method returns.
    unbind();
    SQLFreeStmt(stmt, SQL_CLOSE);
    return rows;
}

// Reads all remaining rows into memory and closes the cursor, so a result can be fetched once per
// execute. `columns` should be what resultColumns returned for it.
std::vector<Row> Statement::fetchAll(const std::vector<Column>& columns) {
    if (auto rows = fetchBlocks(columns)) return std::move(*rows);
    std::vector<Row> rows;
    for (;;) {
        SQLRETURN rc = SQLFetch(statement_.get());
        if (rc == SQL_NO_DATA) break;
        if (!succeeded(rc)) session_.failAfterRun("a row of its result could not be fetched", statement_.get());
        Row row;
        row.reserve(columns.size());
        // Fields are read from left to right, as many drivers let SQLGetData move only forward
        // within a row.
        for (std::size_t i = 0; i < columns.size(); ++i)
            row.push_back(readValue(static_cast<SQLUSMALLINT>(i + 1), columns[i]));
        rows.push_back(std::move(row));
    }
    // Closing the cursor frees the statement for its next use; some drivers also hold up other
    // statements on the connection while one is open.
    SQLFreeStmt(statement_.get(), SQL_CLOSE);
    return rows;
}

// A driver that does not know the number gives -1, as ODBC allows, and that is passed on as it is.
std::int64_t Statement::rowCount() {
    SQLLEN count = 0;
    if (!succeeded(SQLRowCount(statement_.get(), &count)))
        session_.failAfterRun("the number of rows it touched could not be read", statement_.get());
    return count;
}

}  // namespace kaven::data::odbc
