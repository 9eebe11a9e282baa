// The Access file is read by a separate small program, kaven-mdb-reader, started fresh for each
// file: a crash or a hang inside libmdb can never take the tool down with it, and no lock held by
// another thread of the tool can reach it. This header holds both ends of that exchange.
//
// The reader takes the file path as its one argument and the database password on its standard
// input (never on the command line, where other users could see it). On its standard output it
// answers with one frame: a status byte, the length as a little-endian 64-bit count, then the
// serialised SQLite database (Ok) or a short text (Failed, Refused). It exits with 0 once the frame
// is written, 2 when started the wrong way, 3 when the frame could not be written.
#pragma once

#include <sqlite3.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace kaven::data::access {

struct SqliteFree {
    void operator()(unsigned char* p) const { sqlite3_free(p); }
};

// Bytes allocated with sqlite3_malloc64 (what sqlite3_serialize gives and sqlite3_deserialize takes).
struct SqliteBytes {
    std::unique_ptr<unsigned char, SqliteFree> data;
    std::size_t size = 0;
};

// The reader's answer: a status chosen by the work, and either bytes (success) or a short text.
struct ChildReply {
    enum class Status : unsigned char { Ok = 'K', Failed = 'E', Refused = 'R' };
    Status status = Status::Ok;
    std::string message;
    SqliteBytes payload;
};

// The reading process went wrong on its own: killed by a signal, non-zero exit, over the time
// limit, or an answer cut short. The text says which, in plain words.
class ChildProcessError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// --- the caller's end ---------------------------------------------------------------------------

// Starts `program` with `args` (argv[1]...), hands it `input` on its standard input (at most a
// pipe's buffer, 64 KiB), sends its standard error to /dev/null and reads one answer frame from its
// standard output. Waits at most `limit`, then kills it; the process is always reaped. Throws
// ChildProcessError when it does not deliver a whole answer and exit with 0.
ChildReply runProgram(const std::string& program, const std::vector<std::string>& args, const std::string& input,
                      std::chrono::milliseconds limit);

// --- the reader's end ---------------------------------------------------------------------------

// Body of the reader program: dies with its parent, leaves no core file, keeps libraries' output
// off the answer, reads the whole standard input, runs `work` on it and writes the answer frame.
// An exception thrown by the work becomes Status::Failed with its text. Returns the exit code.
int answerOnStandardOutput(const std::function<ChildReply(const std::string& input)>& work);

// The reader's work: copies every user table of the Access file into an in-memory SQLite
// database and answers with its serialised bytes, or refuses a wrong password, or throws with
// the reason the file cannot be read.
ChildReply copyAccessFile(const std::string& path, const std::string& password);

}  // namespace kaven::data::access
