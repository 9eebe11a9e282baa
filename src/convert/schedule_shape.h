// The shape of the converters whose ORNIX4 rows belong to a controller (time periods, time zones,
// holidays; the rule sets can take it too): the source of the running product, the rule that
// writes a controller's rows only when the controller stands in `controllers`, and the row found
// by its key in the destination as it was opened, changed in place or inserted by a statement.
#pragma once

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/value.h"
#include "run/frame.h"

namespace kaven::convert {

// The ORNIX4 source keeps only the controllers the controllers converter writes: KX480 types whose
// link flag is set.
inline constexpr const char* kLinkedControllerTypes =
    "  WHERE ((ControllerType='KX480NT' OR ControllerType='KX480NT2' OR ControllerType='KX480NT4') AND LinkFlag = "
    "true) ";

// One converter of per-controller rows.
struct ControllerWalk {
    run::FieldList* destination = nullptr;  // the lookup dataset and the fields written through it
    std::string deleteFirst{};              // the fixed delete-first statement
    data::TableSelect destinationSql{};     // the lookup dataset's rows
    run::FieldList* source = nullptr;       // the fields read of `adqMain`
    // The fields of `source` that identify a row besides its controller number.
    std::vector<run::FieldRef> sourceKey{};
    // The source statement of the running product.
    std::function<std::string()> sourceSql{};
    // The ORNIX4 row's controller number; empty for PELMOR-40 sources, whose rows belong to no
    // controller.
    std::optional<run::FieldRef> controllerNo{};
    // Steps after delete-first, before the lookup dataset opens (a counter read from the table).
    std::function<void()> prepare{};
    // The record block once the row's controller is known to be written.
    std::function<run::RecordResult(const run::SourceRecord&)> record{};
};

// The ORNIX4 row's controller number, declared among the source fields; none for PELMOR-40.
std::optional<run::FieldRef> controllerNumber(run::Workspace& ws, run::FieldList& source);

// Runs the converter through the frame. A row of a controller missing from `controllers` is
// passed over.
void walkControllers(run::Workspace& ws, const ControllerWalk& walk);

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
