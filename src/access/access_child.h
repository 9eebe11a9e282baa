// The Access file is read by a separate small program, kaven-mdb-reader, started fresh for each
// file: a crash or a hang inside libmdb can never take the tool down with it, and no lock held by
// another thread of the tool can reach it. This header holds both ends of that exchange.
//
// The reader takes the file path as its one argument and the database password on its standard
// input (never on the command line, where other users could see it). It starts with an environment
// of its own making (no password of the tool's environment reaches it), in a process group of its
// own (a terminal's Ctrl-C goes to the tool, which then stops it), and caps its own memory and
// processor time with the limits the caller puts in that environment. On its standard output it
// answers with one frame: a status byte, the length as a little-endian 64-bit count, then the
// serialised SQLite database (Ok) or a short text (Failed, Refused). It exits with 0 once the frame
// is written, 2 when started the wrong way, 3 when the frame could not be written.
#pragma once

#include <sqlite3.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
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

// The caller asked for the work to stop; the reading process was stopped and reaped.
class ChildCancelled : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Environment variables that carry the reader's limits from the caller: the address space in
// megabytes and the processor time in seconds. The reader applies them to itself before it reads.
inline constexpr char kMemoryLimitVariable[] = "KAVEN_MDB_READER_MEMORY_MB";
inline constexpr char kCpuLimitVariable[] = "KAVEN_MDB_READER_CPU_SECONDS";

// --- the caller's end ---------------------------------------------------------------------------

// How the program is started beyond its arguments.
struct ProgramSetup {
    // Its whole environment, "NAME=value" each; nothing of the caller's own environment goes along.
    std::vector<std::string> environment;
    // Asked every tenth of a second while the program runs; true stops it (ChildCancelled).
    std::function<bool()> cancelRequested;
    // The memory cap the program was told to keep (0: none); a failure text names it with the
    // memory the program had used, so that a file that needs too much says so.
    std::uint64_t memoryLimitMegabytes = 0;
};

// Starts `program` with `args` (argv[1]...) in a process group of its own, hands it `input` on its
// standard input (at most a pipe's buffer, 64 KiB), sends its standard error to /dev/null and
// reads one answer frame from its standard output. Waits at most `limit`, then kills it; the
// process group is always killed and the process reaped. Throws ChildProcessError when it does not
// deliver a whole answer and exit with 0, ChildCancelled when `setup.cancelRequested` said so.
ChildReply runProgram(const std::string& program, const std::vector<std::string>& args, const std::string& input,
                      std::chrono::milliseconds limit, const ProgramSetup& setup = {});

// --- the reader's end ---------------------------------------------------------------------------

// Body of the reader program: dies with its parent, leaves no core file, keeps to the memory and
// processor-time limits its environment names (1024 MB and 600 s when it names none), keeps
// libraries' output off the answer, reads the whole standard input, runs `work` on it and writes the answer frame.
// An exception thrown by the work becomes Status::Failed with its text. Returns the exit code.
int answerOnStandardOutput(const std::function<ChildReply(const std::string& input)>& work);

}  // namespace kaven::data::access
