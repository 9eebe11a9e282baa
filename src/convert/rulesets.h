// Converters of controller rule sets: access rule groups, digital input sets, digital output sets,
// event-action flows.
#pragma once

#include "run/table_uses.h"
#include "run/workspace.h"

namespace kaven::convert {

// "KX480AppSet" -> kx480_app_set.
void ConvertAppSets(run::Workspace& ws);
// "KX480DiSet" -> kx480_di_set.
void ConvertDiSets(run::Workspace& ws);
// "KX480DoSet" -> kx480_do_set.
void ConvertDoSets(run::Workspace& ws);
// "KX480Flow" -> kx480_flow.
void ConvertFlows(run::Workspace& ws);

// The tables and columns each converter reads and writes.
const run::TableUses& AppSetUses();
const run::TableUses& DiSetUses();
const run::TableUses& DoSetUses();
const run::TableUses& FlowUses();

}  // namespace kaven::convert
