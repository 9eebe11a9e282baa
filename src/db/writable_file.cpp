// The writability check of a file.
#include "db/writable_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kaven::db {

std::optional<std::string> whyNotWritable(const std::string& path) {
    if (path.empty()) return std::string(std::strerror(ENOENT));
    // Without O_CREAT a missing file shows up as ENOENT, which alone leads to the trial creation
    // below.
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd >= 0) {
        ::close(fd);
        return std::nullopt;
    }
    if (errno != ENOENT) return std::string(std::strerror(errno));
    // O_EXCL fails if the file has appeared since the first open, so the unlink follows only a
    // creation made here.
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return std::string(std::strerror(errno));
    ::close(fd);
    ::unlink(path.c_str());
    return std::nullopt;
}

}  // namespace kaven::db
