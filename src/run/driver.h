// The conversion driver `btnExchangClick` and the table of converters it chooses from.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "run/table_uses.h"
#include "run/workspace.h"

namespace kaven::run {

using Converter = std::function<void(Workspace&)>;

// One row of the converter table: a table key, its converter and the tables and columns the
// converter declares beside its statements (checked by the preflight; none: nothing checked). A
// converter that is not built yet is empty, and its key is passed over like an unknown one.
struct ConverterEntry {
    std::string tableKey;
    Converter convert;
    const TableUses* uses = nullptr;
};

// One whole conversion run: the preflight of the files, the connection test without its success
// message, the preflight of both databases (run/preflight.h: a failed one shows its message and
// converts nothing), the walk over the selected rows of the table list (keys compared exactly, the first equal key
// wins, unknown keys passed over, Cancel checked before each selected row), `FinishUsers`, the end message, and the
// closing steps on every path (progress window gone, both connections closed, window enabled,
// status text empty). The run report in the workspace tells what happened.
void btnExchangClick(Workspace& ws, const std::vector<ConverterEntry>& converters);

}  // namespace kaven::run
