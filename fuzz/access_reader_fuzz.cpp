// Fuzz target of the Access reader: each input is read as an Access file by the same code the
// reader program runs (open it, list its tables, copy every table into SQLite), in this process,
// so that the sanitizers see every fault the file provokes. A file the reader refuses is fine; a
// crash, a sanitizer report, a hang or a runaway allocation is a finding.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <string>

#include "access/reader/access_copy.h"

namespace {

// The input goes into one anonymous in-memory file, reopened by its /proc path: the reader opens
// files by name, and nothing touches the disk.
int inputFile() {
    static const int fd = [] {
        const int created = ::memfd_create("access-file", MFD_CLOEXEC);
        if (created < 0) std::abort();
        return created;
    }();
    return fd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const int fd = inputFile();
    if (::ftruncate(fd, 0) != 0) std::abort();
    std::size_t written = 0;
    while (written < size) {
        const ssize_t n = ::pwrite(fd, data + written, size - written, static_cast<off_t>(written));
        if (n <= 0) std::abort();
        written += static_cast<std::size_t>(n);
    }
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    try {
        kaven::data::access::copyAccessFile(path, "");
    } catch (const std::exception&) {
        // A damaged file ends in an error: exactly what the reader should do.
    }
    return 0;
}
