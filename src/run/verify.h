// Verify: a run that reads both sides and writes nothing. The destination session is put behind one
// that turns every write a converter asks for into a difference of the run report instead of
// sending it: an insert is a missing row, an update a changed row with the columns whose stored
// values differ, a delete the extra rows it would remove (unless the same record puts an equal row
// back, as a controller's flows are deleted and inserted again). The session underneath is
// read-only, so that nothing can reach the destination's tables even by mistake, and no sequence
// moves.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/backend.h"
#include "run/run_report.h"
#include "run/workspace.h"

namespace kaven::run {

// The session `verify` works on: reads go to `inner`, which is made read-only first; writes become
// differences in `report` under the table key `currentTableKey` names at the time ("FinishUsers"
// when it is empty), each with the source key fields of the record being converted.
std::unique_ptr<data::Backend> verifyingBackend(std::unique_ptr<data::Backend> inner, RunReport& report,
                                                const std::string& currentTableKey);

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
