// Errors of the data layer: every failure of a connection, statement or field travels as DataError,
// with the kind of failure its SQLSTATE tells.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "core/phrase.h"

namespace kaven::data {

// What a failed statement means for the rows it carried.
enum class ErrorKind {
    Other,        // anything else (a fault of the statement, the driver, the tool)
    Refused,      // the database refused the rows: a value or a constraint (SQLSTATE classes 22, 23)
    Interrupted,  // the statement was cancelled or gave up waiting (57014, 55P03): its rows are not refused
    Lost,         // the connection is gone (class 08, 57P01-57P03): nothing further can succeed
    // The open transaction can no longer be trusted (class 25, 40, or a statement that ran but whose
    // outcome could not be read): the writes since the last commit must be rolled back.
    Broken,
};

// The kind a SQLSTATE stands for.
inline ErrorKind errorKindOf(std::string_view sqlState) {
    if (sqlState.size() < 2) return ErrorKind::Other;
    const std::string_view cls = sqlState.substr(0, 2);
    if (cls == "22" || cls == "23") return ErrorKind::Refused;
    if (sqlState == "57014" || sqlState == "55P03") return ErrorKind::Interrupted;
    if (cls == "08" || sqlState == "57P01" || sqlState == "57P02" || sqlState == "57P03") return ErrorKind::Lost;
    if (cls == "25" || cls == "40") return ErrorKind::Broken;
    return ErrorKind::Other;
}

// A failure reported by the data layer. The text never holds a password or a connection string.
class DataError : public std::runtime_error {
public:
    explicit DataError(const std::string& text, ErrorKind kind = ErrorKind::Other, std::string sqlState = {})
        : std::runtime_error(text), kind_(kind), sqlState_(std::move(sqlState)) {}
    explicit DataError(const char* text) : DataError(std::string(text)) {}
    // A failure the tool itself tells about a value or a record: its text is the phrase in English.
    explicit DataError(Phrase phrase, ErrorKind kind = ErrorKind::Other)
        : std::runtime_error(sayInEnglish(phrase)),
          kind_(kind),
          phrase_(std::make_shared<const Phrase>(std::move(phrase))) {}

    ErrorKind kind() const { return kind_; }
    // The tool's own phrase of the failure, to be said in the interface language; empty for a
    // failure told in other words (a driver's, a server's).
    const std::shared_ptr<const Phrase>& phrase() const { return phrase_; }
    // The first SQLSTATE the driver gave, when the failure came from the driver.
    const std::string& sqlState() const { return sqlState_; }
    // The rows of the statement were refused by the database, not lost on the way.
    bool refusesRows() const { return kind_ == ErrorKind::Refused || kind_ == ErrorKind::Other; }

private:
    ErrorKind kind_;
    std::string sqlState_;
    std::shared_ptr<const Phrase> phrase_;
};

// How far an attempt to log in to a server got, as far as its driver tells.
enum class ConnectStage {
    Unknown,       // the driver did not say (or it is not a server connection)
    HostNotFound,  // the host name is not known to the name service
    NoAnswer,      // nothing answered at the host and port, or a named instance's port was not found
    LoginFailed,   // the server answered, but the driver could not complete a login (no Kerberos ticket)
    LoginRefused,  // the server refused the login
};

// Opening a connection failed (file missing or unreadable, wrong password, server unreachable, login refused).
class ConnectionError : public DataError {
public:
    using DataError::DataError;
    ConnectionError(const std::string& text, ErrorKind kind, std::string sqlState, ConnectStage stage)
        : DataError(text, kind, std::move(sqlState)), stage_(stage) {}

    ConnectStage stage() const { return stage_; }

private:
    ConnectStage stage_ = ConnectStage::Unknown;
};

// Committing the destination's open chunk of writes failed: the writes since the last commit are
// lost, so the work that made them cannot go on as if only one statement had failed.
class CommitError : public DataError {
public:
    using DataError::DataError;
};

// The destination's server has gone (shut down, restarted, the connection broken): the writes
// since the last commit went with its transaction, and no further statement can succeed, so the
// run stops converting instead of failing every record left one by one.
class ConnectionLost : public CommitError {
public:
    using CommitError::CommitError;
};

// The reading of an Access file was stopped because the cancel check said so. Deliberately not a
// DataError: a cancel is not a failed connection, and the callers that turn data errors into
// connection errors let it pass.
class AccessReadCancelled : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace kaven::data
