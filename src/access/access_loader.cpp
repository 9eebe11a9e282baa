// The tool's side of reading an Access file: finds the reader program, starts it with its limits and
// an environment of its own, and takes the copied database it sends back into an in-memory SQLite
// database.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "access/access_child.h"
#include "access/access_reader.h"
#include "core/errors.h"

namespace kaven::data {

using access::ChildReply;

namespace {

// Generous: the largest installations load in well under two seconds. A damaged file that sends
// libmdb round in circles is stopped after seconds, not minutes.
constexpr std::chrono::seconds kReadTimeBase{20};
constexpr std::uint64_t kReadBytesPerExtraSecond = 1024 * 1024;
constexpr char kReaderProgramName[] = "kaven-mdb-reader";
// The installed layout may keep the reader in a private folder instead of beside the program.
constexpr char kPrivateReaderFolder[] = "../lib/kaven-migrate";
// Room for the program, its libraries and the copy of a small file; the copy and its serialised
// form come on top, each about the size of the file.
constexpr std::uint64_t kReaderMemoryBaseMegabytes = 256;
constexpr std::uint64_t kReaderMemoryPerFileByte = 3;

bool isExecutableFile(const std::string& path) {
    struct stat info {};
    return !path.empty() && ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
}

// KAVEN_MDB_READER when set; else beside the running program; else in its private folder. Never
// a fixed absolute path: the reader is handed the database password, so it has to be the one
// that came with this program.
std::optional<std::string> readerProgram() {
    if (const char* chosen = std::getenv("KAVEN_MDB_READER"); chosen && *chosen) {
        if (isExecutableFile(chosen)) return std::string(chosen);
        return std::nullopt;
    }
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return std::nullopt;
    for (const std::filesystem::path& folder : {self.parent_path(), self.parent_path() / kPrivateReaderFolder}) {
        const std::string candidate = (folder / kReaderProgramName).lexically_normal().string();
        if (isExecutableFile(candidate)) return candidate;
    }
    return std::nullopt;
}

std::uint64_t fileSize(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || info.st_size < 0) return 0;
    return static_cast<std::uint64_t>(info.st_size);
}

// KAVEN_MDB_READER_MEMORY_MB when it holds a positive whole number; else room for the file.
std::uint64_t readerMemoryMegabytes(std::uint64_t size) {
    if (const char* chosen = std::getenv(access::kMemoryLimitVariable); chosen && *chosen) {
        char* end = nullptr;
        errno = 0;
        const unsigned long long value = std::strtoull(chosen, &end, 10);
        if (errno == 0 && *end == '\0' && value > 0 && chosen[0] != '-') return value;
    }
    return kReaderMemoryBaseMegabytes + (size * kReaderMemoryPerFileByte + (1 << 20) - 1) / (1 << 20);
}

std::chrono::seconds readTimeLimit(std::uint64_t size) {
    return kReadTimeBase + std::chrono::seconds((size + kReadBytesPerExtraSecond - 1) / kReadBytesPerExtraSecond);
}

}  // namespace

SqliteDb loadAccessFile(const std::string& path, const std::string& password,
                        const std::function<bool()>& cancelRequested) {
    auto failure = [&](const std::string& reason) {
        return ConnectionError("The Access file \"" + path + "\" cannot be opened: " + reason + ".");
    };
    const std::optional<std::string> program = readerProgram();
    if (!program) throw failure(std::string("the Access reader program ") + kReaderProgramName + " was not found");
    const std::uint64_t size = fileSize(path);
    const std::chrono::seconds timeLimit = readTimeLimit(size);
    access::ProgramSetup setup;
    setup.memoryLimitMegabytes = readerMemoryMegabytes(size);
    // Nothing of the tool's environment (its passwords among it) goes to the reader.
    setup.environment = {
        "PATH=/usr/bin:/bin",
        std::string(access::kMemoryLimitVariable) + "=" + std::to_string(setup.memoryLimitMegabytes),
        std::string(access::kCpuLimitVariable) + "=" + std::to_string(timeLimit.count()),
    };
    setup.cancelRequested = cancelRequested;
    ChildReply reply;
    try {
        reply = access::runProgram(*program, {path}, password, timeLimit, setup);
    } catch (const access::ChildProcessError& error) {
        throw failure(error.what());
    } catch (const access::ChildCancelled&) {
        throw AccessReadCancelled("The reading of the Access file \"" + path + "\" was cancelled.");
    }
    if (reply.status != ChildReply::Status::Ok) throw failure(reply.message);

    SqliteDb db = SqliteDb::openMemory();
    registerAccessCollation(db.handle());
    if (reply.payload.size == 0) return db;  // a blank database
    const auto copySize = static_cast<sqlite3_int64>(reply.payload.size);
    // SQLite takes the buffer over (and frees it) whatever the outcome.
    const int rc = sqlite3_deserialize(db.handle(), "main", reply.payload.data.release(), copySize, copySize,
                                       SQLITE_DESERIALIZE_FREEONCLOSE | SQLITE_DESERIALIZE_RESIZEABLE);
    if (rc != SQLITE_OK)
        throw failure(std::string("the copied database cannot be taken over (") + sqlite3_errstr(rc) + ")");
    return db;
}

}  // namespace kaven::data
