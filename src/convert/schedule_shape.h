// How the schedule converters (time periods, time zones, holidays) write a row: found by its key
// in the destination as it was opened, changed in place or inserted by a statement. Their walk over
// the rows of the converted controllers is convert/controller_walk.h.
#pragma once

#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/value.h"
#include "run/frame.h"

namespace kaven::convert {

// Writes rows by key: the key is looked up in the dataset of the key field as it was opened
// (rows inserted since are not in it); a found row goes to `update`, which changes it or leaves it
// (PassedOver); a key not found is inserted by a statement.
//
// The key carries no controller number, so two controllers' rows of one number address one row.
// When neither was there before, the second insert is sent as well and a destination with a
// unique key refuses it: that refusal of a key this writer inserted earlier in the same run is
// passed over, not failed.
class KeyedWriter {
public:
    KeyedWriter(run::Workspace& ws, run::FieldRef keyField) : ws_(&ws), keyField_(keyField) {}

    run::RecordResult write(const std::string& key, const std::function<run::RecordResult()>& update,
                            const std::string& insertSql, const run::StatementParams& insertValues);

private:
    run::Workspace* ws_;
    run::FieldRef keyField_;
    std::set<std::string> insertedKeys_;
};

// Bound text values: {{"id", "3"}, {"name", "Day"}}.
run::StatementParams textValues(const std::vector<std::pair<std::string, std::string>>& values);

}  // namespace kaven::convert
