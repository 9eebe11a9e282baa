// Child-process runner: does a piece of work in a forked child and brings its answer back over a
// pipe, so that a crash or a hang inside the work can never take the tool down with it.
#pragma once

#include <sqlite3.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

namespace kaven::data::access {

struct SqliteFree {
    void operator()(unsigned char* p) const { sqlite3_free(p); }
};

// Bytes allocated with sqlite3_malloc64 (what sqlite3_serialize gives and sqlite3_deserialize takes).
struct SqliteBytes {
    std::unique_ptr<unsigned char, SqliteFree> data;
    std::size_t size = 0;
};

// The child's answer: a status chosen by the work, and either bytes (success) or a short text.
struct ChildReply {
    enum class Status : unsigned char { Ok = 'K', Failed = 'E', Refused = 'R' };
    Status status = Status::Ok;
    std::string message;
    SqliteBytes payload;
};

// The child went wrong on its own: killed by a signal, non-zero exit, over the time limit, or an
// answer cut short. The text says which, in plain words.
class ChildProcessError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Runs `work` in a forked child. The work's reply comes back as is; an exception thrown by the work
// comes back as Status::Failed with its text. Waits at most `limit`, then kills the child.
// Throws ChildProcessError when the child does not deliver a whole reply and exit cleanly.
ChildReply runInChild(const std::function<ChildReply()>& work, std::chrono::milliseconds limit);

}  // namespace kaven::data::access
