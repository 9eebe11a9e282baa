// Converters of people and cards: departments (more to come: card holders into web users, cards,
// per-card access groups).
#pragma once

#include "run/workspace.h"

namespace kaven::convert {

// "DepartmentData" -> depdata, one row per department number.
void ConvertDepartments(run::Workspace& ws);

}  // namespace kaven::convert
