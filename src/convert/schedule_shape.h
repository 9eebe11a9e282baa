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

// Where the row of a key was found by the writer.
enum class RowFound {
    InDataset,        // in the destination as it was opened: the key field's dataset stands on it
    InsertedThisRun,  // inserted earlier in this run by this writer (not in the dataset)
};

// Writes rows by key: the key is looked up in the dataset of the key field as it was opened
// (rows inserted since are not in it); a found row goes to `update`, which changes it or leaves it
// (passed over for a reason of its own); a key not found is inserted by a statement.
//
// The key carries no controller number, so two controllers' rows of one number address one row.
// A number this writer inserted earlier in the run is treated as a row that existed: it goes to
// `update` too, so the row ends with the values of the last controller whose row may change it,
// as a row that stood in the destination before does. A row that stood in the destination before
// is left to the last record of the run that writes it (`laterWrites`): records before it are
// passed over, so a second run over an unchanged source writes nothing.
class KeyedWriter {
public:
    KeyedWriter(run::Workspace& ws, run::FieldRef keyField, const run::LaterWrites& laterWrites)
        : ws_(&ws), keyField_(keyField), laterWrites_(&laterWrites) {}

    run::RecordResult write(const std::string& key, const std::function<run::RecordResult(RowFound)>& update,
                            const std::string& insertSql, const run::StatementParams& insertValues);

    // The row a key addresses: keys that are whole numbers compare as numbers ("03" and "3").
    static std::string rowOf(const std::string& key);

private:
    run::Workspace* ws_;
    run::FieldRef keyField_;
    const run::LaterWrites* laterWrites_;
    std::set<std::string> insertedKeys_;
};

// Bound text values: {{"id", "3"}, {"name", "Day"}}.
run::StatementParams textValues(const std::vector<std::pair<std::string, std::string>>& values);

}  // namespace kaven::convert
