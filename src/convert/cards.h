// The converter of cards.
#pragma once

#include "run/table_uses.h"
#include "run/workspace.h"

namespace kaven::convert {

// "CardData" -> carddata.
void ConvertCards(run::Workspace& ws);

// The tables and columns the converter reads and writes.
const run::TableUses& CardUses();

}  // namespace kaven::convert
