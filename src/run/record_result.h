// What became of one source record.
#pragma once

namespace kaven::run {

// How one source record ended.
enum class RecordResult {
    Inserted,    // a destination row was added
    Updated,     // a destination row was changed in place
    PassedOver,  // a rule of the converter leaves the record out (not a failure)
    // The frame's own verdict on an Updated record that wrote nothing: every value it would have
    // written was already stored.
    Unchanged,
};

}  // namespace kaven::run
