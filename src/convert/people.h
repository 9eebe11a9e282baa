// Converters of people: departments, card holders into web users.
#pragma once

#include "run/table_uses.h"
#include "run/workspace.h"

namespace kaven::convert {

// "DepartmentData" -> depdata, one row per department number.
void ConvertDepartments(run::Workspace& ws);
// "HolderData" -> users (web users of member group 3).
void ConvertHolders(run::Workspace& ws);

// The tables and columns each converter reads and writes.
const run::TableUses& DepartmentUses();
const run::TableUses& HolderUses();

}  // namespace kaven::convert
