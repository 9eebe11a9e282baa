// Whether a file can be written, asked before anything is written to it: a run's report and
// rejected records, and the user's ODBC data source file.
#pragma once

#include <optional>
#include <string>

namespace kaven::db {

// Why `path` cannot be written (the system's text of the error), or nothing when it can. An
// existing file is opened for appending and closed again, unchanged; a missing one is created and
// removed again at once, so the check leaves nothing behind.
std::optional<std::string> whyNotWritable(const std::string& path);

}  // namespace kaven::db
