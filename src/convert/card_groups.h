// The converter of per-card access groups.
#pragma once

#include "run/table_uses.h"
#include "run/workspace.h"

namespace kaven::convert {

// "CardAppSet" -> card_appset, one row per card and controller.
void ConvertCardAppSets(run::Workspace& ws);

// The tables and columns the converter reads and writes.
const run::TableUses& CardAppSetUses();

}  // namespace kaven::convert
