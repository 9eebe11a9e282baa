// A rejected record: a source record (or part of one) that a run could not write, with the fields
// that identify it in the source and the error.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kaven::run {

// One field that identifies a source row: its name and its text as the source holds it.
using KeyField = std::pair<std::string, std::string>;

// One field a converter read of the source record, as the source gave it before any conversion:
// its name and its text (none: NULL).
struct SourceField {
    std::string name{};
    std::optional<std::string> text{};
    bool operator==(const SourceField&) const = default;
};

struct RejectedRecord {
    std::string tableKey{};
    std::vector<KeyField> keyFields{};
    std::string error{};  // already cleaned of secrets
    // True for a failed part of a record (a door, a controller of a card, a day): the rest of the
    // record was written.
    bool part = false;
    // The run's cancel interrupted the statement it failed on: no fault of the source.
    bool byCancel = false;
    // Every field the converter read of the source record, in the order it names them; empty when
    // the record could not be read again (one lost with a chunk of writes, a converter that stopped
    // early, the closing pass).
    std::vector<SourceField> sourceFields{};
};

}  // namespace kaven::run
