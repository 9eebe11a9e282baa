// ODBC handles: RAII wrappers over the unixODBC environment, connection and statement handles, the
// UTF-8 <-> UTF-16 conversions of the wide-character calls, and driver diagnostics turned into errors.
#pragma once

#include <sql.h>
#include <sqlext.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/cancel_token.h"
#include "core/dataset.h"
#include "core/errors.h"
#include "core/value.h"

namespace kaven::data::odbc {

// Wide-character texts as the driver manager passes them (SQLWCHAR is 16 bits with unixODBC).
using WideString = std::basic_string<SQLWCHAR>;
WideString toWide(std::string_view utf8);
std::string fromWide(const SQLWCHAR* text, std::size_t length);

// A value of an ODBC connection string in the standard braced form: enclosed in braces, every '}'
// doubled, whatever it holds. psqlODBC reads it back exactly; FreeTDS does not undouble "}}".
std::string bracedValue(std::string_view value);

// One ODBC handle of any kind, freed when the object goes away.
class Handle {
public:
    Handle() = default;
    Handle(SQLSMALLINT type, SQLHANDLE parent);  // DataError when the handle cannot be allocated
    ~Handle();
    Handle(Handle&& other) noexcept;
    Handle& operator=(Handle&& other) noexcept;
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;

    SQLHANDLE get() const { return handle_; }
    SQLSMALLINT type() const { return type_; }

private:
    void reset();
    SQLSMALLINT type_ = 0;
    SQLHANDLE handle_ = SQL_NULL_HANDLE;
};

// The driver's diagnostic records of a handle joined into one text ("[SQLSTATE] message; ...").
// Places that quote a password are replaced by "***" (withoutQuotedSecrets with `secrets`); other
// occurrences of a password's letters are ordinary words and stay.
std::string diagnostics(SQLSMALLINT type, SQLHANDLE handle, const std::vector<std::string>& secrets = {});
std::string firstSqlState(SQLSMALLINT type, SQLHANDLE handle);
// The native error numbers of a handle's diagnostic records, in their order.
std::vector<long> nativeErrors(SQLSMALLINT type, SQLHANDLE handle);

// How far a failed login got, from the native error numbers of the FreeTDS driver (the numbers of
// its client library, and the server's own for a refused login): 20013 unknown host; 20009 no
// answer at the host and port (also a named instance the browser service did not give), 20003 the
// server did not answer in time; 20002 the server answered but the login could not be completed
// (FreeTDS without a Kerberos ticket for integrated security); 18456 and 18452 the server refused
// the login. Other drivers' numbers mean nothing here: Unknown.
ConnectStage connectStageOf(const std::vector<long>& nativeErrors);

// A data source, user name and password handed to the driver as they are (SQLConnect), so no
// character of them needs quoting.
struct DataSourceLogin {
    std::string dataSource;
    std::string user;
    std::string password;
};

// A connected ODBC session. Disconnects (rolling back what is open) when it goes away.
class Session {
public:
    // Connects without a prompt. Failures are ConnectionError with the driver's diagnostics, from
    // which the password and the connection string are removed.
    Session(const std::string& connectionString, int loginTimeoutSeconds);
    Session(const DataSourceLogin& login, int loginTimeoutSeconds);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    SQLHDBC handle() const { return connection_.get(); }
    // Puts the session under a cancel token (nullptr: under none): its running statement is then
    // interrupted by the token, and by nothing else.
    void setCancelRegistration(std::unique_ptr<CancelToken::Session> registration) {
        cancel_ = std::move(registration);
    }
    const CancelToken::Session* cancelRegistration() const { return cancel_.get(); }
    void setAutocommit(bool on);
    // Whether the driver gives a value by SQLGetData also from a row of a fetched block whose
    // columns are bound (SQL_GD_BLOCK and SQL_GD_BOUND): then a text longer than its bound buffer
    // can be read whole after all. Asked once per session.
    bool readsBoundBlocks() const;
    void commit();
    void rollback();

    // The diagnostics of a failed call on this session, cleaned of secrets.
    std::string describe(SQLSMALLINT type, SQLHANDLE handle) const { return diagnostics(type, handle, secrets_); }
    // A DataError of the kind the handle's SQLSTATE tells.
    [[noreturn]] void fail(const std::string& action, SQLSMALLINT type, SQLHANDLE handle) const;
    // A statement that ran reports no result, row count or row: what it did is not known, so the
    // error's kind is Broken (or Lost when the connection went).
    [[noreturn]] void failAfterRun(const std::string& action, SQLHANDLE statement) const;

private:
    void prepare(int loginTimeoutSeconds);
    // A ConnectionError with the driver's diagnostics of the failed login and its SQLSTATE.
    [[noreturn]] void failToConnect() const;

    Handle environment_;
    Handle connection_;
    std::vector<std::string> secrets_;
    bool connected_ = false;
    mutable std::optional<bool> readsBoundBlocks_;
    std::unique_ptr<CancelToken::Session> cancel_;
};

// A statement with its bound parameters; the result rows are fetched whole into memory.
class Statement {
public:
    explicit Statement(const Session& session);

    // Prepares and runs `sql` with the values bound to its "?" markers in order.
    void execute(const std::string& sql, const std::vector<Value>& params);
    // After execute: whether the statement produced result columns.
    bool hasResult();
    std::vector<Column> resultColumns();
    // Reads every remaining row of the result (long values whole).
    std::vector<Row> fetchAll(const std::vector<Column>& columns);
    std::int64_t rowCount();

private:
    struct Bound {
        WideString text;
        std::int64_t integer = 0;
        double real = 0.0;
        unsigned char bit = 0;
        SQL_TIMESTAMP_STRUCT timestamp{};
        SQL_DATE_STRUCT date{};
        SQL_TIME_STRUCT time{};
        std::string bytes;
        SQLLEN indicator = 0;
    };
    void bind(const std::vector<Value>& params);
    Value readValue(SQLUSMALLINT column, const Column& described);
    // Reads the rows a block at a time into buffers bound to the columns; empty when the result
    // cannot be read that way (then fetchAll reads value by value).
    std::optional<std::vector<Row>> fetchBlocks(const std::vector<Column>& columns);

    const Session& session_;
    Handle statement_;
    std::vector<Bound> bound_;
    std::vector<SQLWCHAR> buffer_;
    // How each result column is read when its type needs a way of its own (a server's time, an
    // exact decimal), as resultColumns() found it; empty until then.
    std::vector<int> readings_;
    // The size in characters each result column declares (0: not known).
    std::vector<SQLULEN> sizes_;
};

}  // namespace kaven::data::odbc
