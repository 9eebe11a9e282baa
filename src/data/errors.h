// Errors of the data layer: every failure of a connection, statement or field travels as DataError.
#pragma once

#include <stdexcept>
#include <string>

namespace kaven::data {

// A failure reported by the data layer. The text never holds a password or a connection string.
class DataError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Opening a connection failed (file missing or unreadable, wrong password, server unreachable, login refused).
class ConnectionError : public DataError {
public:
    using DataError::DataError;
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

}  // namespace kaven::data
