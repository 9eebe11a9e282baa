// The reader program's work on an Access file.
#pragma once

#include <string>

#include "access/access_child.h"

namespace kaven::data::access {

// The reader's work: copies every user table of the Access file into an in-memory SQLite
// database and answers with its serialised bytes, or refuses a wrong password, or throws with
// the reason the file cannot be read.
ChildReply copyAccessFile(const std::string& path, const std::string& password);

}  // namespace kaven::data::access
