// The converter frame, written once: refresh, delete-first, the destination dataset, the source
// query, the counted loop with its cancel check, the protected record block, the progress step and
// the closing step. A converter passes its statements, its key and its mapping; the lookups
// `LocateByKey` / `LocateByKeys2` and the helpers for writing a record live here too.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "data/dataset.h"
#include "data/query.h"
#include "run/workspace.h"

namespace kaven::run {

// How one source record ended.
enum class RecordResult {
    Inserted,    // a destination row was added
    Updated,     // a destination row was changed in place
    PassedOver,  // a rule of the converter leaves the record out (not a failure)
};

// The current record of the source query, read the way converters read it.
class SourceRecord {
public:
    explicit SourceRecord(data::Dataset& source) : source_(&source) {}

    // The field's text with blanks and control characters removed at both ends.
    std::string trimmed(std::string_view field) const;
    // The field's text as stored.
    std::string asStored(std::string_view field) const;
    // The field itself (a name the result does not have is an error).
    data::Field field(std::string_view name) const { return source_->fieldByName(name); }
    data::Dataset& dataset() const { return *source_; }

private:
    data::Dataset* source_;
};

// The fields of the destination record being written: `out["depid"] = key;`. Every value is
// assigned as text (or a whole number); the data layer converts it to the column's type.
class Columns {
public:
    explicit Columns(data::Dataset& target) : target_(&target) {}

    class Assignment {
    public:
        Assignment(data::Dataset& target, std::string_view name) : target_(&target), name_(name) {}
        Assignment& operator=(const std::string& text);
        Assignment& operator=(const char* text) { return *this = std::string(text); }
        Assignment& operator=(std::int64_t number);
        Assignment& operator=(int number) { return *this = static_cast<std::int64_t>(number); }
        void clear();  // NULL

    private:
        data::Dataset* target_;
        std::string_view name_;
    };

    Assignment operator[](std::string_view name) { return Assignment(*target_, name); }
    data::Dataset& dataset() const { return *target_; }

private:
    data::Dataset* target_;
};

using Mapping = std::function<void(Columns&)>;

// What a converter hands to the frame.
struct ConverterFrame {
    std::string tableKey{};             // selects the label and the report entry
    data::Query* destination = nullptr; // the converter's destination query (delete-first, dataset)
    std::vector<std::string> deleteFirst{};  // fixed statements, run in order when delete-first is set
    std::string destinationSql{};          // opened on `destination` when not empty
    // Steps between delete-first and the destination dataset (snapshots, group rows, counters).
    std::function<void()> prepare{};
    // The source statement, chosen at the moment it is needed (it may depend on the options).
    std::function<std::string()> sourceSql{};
    // The record block of one source record; an exception is a failed record.
    std::function<RecordResult(const SourceRecord&)> record{};
    // Steps after the loop, also after a cancel (for example a closing update).
    std::function<void()> afterLoop{};
    // The queries closed in the closing step.
    std::vector<data::Query*> closing{};
};

// Runs a converter through the frame. Returns normally whatever happens to its records; a failure
// before or after the loop ends the converter early and is booked in the run report.
void runConverter(Workspace& ws, const ConverterFrame& frame);

// The record block of a dataset converter with one key field: look the key up, edit the found
// record or append one, let `mapping` set the fields, post.
RecordResult writeByKey(Workspace& ws, data::Dataset& target, std::string_view keyField, const std::string& key,
                        const Mapping& mapping);
// The same with two key fields.
RecordResult writeByKeys2(Workspace& ws, data::Dataset& target, std::string_view keyField1,
                          std::string_view keyField2, const std::string& key1, const std::string& key2,
                          const Mapping& mapping);

// A smaller protected block inside a record (a door, a controller of a card, a day): a failure
// cancels the pending change, is booked under the running converter, and the record goes on.
// Returns whether the unit succeeded.
bool protectUnit(Workspace& ws, const std::function<void()>& unit);

// Finds the first record of `dataset` whose key field equals `value`; it becomes the current
// record. A dataset that is not open shows "Active=false" and gives false; any error gives false.
bool LocateByKey(Workspace& ws, data::Dataset& dataset, std::string_view fieldName, const std::string& value);
bool LocateByKeys2(Workspace& ws, data::Dataset& dataset, std::string_view fieldName1, std::string_view fieldName2,
                   const std::string& value1, const std::string& value2);

// Runs a statement without result rows on `adqInsert` with the given named parameters; returns the
// number of rows it touched.
std::int64_t executeOnDestination(Workspace& ws, const std::string& sql,
                                  const std::vector<std::pair<std::string, data::Value>>& params = {});

}  // namespace kaven::run
