// Verify: a run that reads both sides and writes nothing. The destination session is put behind one
// that turns every write a converter asks for into a difference of the run report instead of
// sending it: an insert is a missing row, an update a changed row with the columns whose stored
// values differ, a delete the extra rows it would remove (unless the same record puts an equal row
// back, as a controller's flows are deleted and inserted again). The session underneath is
// read-only, so that nothing can reach the destination's tables even by mistake, and no sequence
// moves.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/backend.h"
#include "core/dataset.h"
#include "run/run_report.h"
#include "run/workspace.h"

namespace kaven::run {

// The session `verify` works on: reads go to `inner`, which is made read-only first; writes become
// differences in `report` under the table key `currentTableKey` names at the time ("FinishUsers"
// when it is empty), each with the source key fields of the record being converted.
//
// With delete-first, the rows a converter's delete-first statements select (between the
// construction and the end of a DeleteFirstStatements) are removed rows that wait for the end of
// the walk: a record of a converter that writes their table (`writesTable`, by table key) gives a
// row back when it finds it (noteRowLocated), updates it, puts an equal row back, or names it
// (noteRowGivenBack); the rest are listed as extra by listRowsNotGivenBack.
std::unique_ptr<data::Backend> verifyingBackend(
    std::unique_ptr<data::Backend> inner, RunReport& report, const std::string& currentTableKey,
    std::function<bool(const std::string& tableKey, const std::string& table)> writesTable = {});

// In a verify, while it lives: the deletes sent are the running converter's delete-first
// statements. Outside a verify it does nothing.
class DeleteFirstStatements {
public:
    explicit DeleteFirstStatements(Workspace& ws);
    ~DeleteFirstStatements();
    DeleteFirstStatements(const DeleteFirstStatements&) = delete;
    DeleteFirstStatements& operator=(const DeleteFirstStatements&) = delete;

private:
    Workspace& ws_;
};

// In a verify with delete-first: a record found the current row of this destination dataset; a row
// a delete-first statement removed from a table the running converter writes is given back.
void noteRowLocated(Workspace& ws, data::Dataset& dataset);
// The same for the rows of `table` whose columns hold these values (as text); a row named by its
// whole primary key is found at once.
void noteRowGivenBack(Workspace& ws, const std::string& table, const std::vector<KeyField>& values);
// At the end of the walk: the rows the delete-first statements removed that no record gave back are
// listed as extra, under the table key of the converter whose statement removed them.
void listRowsNotGivenBack(Workspace& ws);

// In a verify: a stored row of `table` that belongs to what the running converter converts and
// that no source record of the run gives, which a run leaves as it is (a card group of a converted
// card on a controller the card no longer has). It is listed as extra under the running table key,
// with `sourceKey` as the source key fields, or when it is not given those of the record being
// converted; `key` names the row, `columns` holds every column with the stored value. Nothing is
// sent and no write is counted.
void listExtraRow(Workspace& ws, const std::string& table, std::vector<KeyField> key, std::vector<ColumnValues> columns,
                  std::optional<std::vector<KeyField>> sourceKey = std::nullopt);

// The differences file of a verify: a header line, then one line per listed difference, its
// columns separated by tabs: kind (changed, missing, extra), table key, source key fields, the
// destination table, the destination row's key, then for each column its name, the destination's
// value and the value a run would write (changed: the columns that differ; missing: every column
// the run would write; extra: every column of the row). Texts are escaped as in the rejects file,
// "\N" stands for NULL and for the side that has no row. Writes a header line only when nothing
// differs. On failure returns false and puts the reason in `error` (when given).
bool writeDifferencesFile(const RunReport& report, const std::string& path, std::string* error);

}  // namespace kaven::run
