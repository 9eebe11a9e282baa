// A rejected record: a source record (or part of one) that a run could not write, with the fields
// that identify it in the source and the error.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace kaven::run {

// One field that identifies a source row: its name and its text as the source holds it.
using KeyField = std::pair<std::string, std::string>;

struct RejectedRecord {
    std::string tableKey{};
    std::vector<KeyField> keyFields{};
    std::string error{};  // already cleaned of secrets
    // True for a failed part of a record (a door, a controller of a card, a day): the rest of the
    // record was written.
    bool part = false;
    // The run's cancel interrupted the statement it failed on: no fault of the source.
    bool byCancel = false;
};

}  // namespace kaven::run
